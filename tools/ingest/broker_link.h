#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"

namespace velmora::ingest {

// The largest MQTT packet the ingest takes by default (a station message is a few kilobytes;
// a device list of 256 devices stays far below it).
inline constexpr std::size_t kDefaultMaxPacketBytes = 1024 * 1024;

// What the ingest hears from its link: the connection's callbacks, and PUBLISH packets above the
// largest size taken, which are skipped unread (their topic and size only) but still count as
// delivered, so that they are acknowledged in their turn.
class IngestLinkListener : public MqttConnectionListener {
 public:
  virtual void OnOversized(std::string_view topic, std::size_t packetBytes, std::size_t limit) = 0;
};

// What the ingest needs of its connection to the broker, driven by its thread with poll() as
// MqttConnection is: wait on Socket() for PollEvents(), then Service() with what poll returned;
// the listener's callbacks arrive inside Service().
class BrokerLink {
 public:
  virtual ~BrokerLink() = default;

  // Starts connecting with a session the broker keeps unless cleanSession. False when it cannot
  // even start; Failure()/FailureText() tell why.
  virtual bool Open(const BrokerLogin& login, bool cleanSession, int keepAliveSeconds) = 0;
  virtual MqttConnection::State state() const = 0;
  virtual MqttFailure Failure() const = 0;
  virtual const std::string& FailureText() const = 0;
  virtual int Socket() const = 0;
  virtual short PollEvents() const = 0;
  virtual void Service(short revents) = 0;
  virtual bool Subscribe(const std::string& filter, int qos) = 0;
  virtual void Disconnect(int waitMs) = 0;
  virtual const std::string& Address() const = 0;
  // Messages handed to the listener on this connection so far (oversized ones included).
  virtual std::uint64_t Delivered() const = 0;
  // Acknowledges the first count messages delivered on this connection (those not yet
  // acknowledged, in the order they came), once they are kept. A broker sends a message of the
  // session again on the next connection until it is acknowledged.
  virtual void Acknowledge(std::uint64_t count) = 0;
};

// The link for the login: the ingest's own subscriber over plain TCP, which acknowledges a
// message only when asked to (once it is kept) and takes packets up to maxPacketBytes;
// libmosquitto for TLS, which acknowledges every message as it arrives.
std::unique_ptr<BrokerLink> MakeBrokerLink(const BrokerLogin& login, IngestLinkListener& listener,
                                           std::size_t maxPacketBytes = kDefaultMaxPacketBytes);

}  // namespace velmora::ingest
