#include "broker_link.h"

#include "mqtt_subscriber.h"

namespace velmora::ingest {

namespace {

// Messages the broker may send before the first acknowledgement (the client's own sending
// limit; the ingest sends no messages).
constexpr int kMaxInFlight = 100;

class MosquittoLink final : public BrokerLink {
 public:
  explicit MosquittoLink(MqttConnectionListener& listener) : connection_(listener) {}

  bool Open(const BrokerLogin& login, bool cleanSession, int keepAliveSeconds) override {
    return connection_.Open(login, cleanSession, nullptr, keepAliveSeconds, kMaxInFlight);
  }
  MqttConnection::State state() const override { return connection_.state(); }
  MqttFailure Failure() const override { return connection_.Failure(); }
  const std::string& FailureText() const override { return connection_.FailureText(); }
  int Socket() const override { return connection_.Socket(); }
  short PollEvents() const override { return connection_.PollEvents(); }
  void Service(short revents) override { connection_.Service(revents); }
  bool Subscribe(const std::string& filter, int qos) override { return connection_.Subscribe(filter, qos); }
  void Disconnect(int waitMs) override { connection_.Disconnect(waitMs); }
  const std::string& Address() const override { return connection_.Address(); }
  // libmosquitto counts nothing for the caller and acknowledges each message as it arrives.
  std::uint64_t Delivered() const override { return 0; }
  void Acknowledge(std::uint64_t) override {}

 private:
  MqttConnection connection_;
};

}  // namespace

std::unique_ptr<BrokerLink> MakeBrokerLink(const BrokerLogin& login, IngestLinkListener& listener,
                                           std::size_t maxPacketBytes) {
  if (!login.caFile.empty()) return std::make_unique<MosquittoLink>(listener);
  return std::make_unique<MqttSubscriber>(listener, maxPacketBytes);
}

}  // namespace velmora::ingest
