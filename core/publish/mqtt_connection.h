#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "publish/broker_login.h"

struct mosquitto;
struct mosquitto_message;

namespace velmora {

// Why a connection ended or could not be made.
enum class MqttFailure : int {
  None = 0,
  Unreachable = 1,   // the TCP connection could not be made
  Lost = 2,          // an established connection broke
  LoginRefused = 3,  // the broker refused the user name or password (or the user)
  Refused = 4,       // the broker refused for another reason
  Tls = 5,           // TLS setup or handshake failed (certificate, key, verification)
  TimedOut = 6,      // no answer to the connect in time
  Other = 7,
};

// What a connection reports, on the thread that drives it.
class MqttConnectionListener {
 public:
  virtual ~MqttConnectionListener() = default;
  virtual void OnConnected(bool /*sessionPresent*/) {}
  virtual void OnPublished(int /*mid*/) {}
  virtual void OnMessage(std::string_view /*topic*/, std::string_view /*payload*/, int /*qos*/,
                         bool /*retain*/) {}
};

// The last will the broker publishes when the connection breaks without a proper goodbye.
struct MqttWill {
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retain = true;
};

// One connection to a broker through libmosquitto, driven by its owner's thread with poll():
// the owner waits on Socket() for PollEvents() (next to its own descriptors) and calls
// Service() with what poll returned; every callback arrives inside Service() or Publish() on
// that thread. A connection is made once; after it ends, the owner makes a new one, so nothing
// of an old session is sent again behind the owner's back.
class MqttConnection {
 public:
  enum class State { Connecting, Connected, Closed };

  explicit MqttConnection(MqttConnectionListener& listener);
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Starts connecting (the TCP connect does not wait). cleanSession false asks the broker to
  // keep the session (subscriptions and queued messages) across connections of the client id.
  // False when it cannot even start; Failure()/FailureText() tell why.
  bool Open(const BrokerLogin& login, bool cleanSession, const MqttWill* will, int keepAliveSeconds,
            int maxInFlight);

  State state() const { return state_; }
  MqttFailure Failure() const { return failure_; }
  // A Chinese text of why the connection ended ("" while it has not).
  const std::string& FailureText() const { return failureText_; }

  // The socket to poll (-1 when closed) and the events to wait for.
  int Socket() const;
  short PollEvents() const;

  // Reads, writes and keeps the connection alive after poll() returned revents for Socket().
  // A connection that is still connecting after connectTimeoutMs since Open fails as TimedOut.
  void Service(short revents, int connectTimeoutMs = 10000);

  // Queues a message; mid identifies it in OnPublished. False when the connection cannot take
  // it (then the message is not sent).
  bool Publish(std::string_view topic, std::string_view payload, int qos, bool retain, int& mid);
  bool Subscribe(const std::string& filter, int qos);

  // Holds back small writes while on (TCP_CORK), so that messages published in one pass leave in
  // a few segments instead of one each; turning it off sends what is held.
  void Cork(bool on);

  // Sends DISCONNECT (no last will) and waits up to waitMs for it to be written; then Closed.
  void Disconnect(int waitMs);

  // The broker's address as "host:port" for messages.
  const std::string& Address() const { return address_; }

 private:
  static void ConnectCallback(struct mosquitto* mosq, void* self, int rc, int flags);
  static void DisconnectCallback(struct mosquitto* mosq, void* self, int rc);
  static void PublishCallback(struct mosquitto* mosq, void* self, int mid);
  static void MessageCallback(struct mosquitto* mosq, void* self, const struct mosquitto_message* message);
  static void LogCallback(struct mosquitto* mosq, void* self, int level, const char* text);

  // Ends the connection with the failure of a libmosquitto result (errnoValue taken right after).
  void Fail(int rc, int errnoValue);
  void SetFailure(MqttFailure failure, std::string text);

  MqttConnectionListener& listener_;
  struct mosquitto* mosq_ = nullptr;
  State state_ = State::Closed;
  MqttFailure failure_ = MqttFailure::None;
  std::string failureText_;
  std::string address_;
  std::string lastLibraryError_;  // the library's last error log line (OpenSSL reasons)
  int connackCode_ = -1;
  std::int64_t openedAtMs_ = 0;
  bool tls_ = false;
};

// "连接被拒绝" and the like for the connect errors an operator meets; strerror otherwise.
std::string ConnectErrorText(int errnoValue);

// The Chinese text of an MQTT 3.1.1 CONNACK refusal code.
std::string ConnackRefusalText(int code);

// Milliseconds of a steady clock.
std::int64_t SteadyNowMs();

// True when the MQTT library this program runs with was built with TLS (a broker with a CA file
// can be used).
bool MqttLibraryHasTls();

}  // namespace velmora
