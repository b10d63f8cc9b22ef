#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "broker_link.h"

namespace velmora::ingest {

// An MQTT 3.1.1 subscriber over plain TCP for the ingest's stream. It reads the socket in pieces
// of up to 64 KiB, hands every PUBLISH in them to the listener, and sends the PUBACKs of one read
// pass together in one send (each is queued before its message is handed on, as libmosquitto
// does). Failures carry the same texts as MqttConnection's. It sends no messages of its own
// besides CONNECT, SUBSCRIBE, PINGREQ and DISCONNECT.
class MqttSubscriber final : public BrokerLink {
 public:
  explicit MqttSubscriber(MqttConnectionListener& listener) : listener_(listener) {}
  ~MqttSubscriber() override;
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  bool Open(const BrokerLogin& login, bool cleanSession, int keepAliveSeconds) override;
  MqttConnection::State state() const override { return state_; }
  MqttFailure Failure() const override { return failure_; }
  const std::string& FailureText() const override { return failureText_; }
  int Socket() const override { return state_ == MqttConnection::State::Closed ? -1 : fd_; }
  short PollEvents() const override;
  void Service(short revents) override;
  bool Subscribe(const std::string& filter, int qos) override;
  void Disconnect(int waitMs) override;
  const std::string& Address() const override { return address_; }

 private:
  // Sends what is queued, as far as the socket takes it; false when the connection broke.
  // Starts connecting to the next address of the broker's name; when none is left, fails with
  // the error of the last try.
  bool ConnectNext(int lastError);
  bool Flush();
  bool ReadPass();
  bool HandlePacket(std::uint8_t type, std::string_view body);
  void KeepAlive();
  void Lost(const std::string& reason);
  void SetFailure(MqttFailure failure, std::string text);
  void CloseSocket();

  MqttConnectionListener& listener_;
  struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;
  };
  std::vector<Endpoint> addresses_;
  std::size_t nextAddress_ = 0;
  int fd_ = -1;
  MqttConnection::State state_ = MqttConnection::State::Closed;
  bool tcpConnected_ = false;
  MqttFailure failure_ = MqttFailure::None;
  std::string failureText_;
  std::string address_;
  std::string in_;   // received bytes not yet taken as packets
  std::string out_;  // bytes waiting to be sent
  int keepAliveMs_ = 60000;
  std::int64_t openedAtMs_ = 0;
  std::int64_t lastSentMs_ = 0;
  std::int64_t pingSentMs_ = 0;  // 0: no PINGREQ waiting for its answer
  std::uint16_t nextPacketId_ = 1;
  std::map<std::uint16_t, std::string> subscribing_;  // filters sent, by packet id, until their SUBACK
};

}  // namespace velmora::ingest
