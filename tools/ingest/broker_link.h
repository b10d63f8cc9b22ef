#pragma once

#include <memory>
#include <string>

#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"

namespace velmora::ingest {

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
};

// The link for the login: the ingest's own subscriber over plain TCP, which reads the socket in
// large pieces and acknowledges a whole read pass with one send; libmosquitto for TLS.
std::unique_ptr<BrokerLink> MakeBrokerLink(const BrokerLogin& login, MqttConnectionListener& listener);

}  // namespace velmora::ingest
