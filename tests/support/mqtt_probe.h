#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace velmora::test {

struct ProbeMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// A plain MQTT subscriber for tests, built on libmosquitto's own network thread and nothing of
// Velmora: it records every message on the topic filter, retained ones included. It reconnects
// by itself; with a client id it keeps a persistent session, so the broker queues what is
// published while it is away (also across a broker restart).
class MqttProbe {
 public:
  explicit MqttProbe(const std::string& clientId = "");
  ~MqttProbe();
  MqttProbe(const MqttProbe&) = delete;
  MqttProbe& operator=(const MqttProbe&) = delete;

  // Connects to 127.0.0.1:port, subscribes at QoS 1 and waits for the subscription. False with a
  // reason in error.
  bool Connect(int port, const std::string& filter, std::string& error, const std::string& user = "",
               const std::string& password = "");
  void Disconnect();

  std::vector<ProbeMessage> Messages() const;
  std::vector<ProbeMessage> MessagesOn(const std::string& topic) const;
  // Waits until some recorded message satisfies the condition; true when one does.
  bool WaitFor(const std::function<bool(const ProbeMessage&)>& match, int timeoutMs) const;
  void Clear();

 private:
  static void OnConnect(struct mosquitto* mosq, void* self, int rc);
  static void OnSubscribe(struct mosquitto* mosq, void* self, int mid, int count, const int* granted);
  static void OnMessage(struct mosquitto* mosq, void* self, const struct mosquitto_message* message);

  struct mosquitto* mosq_ = nullptr;
  std::string filter_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<ProbeMessage> messages_;
  bool subscribed_ = false;
  int connackCode_ = -1;
};

}  // namespace velmora::test
