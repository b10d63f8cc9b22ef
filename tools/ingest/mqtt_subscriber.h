#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "broker_link.h"
#include "mqtt_packet.h"

namespace velmora::ingest {

// An MQTT 3.1.1 subscriber over plain TCP for the ingest's stream. It reads the socket in pieces
// of up to 64 KiB and hands every PUBLISH in them to the listener; a message is acknowledged only
// when the caller says it is kept (Acknowledge), in the order the messages came, so a broker
// sends again whatever the ingest had not kept when it was killed. A PUBLISH above the largest
// packet size is skipped as it streams in, never held whole. Anything the protocol does not
// allow (a PUBLISH before CONNACK, a second CONNACK, a packet id 0, wrong fixed flags, a SUBACK
// for no SUBSCRIBE, a packet a client never gets) ends the connection as a protocol error.
// Failures carry the same texts as MqttConnection's. It sends no messages of its own besides
// CONNECT, SUBSCRIBE, PUBACK, PINGREQ and DISCONNECT.
class MqttSubscriber final : public BrokerLink {
 public:
  explicit MqttSubscriber(IngestLinkListener& listener, std::size_t maxPacketBytes = kDefaultMaxPacketBytes)
      : listener_(listener), maxPacketBytes_(maxPacketBytes) {}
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
  std::uint64_t Delivered() const override { return delivered_; }
  void Acknowledge(std::uint64_t count) override;

 private:
  // Sends what is queued, as far as the socket takes it; false when the connection broke.
  // Starts connecting to the next address of the broker's name; when none is left, fails with
  // the error of the last try.
  bool ConnectNext(int lastError);
  bool Flush();
  bool ReadPass();
  // Takes the complete packets (and the skipped parts of oversized ones) at the start of in_.
  bool TakePackets();
  bool HandlePacket(const mqtt::ReadResult& packet);
  bool HandlePublish(const mqtt::Publish& publish);
  // Skips a PUBLISH above the largest size once its topic and packet id are there; false while
  // they are not.
  bool TakeOversized(const mqtt::ReadResult& packet, std::size_t at, bool& done);
  bool ProtocolError(const std::string& what);
  void KeepAlive();
  void Lost(const std::string& reason);
  void SetFailure(MqttFailure failure, std::string text);
  void CloseSocket();

  IngestLinkListener& listener_;
  std::size_t maxPacketBytes_;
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
  std::uint64_t delivered_ = 0;     // messages handed to the listener on this connection
  std::size_t skipping_ = 0;        // bytes of an oversized PUBLISH still to be skipped
  struct Unacknowledged {
    std::uint64_t delivery = 0;  // its number among the messages delivered (from 0)
    std::uint16_t packetId = 0;
  };
  std::deque<Unacknowledged> unacknowledged_;  // QoS 1 messages, in the order they came
};

}  // namespace velmora::ingest
