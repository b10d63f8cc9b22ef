// The ingest (its loop in a process of its own, as velmora-cli ingest runs it) killed with
// SIGKILL again and again while it drains a backlog the broker queued for its session, against a real Mosquitto broker and a real PostgreSQL server: a
// witness session counts every reading the broker took, and PostgreSQL ends up holding each of
// them once.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database_test.h"
#include "mqtt_subscriber.h"
#include "publish/iso_time.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_environment.h"
#include "support/temp_dir.h"

namespace velmora::ingest {
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PostgresEnvironment);

constexpr int kReadings = 20000;

BrokerLogin Login(int port, const std::string& clientId) {
  BrokerLogin login;
  login.host = "127.0.0.1";
  login.port = port;
  login.clientId = clientId;
  return login;
}

template <typename Link>
bool Drive(Link& link, const std::function<bool()>& done, int timeoutMs) {
  const std::int64_t deadline = SteadyNowMs() + timeoutMs;
  while (!done() && SteadyNowMs() < deadline) {
    pollfd p{link.Socket(), link.PollEvents(), 0};
    ::poll(&p, p.fd >= 0 ? 1 : 0, 20);
    link.Service(p.revents);
  }
  return done();
}

// The witness: a session of its own on every station topic, counting the distinct readings.
struct Witness : IngestLinkListener {
  std::set<std::string> readings;
  void OnMessage(std::string_view topic, std::string_view payload, int, bool) override {
    if (topic.ends_with("/reading")) readings.insert(std::string(topic) + " " + std::string(payload));
  }
  void OnOversized(std::string_view, std::size_t, std::size_t) override {}
};

struct Acks : MqttConnectionListener {
  int published = 0;
  void OnPublished(int) override { ++published; }
};

class IngestKillTest : public PgStoreTest {
 protected:
  void SetUp() override {
    PgStoreTest::SetUp();
    if (IsSkipped()) return;
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
    std::string error;
    ASSERT_TRUE(broker_.Start(error)) << error;
  }

  std::unique_ptr<test::ChildProcess> StartIngest(int run) {
    const std::vector<std::string> argv{INGEST_PROCESS_PATH, std::to_string(broker_.port()), "ingest-kill",
                                        dir_.File("ingest.spool"), "500", ConnInfo()};
    return std::make_unique<test::ChildProcess>(argv, dir_.File("ingest" + std::to_string(run) + ".out"),
                                                dir_.File("ingest" + std::to_string(run) + ".err"));
  }
  std::string Err(int run) const { return test::ReadFileBytes(dir_.File("ingest" + std::to_string(run) + ".err")); }
  bool WaitErr(int run, const std::string& text) {
    return test::WaitUntil([&] { return Err(run).find(text) != std::string::npos; }, kWaitMs, 20);
  }
  int Stored() { return std::stoi("0" + Query("SELECT count(*) FROM velmora.readings")); }

  // Publishes the readings at QoS 1, each acknowledged by the broker.
  void Publish() {
    Acks acks;
    MqttConnection publisher(acks);
    ASSERT_TRUE(publisher.Open(Login(broker_.port(), "test-publisher"), true, nullptr, 60, 100));
    ASSERT_TRUE(Drive(
        publisher, [&] { return publisher.state() == MqttConnection::State::Connected; }, 10000));
    for (int i = 0; i < kReadings; ++i) {
      const std::string payload = R"({"t":")" + FormatUtcIsoMs(kT0 + 10 * (i / 8)) +
                                  R"(","status":"Ok","model":"QX-5C-R1","current":[1.5]})";
      int mid = 0;
      ASSERT_TRUE(publisher.Publish("velmora/line3/M" + std::to_string(i % 8) + "/reading", payload, 1, false, mid));
      Drive(
          publisher, [&] { return mid - acks.published < 100; }, 10000);
    }
    ASSERT_TRUE(Drive(
        publisher, [&] { return acks.published == kReadings; }, 120000));
    publisher.Disconnect(1000);
  }

  test::TempDir dir_;
  test::MosquittoBroker broker_;
};

TEST_F(IngestKillTest, RepeatedKillsWhileABacklogDrainsLoseNothing) {
  // The ingest's session and the witness's exist before the readings come.
  auto ingest = StartIngest(0);
  ASSERT_TRUE(WaitErr(0, "订阅 velmora/#") && WaitErr(0, "已连接到 PostgreSQL")) << Err(0);
  ASSERT_EQ(ingest->Signal(SIGTERM, 20000), 0);
  Witness witness;
  const BrokerLogin witnessLogin = Login(broker_.port(), "witness");
  {
    MqttSubscriber link(witness);
    ASSERT_TRUE(link.Open(witnessLogin, false, 60));
    ASSERT_TRUE(Drive(
        link, [&] { return link.state() == MqttConnection::State::Connected; }, 10000));
    ASSERT_TRUE(link.Subscribe("velmora/#", 1));
    Drive(
        link, [] { return false; }, 200);
    link.Disconnect(1000);
  }
  Publish();

  // Killed three times while the backlog drains, once with PostgreSQL refusing every write (the
  // batches then go to the spool).
  int run = 1;
  for (int kill = 0; kill < 3; ++kill, ++run) {
    const int before = Stored();
    if (kill == 1) Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
    ingest = StartIngest(run);
    if (kill == 1) {
      ASSERT_TRUE(WaitErr(run, "消息暂存到本地缓存")) << Err(run);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      ASSERT_TRUE(test::WaitUntil([&] { return Stored() >= before + 1500; }, kWaitMs, 5)) << Err(run);
    }
    ASSERT_EQ(ingest->Signal(SIGKILL, 10000) & 0x7f, SIGKILL);
    if (kill == 1) Query("ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all");
    EXPECT_LT(Stored(), kReadings) << "the backlog was drained before the kill";
  }
  ingest = StartIngest(run);
  EXPECT_TRUE(test::WaitUntil([&] { return Stored() >= kReadings; }, 120000, 50)) << Stored() << "\n" << Err(run);
  ASSERT_EQ(ingest->Signal(SIGTERM, 20000), 0);

  {
    MqttSubscriber link(witness);
    ASSERT_TRUE(link.Open(witnessLogin, false, 60));
    EXPECT_TRUE(Drive(
        link,
        [&] {
          link.Acknowledge(link.Delivered());
          return witness.readings.size() >= static_cast<std::size_t>(kReadings);
        },
        60000));
    link.Disconnect(1000);
  }
  EXPECT_EQ(witness.readings.size(), static_cast<std::size_t>(kReadings));
  EXPECT_EQ(Query("SELECT count(*) || ' ' || count(DISTINCT (device, t)) FROM velmora.readings"),
            std::to_string(kReadings) + " " + std::to_string(kReadings));
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
}

}  // namespace
}  // namespace velmora::ingest
