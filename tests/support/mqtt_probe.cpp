/*
 * Wraps a libmosquitto client as a test subscriber. The constructor registers static callbacks
 * that receive the probe as their user pointer. Connect starts libmosquitto's network thread and
 * blocks until the subscription is acknowledged, and each message then lands in messages_. The
 * callbacks run on that thread while queries run on the test's thread, so shared state is guarded
 * by lock_ and each change wakes changed_ for the waits in Connect and WaitFor.
 */
#include "support/mqtt_probe.h"

#include <mosquitto.h>

#include <chrono>

namespace velmora::test {

MqttProbe::MqttProbe(const std::string& clientId) {
  mosquitto_lib_init();
  // An empty id asks libmosquitto for a random id with a clean session; a given id keeps a
  // persistent session on the broker.
  mosq_ = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), clientId.empty(), this);
  // Reconnects every second without back-off, so a restarted broker is rejoined quickly.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  mosquitto_connect_callback_set(mosq_, &MqttProbe::OnConnect);
  mosquitto_subscribe_callback_set(mosq_, &MqttProbe::OnSubscribe);
  mosquitto_message_callback_set(mosq_, &MqttProbe::OnMessage);
}

MqttProbe::~MqttProbe() {
  Disconnect();
  mosquitto_destroy(mosq_);
}

bool MqttProbe::Connect(int port, const std::string& filter, std::string& error, const std::string& user,
                        const std::string& password) {
  filter_ = filter;
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    error = "probe cannot connect to port " + std::to_string(port);
    return false;
  }
  mosquitto_loop_start(mosq_);
  std::unique_lock<std::mutex> lock(lock_);
  // A refused connection (a nonzero connack code) ends the wait early instead of after 10 s; only
  // an acknowledged subscription counts as success.
  if (!changed_.wait_for(lock, std::chrono::seconds(10),
                         [this] { return subscribed_ || connackCode_ > 0; }) ||
      !subscribed_) {
    error = "probe not subscribed (connack " + std::to_string(connackCode_) + ")";
    return false;
  }
  return true;
}

void MqttProbe::Disconnect() {
  if (mosq_ == nullptr) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
}

std::vector<ProbeMessage> MqttProbe::Messages() const {
  std::lock_guard<std::mutex> lock(lock_);
  return messages_;
}

std::vector<ProbeMessage> MqttProbe::MessagesOn(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<ProbeMessage> out;
  for (const ProbeMessage& m : messages_) {
    if (m.topic == topic) out.push_back(m);
  }
  return out;
}

bool MqttProbe::WaitFor(const std::function<bool(const ProbeMessage&)>& match, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(lock_);
  std::size_t checked = 0;
  // checked survives between wake-ups, so each message is matched once. With 3 messages already
  // tested, the next notification tests only messages_[3] onward.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (; checked < messages_.size(); ++checked) {
      if (match(messages_[checked])) return true;
    }
    return false;
  });
}

void MqttProbe::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  messages_.clear();
}

void MqttProbe::OnConnect(struct mosquitto* mosq, void* self, int rc) {
  auto* probe = static_cast<MqttProbe*>(self);
  {
    std::lock_guard<std::mutex> lock(probe->lock_);
    probe->connackCode_ = rc;
  }
  // Subscribing here, not in Connect, renews the subscription after every automatic reconnect.
  if (rc == 0) mosquitto_subscribe(mosq, nullptr, probe->filter_.c_str(), 1);
  probe->changed_.notify_all();
}

void MqttProbe::OnSubscribe(struct mosquitto* /*mosq*/, void* self, int /*mid*/, int /*count*/,
                            const int* /*granted*/) {
  auto* probe = static_cast<MqttProbe*>(self);
  {
    std::lock_guard<std::mutex> lock(probe->lock_);
    probe->subscribed_ = true;
  }
  probe->changed_.notify_all();
}

void MqttProbe::OnMessage(struct mosquitto* /*mosq*/, void* self, const struct mosquitto_message* message) {
  auto* probe = static_cast<MqttProbe*>(self);
  ProbeMessage m;
  m.topic = message->topic != nullptr ? message->topic : "";
  m.payload.assign(static_cast<const char*>(message->payload),
                   message->payload != nullptr ? message->payloadlen : 0);
  m.retain = message->retain;
  {
    std::lock_guard<std::mutex> lock(probe->lock_);
    probe->messages_.push_back(std::move(m));
  }
  probe->changed_.notify_all();
}

}  // namespace velmora::test
