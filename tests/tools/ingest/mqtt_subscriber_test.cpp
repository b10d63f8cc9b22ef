/*
 * Tests of the ingest's MQTT subscriber against a real mosquitto broker, and against a scripted
 * loopback broker that sends exact bytes. Received records the listener callbacks in order, and
 * Drive polls a link's socket and calls Service until a condition holds or a deadline passes.
 * Publish uses the library connection as a publisher, waiting for broker acknowledgements. The
 * tests check that a persistent session keeps and redelivers unacknowledged messages in order, and
 * that Acknowledge(n) releases the first n delivered. They also cover refusal and failure texts,
 * protocol violations, skipping oversized packets, keep-alive, and the choice of link for TLS.
 */
#include "mqtt_subscriber.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mqtt_packet.h"

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

namespace velmora::ingest {
namespace {

using mqtt::PacketType;

// Listener shared by the subscriber and the publisher. Messages and oversized notices go into one
// list, so their relative order can be compared with what was sent.
struct Received : IngestLinkListener {
  std::vector<std::pair<std::string, std::string>> messages;
  // Counts broker acknowledgements of published messages, which Publish uses to pace itself and to
  // know when it is done.
  int published = 0;
  bool sessionPresent = false;

  void OnConnected(bool present) override { sessionPresent = present; }
  void OnPublished(int) override { ++published; }
  void OnMessage(std::string_view topic, std::string_view payload, int qos, bool) override {
    // Every subscription and publish in these tests uses QoS 1, so any other level means the QoS
    // was lost along the way.
    EXPECT_EQ(qos, 1);
    messages.emplace_back(topic, payload);
  }
  // Recorded in its place among the messages.
  void OnOversized(std::string_view topic, std::size_t bytes, std::size_t) override {
    messages.emplace_back(topic, "oversized " + std::to_string(bytes));
  }
};

// Services the connection until done() or the time is up; the result of done() then.
template <typename Link>
bool Drive(Link& link, const std::function<bool()>& done, int timeoutMs) {
  const std::int64_t deadline = SteadyNowMs() + timeoutMs;
  while (!done() && SteadyNowMs() < deadline) {
    // If the link has no socket yet, poll with no descriptors still sleeps 20 ms so the loop does
    // not spin. Service is then called with no events.
    pollfd p{link.Socket(), link.PollEvents(), 0};
    if (p.fd >= 0) {
      ::poll(&p, 1, 20);
    } else {
      ::poll(nullptr, 0, 20);
    }
    link.Service(p.revents);
  }
  // The result is re-checked instead of reporting a timeout, so a condition met in the last pass
  // still counts.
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
std::unique_ptr<MqttSubscriber> Connected(const BrokerLogin& login, Received& received, int keepAlive = 60,
                                          std::size_t maxPacketBytes = kDefaultMaxPacketBytes) {
  // The subscriber opens with false, where the publisher passes true. The session test below
  // expects the broker to report this session as present when it reconnects.
  auto subscriber = std::make_unique<MqttSubscriber>(received, maxPacketBytes);
  EXPECT_TRUE(subscriber->Open(login, false, keepAlive)) << subscriber->FailureText();
  // The connection must settle: it either connects or closes within 10 s, and it is then expected
  // to be connected.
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
  // Every message must be acknowledged before disconnecting, or the broker may not hold them for
  // the subscriber's session.
  ASSERT_TRUE(Drive(
      publisher, [&] { return acks.published == static_cast<int>(messages.size()); }, 60000));
  publisher.Disconnect(1000);
}

class MqttSubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests on this fixture need the broker binary and are skipped, not failed, when it is absent.
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
  }
};

TEST_F(MqttSubscriberTest, TakesEveryMessageInOrderAndOnlyTheAcknowledgedOnesAreNotSentAgain) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  const BrokerLogin login = Login(broker.port(), "ingest-session");
  // The largest packet the subscriber takes, set below the 200000-byte message so that message is
  // reported as oversized.
  constexpr std::size_t kLimit = 150000;
  {
    Received received;
    // The first connect creates the session, so no session is present yet. The subscription made
    // here then lives on in the broker while the client is away.
    auto subscriber = Connected(login, received);
    EXPECT_FALSE(received.sessionPresent);
    ASSERT_TRUE(subscriber->Subscribe("velmora/#", 1));
    subscriber->Disconnect(1000);
    EXPECT_EQ(subscriber->Socket(), -1);
  }
  // Queued for the session while it is away: many small messages that arrive many to a read, one
  // above the largest packet taken (skipped as it streams in, over several reads), an empty one.
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<std::pair<std::string, std::string>> expected;
  // The 200 trailing spaces make the messages large enough that many arrive in one read, but small
  // enough to stay under the limit.
  for (int i = 0; i < 3000; ++i) {
    sent.emplace_back(
        "velmora/line3/D" + std::to_string(i % 7) + "/reading",
        R"({"t":"2025-03-14T08:30:00.000Z","n":)" + std::to_string(i) + "}" + std::string(200, ' '));
    expected.push_back(sent.back());
    if (i == 1500) {
      sent.emplace_back("velmora/line3/big/devices", std::string(200000, 'x'));
      // For this 25-character topic: 2 topic-length bytes, 25, 2 for the packet id and 200000 make
      // 200029. One type byte and three length bytes make the 200033 reported.
      const std::size_t packet = 2 + sent.back().first.size() + 2 + 200000;
      expected.emplace_back(sent.back().first, "oversized " + std::to_string(packet + 4));
    }
  }
  sent.emplace_back("velmora/line3/status", "");
  expected.push_back(sent.back());
  Publish(Login(broker.port(), "test-publisher"), sent);
  // Taken in order; the first half is kept (acknowledged) as it comes, what follows is not when
  // the connection ends. The broker has at most its in-flight window (1,000) unacknowledged.
  const std::size_t half = expected.size() / 2;
  {
    Received received;
    auto subscriber = Connected(login, received, 60, kLimit);
    EXPECT_TRUE(received.sessionPresent);
    EXPECT_TRUE(Drive(
        *subscriber,
        [&] {
          // Acknowledge takes a count from the start of delivery, and the count is capped at half.
          // Messages past half are delivered but left unacknowledged, so they must be sent again.
          subscriber->Acknowledge(std::min<std::uint64_t>(subscriber->Delivered(), half));
          return received.messages.size() >= half + 500;
        },
        60000));
    const std::vector<std::pair<std::string, std::string>> taken(
        expected.begin(), expected.begin() + static_cast<long>(received.messages.size()));
    EXPECT_TRUE(received.messages == taken) << received.messages.size();
    // Delivered counts every callback, the oversized notice included, so it equals the number of
    // recorded entries.
    EXPECT_EQ(subscriber->Delivered(), received.messages.size());
    subscriber->Disconnect(1000);
  }
  // The broker sends again exactly what was not acknowledged, and the rest, in order; now all is
  // acknowledged as it comes.
  {
    Received again;
    auto subscriber = Connected(login, again, 60, kLimit);
    EXPECT_TRUE(Drive(
        *subscriber,
        [&] {
          subscriber->Acknowledge(subscriber->Delivered());
          // This stops once the 1501 messages after half have come, the earlier unacknowledged
          // ones and the never-sent ones together.
          return again.messages.size() >= expected.size() - half;
        },
        60000));
    const std::vector<std::pair<std::string, std::string>> rest(expected.begin() + static_cast<long>(half),
                                                                expected.end());
    EXPECT_TRUE(again.messages == rest) << again.messages.size() << " of " << rest.size();
    // Services the link for 100 ms more, since done() is never true, so the last acknowledgements
    // are handled before Disconnect.
    Drive(
        *subscriber, [] { return false; }, 100);
    subscriber->Disconnect(1000);
  }
  // Every one was acknowledged: the broker has nothing left to send again.
  Received none;
  auto subscriber = Connected(login, none);
  EXPECT_TRUE(none.sessionPresent);
  // A false result is expected: 1.5 s must pass with no message at all.
  EXPECT_FALSE(Drive(
      *subscriber, [&] { return !none.messages.empty(); }, 1500))
      << none.messages.size() << " messages sent again";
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
  // Open succeeds, and the broker's refusal only shows up later, as a Closed state with its
  // failure.
  ASSERT_TRUE(refused.Open(login, false, 60));
  EXPECT_TRUE(Drive(
      refused, [&] { return refused.state() == MqttConnection::State::Closed; }, 10000));
  EXPECT_EQ(refused.Failure(), MqttFailure::LoginRefused);
  EXPECT_NE(refused.FailureText().find("拒绝连接"), std::string::npos) << refused.FailureText();
  // The failure text must not contain the password that was sent.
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

// A loopback server speaking MQTT by a script: for each packet the client sends, answer() gives
// the bytes to send back. It serves one connection and records the packets it got.
class ScriptedBroker {
 public:
  using Answer = std::function<std::string(const mqtt::ReadResult&)>;

  explicit ScriptedBroker(Answer answer) : answer_(std::move(answer)) {
    // The zeroed address means port 0, so the system picks a free port. getsockname then reads
    // which one was chosen.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_, 1), 0);
    EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve polls every 50 ms, so setting stop_ lets join return within about one poll period.
  ~ScriptedBroker() {
    stop_.store(true);
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  // "PUBACK 7", "SUBSCRIBE", ...: the packets received so far.
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
  }

 private:
  void Serve() {
    pollfd p{listen_, POLLIN, 0};
    // Waits up to 50 ms at a time for the one client, returning early if stopped before any
    // connects.
    while (!stop_.load() && ::poll(&p, 1, 50) == 0) {
    }
    if (stop_.load()) return;
    const int peer = ::accept(listen_, nullptr, nullptr);
    std::string in;
    char piece[4096];
    while (!stop_.load()) {
      pollfd q{peer, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(peer, piece, sizeof piece, 0);
      // A closed connection or a read error ends serving, and the client then sees the socket
      // closed.
      if (n <= 0) break;
      in.append(piece, static_cast<std::size_t>(n));
      // Several packets may arrive in one read, or one packet across several reads. The loop
      // handles every complete packet and keeps any partial tail in the buffer.
      for (;;) {
        const mqtt::ReadResult packet = mqtt::ReadPacket(in);
        if (packet.status != mqtt::ReadStatus::Complete) break;
        std::string name = mqtt::PacketTypeName(packet.type);
        if (static_cast<PacketType>(packet.type) == PacketType::Puback) {
          // For PUBACK, the packet id (the first two body bytes) is logged, so tests can check
          // which publishes were acknowledged and in what order.
          name += " " + std::to_string(mqtt::Get16(packet.body, 0));
        }
        {
          std::lock_guard<std::mutex> lock(lock_);
          received_.push_back(name);
        }
        // An empty answer sends nothing, so packets the script ignores get no reply.
        const std::string answer = answer_(packet);
        std::size_t sent = 0;
        while (sent < answer.size()) {
          const ssize_t m = ::send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (m <= 0) break;
          sent += static_cast<std::size_t>(m);
        }
        // Removes only the bytes of this packet, keeping any that follow.
        in.erase(0, packet.Size());
      }
    }
    ::close(peer);
  }

  Answer answer_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> received_;
  std::thread thread_;
};

std::string Connack(bool sessionPresent = false, int code = 0) {
  std::string out;
  // The CONNACK body is two bytes: the session-present flag and the return code.
  mqtt::PutPacket(out, PacketType::Connack, 0, std::string{static_cast<char>(sessionPresent), static_cast<char>(code)});
  return out;
}

std::string Suback(const mqtt::ReadResult& subscribe, char code) {
  std::string out;
  // Echoes the SUBSCRIBE packet id from the first two body bytes, then one return code. 0x80 is
  // MQTT's failure code, and 0x01 grants QoS 1.
  mqtt::PutPacket(out, PacketType::Suback, 0, std::string(subscribe.body.substr(0, 2)) + code);
  return out;
}

std::string PublishPacket(std::string_view topic, std::string_view payload, std::uint16_t id) {
  std::string out;
  mqtt::PutPublish(out, topic, payload, 1, id);
  return out;
}

bool IsType(const mqtt::ReadResult& packet, PacketType type) { return static_cast<PacketType>(packet.type) == type; }

// What the broker does that the protocol does not allow ends the connection as a protocol error
// naming it, instead of being taken as something else: each case answers CONNECT (and SUBSCRIBE)
// with its own bytes.
TEST(MqttSubscriberProtocolTest, WhatTheProtocolDoesNotAllowEndsTheConnectionWithItsReason) {
  struct Case {
    const char* what;
    std::string onConnect;
    std::string onSubscribe;
    std::string failure;  // a part of the failure's text
  };
  // Labelled "five length bytes" in the cases below.
  const std::string badLength = std::string("\x30\xFF\xFF\xFF\xFF\x01", 6);
  std::string pingWithFlags;
  mqtt::PutPacket(pingWithFlags, PacketType::Pingresp, 0x01, {});
  std::string pubrel;
  mqtt::PutIdPacket(pubrel, PacketType::Pubrel, 1);
  std::string hugeSuback = std::string("\x90\xFF\xFF\x7F", 4);
  const std::vector<Case> cases = {
      {"PUBLISH before CONNACK", PublishPacket("velmora/a/b/reading", "{}", 1) + Connack(), "",
       "协议错误：PUBLISH 在 CONNACK 之前"},
      {"a second CONNACK", Connack() + Connack(), "", "协议错误：第二个 CONNACK"},
      {"packet id 0", Connack(), PublishPacket("velmora/a/b/reading", "{}", 0), "协议错误：PUBLISH 的报文标识为 0"},
      {"flags on PINGRESP", Connack(), pingWithFlags, "协议错误：PINGRESP 的标志位无效"},
      {"five length bytes", Connack(), badLength, "协议错误：剩余长度超过四个字节"},
      {"a packet a client never gets", Connack(), pubrel, "协议错误：意外的 PUBREL"},
      {"an oversized SUBACK", Connack(), hugeSuback, "协议错误：SUBACK 过大"},
      {"a SUBACK for no SUBSCRIBE", Connack(), std::string("\x90\x03\x77\x77\x01", 5),
       "协议错误：SUBACK 对应的 SUBSCRIBE 不存在"},
      {"a refused subscription", Connack(), "refuse", "拒绝订阅 velmora/#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBroker broker([&c](const mqtt::ReadResult& packet) {
      if (IsType(packet, PacketType::Connect)) return c.onConnect;
      // "refuse" is a marker, not bytes: it is turned into a failure SUBACK for the real SUBSCRIBE
      // packet id.
      if (IsType(packet, PacketType::Subscribe)) return c.onSubscribe == "refuse" ? Suback(packet, '\x80') : c.onSubscribe;
      return std::string();
    });
    Received received;
    MqttSubscriber subscriber(received);
    ASSERT_TRUE(subscriber.Open(Login(broker.port(), "ingest-protocol"), false, 60));
    Drive(
        subscriber, [&] { return subscriber.state() != MqttConnection::State::Connecting; }, 10000);
    // Some cases end the connection before CONNACK is accepted, so subscribing is attempted only
    // when connected.
    if (subscriber.state() == MqttConnection::State::Connected) subscriber.Subscribe("velmora/#", 1);
    EXPECT_TRUE(Drive(
        subscriber, [&] { return subscriber.state() == MqttConnection::State::Closed; }, 10000));
    EXPECT_NE(subscriber.FailureText().find(c.failure), std::string::npos) << subscriber.FailureText();
    EXPECT_TRUE(received.messages.empty());
  }
}

// A PUBLISH above the limit is skipped as it streams in (never held whole): it is delivered as
// oversized in its place, and acknowledged with the others in order, only when asked.
TEST(MqttSubscriberProtocolTest, AnOversizedPublishIsSkippedInItsPlaceAndAcknowledgedInOrder) {
  // 300000 bytes is far above the 4096-byte limit given to this subscriber.
  const std::string big(300000, 'x');
  ScriptedBroker broker([&big](const mqtt::ReadResult& packet) {
    if (IsType(packet, PacketType::Connect)) return Connack(true);
    if (!IsType(packet, PacketType::Subscribe)) return std::string();
    return Suback(packet, '\x01') + PublishPacket("velmora/l/M1/reading", "first", 7) +
           PublishPacket("velmora/l/M2/devices", big, 8) + PublishPacket("velmora/l/M1/reading", "third", 9);
  });
  Received received;
  auto subscriber = Connected(Login(broker.port(), "ingest-oversized"), received, 60, 4096);
  ASSERT_TRUE(subscriber->Subscribe("velmora/#", 1));
  ASSERT_TRUE(Drive(
      *subscriber, [&] { return received.messages.size() == 3; }, 10000));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"velmora/l/M1/reading", "first"},
      {"velmora/l/M2/devices", "oversized " + std::to_string(1 + 3 + 2 + 20 + 2 + big.size())},
      {"velmora/l/M1/reading", "third"}};
  EXPECT_TRUE(received.messages == expected);
  // Nothing is acknowledged before it is kept; then the first two, then the third.
  Drive(
      *subscriber, [] { return false; }, 200);
  // After 200 ms of servicing with nothing acknowledged, the broker has received only CONNECT and
  // SUBSCRIBE, with no PUBACK.
  EXPECT_EQ(broker.Received(), (std::vector<std::string>{"CONNECT", "SUBSCRIBE"}));
  // A count of 2 releases the first two delivered, ids 7 and 8, the skipped oversized one
  // included.
  subscriber->Acknowledge(2);
  EXPECT_TRUE(Drive(
      *subscriber, [&] { return broker.Received().size() == 4; }, 10000));
  subscriber->Acknowledge(3);
  EXPECT_TRUE(Drive(
      *subscriber, [&] { return broker.Received().size() == 5; }, 10000));
  EXPECT_EQ(broker.Received(),
            (std::vector<std::string>{"CONNECT", "SUBSCRIBE", "PUBACK 7", "PUBACK 8", "PUBACK 9"}));
  EXPECT_EQ(subscriber->state(), MqttConnection::State::Connected);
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
  // rfind at position 0 tests that the text starts with the expected fragment, which names the
  // host and port, followed by the cause.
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
  // With a CA file set, MakeBrokerLink gives a link that is not the ingest's own subscriber.
  auto link = MakeBrokerLink(login, received);
  EXPECT_EQ(dynamic_cast<MqttSubscriber*>(link.get()), nullptr);
  ASSERT_TRUE(link->Open(login, false, 60)) << link->FailureText();
  ASSERT_TRUE(Drive(
      *link, [&] { return link->state() == MqttConnection::State::Connected; }, 10000))
      << link->FailureText();
  ASSERT_TRUE(link->Subscribe("velmora/#", 1));
  // Subscribing and then disconnecting leaves the session in the broker. The publish below is
  // queued for it while it is away.
  link->Disconnect(1000);

  BrokerLogin publisher = Login(broker.port(), "test-publisher");
  publisher.caFile = login.caFile;
  const std::vector<std::pair<std::string, std::string>> sent = {{"velmora/line3/status", "online"}};
  Publish(publisher, sent);
  // A new link with the same login and client id must find the session present and receive the
  // message queued while away.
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
