#include "mqtt_subscriber.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace velmora::ingest {
namespace {

struct Received : MqttConnectionListener {
  std::vector<std::pair<std::string, std::string>> messages;
  int published = 0;
  bool sessionPresent = false;

  void OnConnected(bool present) override { sessionPresent = present; }
  void OnPublished(int) override { ++published; }
  void OnMessage(std::string_view topic, std::string_view payload, int qos, bool) override {
    EXPECT_EQ(qos, 1);
    messages.emplace_back(topic, payload);
  }
};

// Services the connection until done() or the time is up; the result of done() then.
template <typename Link>
bool Drive(Link& link, const std::function<bool()>& done, int timeoutMs) {
  const std::int64_t deadline = SteadyNowMs() + timeoutMs;
  while (!done() && SteadyNowMs() < deadline) {
    pollfd p{link.Socket(), link.PollEvents(), 0};
    if (p.fd >= 0) {
      ::poll(&p, 1, 20);
    } else {
      ::poll(nullptr, 0, 20);
    }
    link.Service(p.revents);
  }
  return done();
}

BrokerLogin Login(int port, const std::string& clientId) {
  BrokerLogin login;
  login.host = "127.0.0.1";
  login.port = port;
  login.clientId = clientId;
  return login;
}

// A subscriber of the session, connected (the caller subscribes when it wants).
std::unique_ptr<MqttSubscriber> Connected(const BrokerLogin& login, Received& received, int keepAlive = 60) {
  auto subscriber = std::make_unique<MqttSubscriber>(received);
  EXPECT_TRUE(subscriber->Open(login, false, keepAlive)) << subscriber->FailureText();
  EXPECT_TRUE(Drive(
      *subscriber, [&] { return subscriber->state() != MqttConnection::State::Connecting; }, 10000));
  EXPECT_EQ(subscriber->state(), MqttConnection::State::Connected) << subscriber->FailureText();
  return subscriber;
}

void Publish(const BrokerLogin& login, const std::vector<std::pair<std::string, std::string>>& messages) {
  Received acks;
  MqttConnection publisher(acks);
  ASSERT_TRUE(publisher.Open(login, true, nullptr, 60, 100));
  ASSERT_TRUE(Drive(
      publisher, [&] { return publisher.state() == MqttConnection::State::Connected; }, 10000));
  for (const auto& [topic, payload] : messages) {
    int mid = 0;
    ASSERT_TRUE(publisher.Publish(topic, payload, 1, false, mid));
    // Keeps the library's own queue short.
    Drive(
        publisher, [&] { return mid - acks.published < 100; }, 10000);
  }
  ASSERT_TRUE(Drive(
      publisher, [&] { return acks.published == static_cast<int>(messages.size()); }, 60000));
  publisher.Disconnect(1000);
}

class MqttSubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
  }
};

TEST_F(MqttSubscriberTest, TakesEveryMessageOfItsSessionInOrderAndAcknowledgesThem) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  const BrokerLogin login = Login(broker.port(), "ingest-session");
  {
    Received received;
    auto subscriber = Connected(login, received);
    EXPECT_FALSE(received.sessionPresent);
    ASSERT_TRUE(subscriber->Subscribe("velmora/#", 1));
    subscriber->Disconnect(1000);
    EXPECT_EQ(subscriber->Socket(), -1);
  }
  // Queued for the session while it is away: many small messages that arrive many to a read, one
  // that spans several reads (and a three-byte length), an empty one.
  std::vector<std::pair<std::string, std::string>> sent;
  for (int i = 0; i < 3000; ++i) {
    sent.emplace_back(
        "velmora/line3/D" + std::to_string(i % 7) + "/reading",
        R"({"t":"2025-03-14T08:30:00.000Z","n":)" + std::to_string(i) + "}" + std::string(200, ' '));
    if (i == 1500) sent.emplace_back("velmora/line3/big/devices", std::string(200000, 'x'));
  }
  sent.emplace_back("velmora/line3/status", "");
  Publish(Login(broker.port(), "test-publisher"), sent);
  {
    Received received;
    auto subscriber = Connected(login, received);
    EXPECT_TRUE(received.sessionPresent);
    EXPECT_TRUE(Drive(
        *subscriber, [&] { return received.messages.size() >= sent.size(); }, 60000));
    EXPECT_TRUE(received.messages == sent) << received.messages.size() << " of " << sent.size();
    subscriber->Disconnect(1000);
  }
  // Every one was acknowledged: the broker has nothing left to send again.
  Received again;
  auto subscriber = Connected(login, again);
  EXPECT_TRUE(again.sessionPresent);
  EXPECT_FALSE(Drive(
      *subscriber, [&] { return !again.messages.empty(); }, 1500))
      << again.messages.size() << " messages sent again";
  EXPECT_EQ(subscriber->state(), MqttConnection::State::Connected);
}

TEST_F(MqttSubscriberTest, RefusalsAndFailuresReadAsTheLibraryConnectionsDo) {
  test::BrokerOptions options;
  options.users = {{"ingest", "s3cret"}};
  test::MosquittoBroker broker(options);
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;

  BrokerLogin login = Login(broker.port(), "ingest-login");
  login.username = "ingest";
  login.password = "wrong";
  Received received;
  MqttSubscriber refused(received);
  ASSERT_TRUE(refused.Open(login, false, 60));
  EXPECT_TRUE(Drive(
      refused, [&] { return refused.state() == MqttConnection::State::Closed; }, 10000));
  EXPECT_EQ(refused.Failure(), MqttFailure::LoginRefused);
  EXPECT_NE(refused.FailureText().find("拒绝连接"), std::string::npos) << refused.FailureText();
  EXPECT_EQ(refused.FailureText().find("wrong"), std::string::npos);

  // The right password, and the broker named as a host (its IPv4 address is tried first).
  login.password = "s3cret";
  login.host = "localhost";
  Connected(login, received);

  // A closed port: the same failure and text as the publisher's connection class gives.
  const BrokerLogin closed = Login(test::FreeLoopbackPort(), "ingest-closed");
  MqttSubscriber subscriber(received);
  MqttConnection library(received);
  if (subscriber.Open(closed, false, 60)) {
    Drive(
        subscriber, [&] { return subscriber.state() == MqttConnection::State::Closed; }, 10000);
  }
  if (library.Open(closed, false, nullptr, 60, 100)) {
    Drive(
        library, [&] { return library.state() == MqttConnection::State::Closed; }, 10000);
  }
  EXPECT_EQ(subscriber.Failure(), MqttFailure::Unreachable);
  EXPECT_EQ(subscriber.Failure(), library.Failure());
  EXPECT_EQ(subscriber.FailureText(), library.FailureText());
}

// A broker that refuses the subscription (return code 0x80, as authorisation plugins answer;
// Mosquitto's own ACL file never refuses one) ends the connection with a failure that names the
// filter, so the ingest says why nothing arrives instead of waiting silently. The broker here is a
// loopback server that answers CONNECT and SUBSCRIBE and nothing else.
TEST(MqttSubscriberRefusalTest, ARefusedSubscriptionIsAFailureNamingTheFilter) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::thread broker([server] {
    const int peer = ::accept(server, nullptr, nullptr);
    if (peer < 0) return;
    // Reads one whole packet (fixed header, length, body); false when the peer is gone.
    const auto take = [peer](std::string& packet) {
      packet.clear();
      char byte = 0;
      if (::recv(peer, &byte, 1, MSG_WAITALL) != 1) return false;
      packet += byte;
      std::size_t size = 0;
      for (int shift = 0; shift < 28; shift += 7) {
        if (::recv(peer, &byte, 1, MSG_WAITALL) != 1) return false;
        size |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
      }
      std::string body(size, '\0');
      if (size > 0 && ::recv(peer, body.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) return false;
      packet += body;
      return true;
    };
    std::string packet;
    if (take(packet) && packet[0] == '\x10') {
      ::send(peer, "\x20\x02\x00\x00", 4, MSG_NOSIGNAL);  // CONNACK: accepted
      if (take(packet) && packet[0] == '\x82' && packet.size() >= 3) {
        const std::string suback = std::string("\x90\x03", 2) + packet.substr(1, 2) + '\x80';
        ::send(peer, suback.data(), suback.size(), MSG_NOSIGNAL);
      }
    }
    while (take(packet)) {
    }
    ::close(peer);
  });

  Received received;
  auto subscriber = Connected(Login(ntohs(address.sin_port), "ingest-refused"), received);
  ASSERT_TRUE(subscriber->Subscribe("velmora/#", 1));
  EXPECT_TRUE(Drive(
      *subscriber, [&] { return subscriber->state() == MqttConnection::State::Closed; }, 10000));
  EXPECT_EQ(subscriber->Failure(), MqttFailure::Refused);
  EXPECT_NE(subscriber->FailureText().find("拒绝订阅 velmora/#"), std::string::npos) << subscriber->FailureText();
  subscriber.reset();
  broker.join();
  ::close(server);
}

TEST_F(MqttSubscriberTest, KeepsAnIdleConnectionAliveAndNoticesTheBrokerGoing) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  Received received;
  // The broker drops a client silent for one and a half keep-alive periods.
  auto subscriber = Connected(Login(broker.port(), "ingest-idle"), received, 1);
  EXPECT_FALSE(Drive(
      *subscriber, [&] { return subscriber->state() != MqttConnection::State::Connected; }, 3500));
  broker.Stop();
  EXPECT_TRUE(Drive(
      *subscriber, [&] { return subscriber->state() == MqttConnection::State::Closed; }, 10000));
  EXPECT_EQ(subscriber->Failure(), MqttFailure::Lost);
  EXPECT_EQ(subscriber->FailureText().rfind(
                "与 MQTT 服务器 127.0.0.1:" + std::to_string(broker.port()) + " 的连接断开：", 0),
            0u)
      << subscriber->FailureText();
}

TEST_F(MqttSubscriberTest, OverTlsTheLibraryConnectionCarriesTheSession) {
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(test::MakeTestCertificates(dir.path(), error)) << error;
  test::BrokerOptions options;
  options.caFile = dir.File("ca.pem");
  options.certFile = dir.File("server.pem");
  options.keyFile = dir.File("server.key");
  test::MosquittoBroker broker(options);
  ASSERT_TRUE(broker.Start(error)) << error;

  BrokerLogin login = Login(broker.port(), "ingest-tls");
  login.caFile = dir.File("ca.pem");
  Received received;
  auto link = MakeBrokerLink(login, received);
  EXPECT_EQ(dynamic_cast<MqttSubscriber*>(link.get()), nullptr);
  ASSERT_TRUE(link->Open(login, false, 60)) << link->FailureText();
  ASSERT_TRUE(Drive(
      *link, [&] { return link->state() == MqttConnection::State::Connected; }, 10000))
      << link->FailureText();
  ASSERT_TRUE(link->Subscribe("velmora/#", 1));
  link->Disconnect(1000);

  BrokerLogin publisher = Login(broker.port(), "test-publisher");
  publisher.caFile = login.caFile;
  const std::vector<std::pair<std::string, std::string>> sent = {{"velmora/line3/status", "online"}};
  Publish(publisher, sent);
  link = MakeBrokerLink(login, received);
  ASSERT_TRUE(link->Open(login, false, 60)) << link->FailureText();
  EXPECT_TRUE(Drive(
      *link, [&] { return !received.messages.empty(); }, 10000))
      << link->FailureText();
  EXPECT_TRUE(received.sessionPresent);
  EXPECT_TRUE(received.messages == sent);

  // Without TLS the ingest's own subscriber is used.
  EXPECT_NE(dynamic_cast<MqttSubscriber*>(MakeBrokerLink(Login(1883, "x"), received).get()), nullptr);
}

}  // namespace
}  // namespace velmora::ingest
