// The whole ingest loop against a real PostgreSQL server and a real Mosquitto broker, both
// started by the test in temporary folders, fed by the station's own publisher.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_test.h"
#include "ingest_runner.h"
#include "model/channel_rules.h"
#include "mqtt_packet.h"
#include "publish/publisher.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_environment.h"
#include "support/temp_dir.h"

namespace velmora::ingest {
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PostgresEnvironment);
// A reference to the environment's pointer, not a copy, so it always names the current shared
// server; the CatchesUp test stops and restarts that server through it, and PgStoreTest::SetUp
// skips every test while it is null.
test::PostgresServer*& server = test::PostgresEnvironment::server;

// The ingest loop between a broker and the database, fed by the station's own publisher.
class IngestLoopTest : public PgStoreTest {
 protected:
  // The base SetUp runs first and creates this test's own database or skips. GTEST_SKIP only
  // leaves the function it is in, so IsSkipped() must be checked before the broker is started.
  void SetUp() override {
    PgStoreTest::SetUp();
    if (IsSkipped()) return;
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
    std::string error;
    ASSERT_TRUE(broker_.Start(error)) << error;
  }

  // Only the broker address, the client id and the database connection are set here; the spool,
  // batch size, share group and timeouts keep IngestOptions' defaults unless a test changes them.
  IngestOptions Options(const std::string& clientId) const {
    IngestOptions options;
    options.broker.host = "127.0.0.1";
    options.broker.port = broker_.port();
    options.broker.clientId = clientId;
    options.conninfo = ConnInfo();
    return options;
  }

  // An ingest loop on its own thread until stopped.
  struct RunningIngest {
    // Members are built in declaration order (stop, runner, thread), so the thread starts only
    // once the runner and the flag exist. The log callback runs on the runner's thread, so it
    // appends under logLock while the test reads the log through Log().
    RunningIngest(IngestOptions options, std::vector<std::string>& log, std::mutex& logLock)
        : runner(std::move(options),
                 [&log, &logLock](const std::string& line) {
                   std::lock_guard<std::mutex> lock(logLock);
                   log.push_back(line);
                 }),
          thread([this] { runner.Run(stop); }) {}
    // Stopping here joins the thread before the members are destroyed; a std::thread destroyed
    // while joinable would end the program. It also means ingest.reset() waits for the loop to
    // end.
    ~RunningIngest() { Stop(); }
    // Ends the loop; its totals may be read afterwards.
    void Stop() {
      // Run watches this flag; join makes the runner's totals and log final before a test reads
      // them.
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
    std::atomic<bool> stop{false};
    IngestRunner runner;
    std::thread thread;
  };

  // Each id becomes a device of model 11 with its channel names filled in, all under station
  // "line3" on the test broker. A failed Start is only an EXPECT, so the publisher is returned
  // even then and the test goes on.
  std::unique_ptr<Publisher> StartPublisher(const std::vector<std::string>& ids = {"M1"}) {
    std::vector<DeviceConfig> devices;
    for (const std::string& id : ids) {
      DeviceConfig device;
      device.Id = id;
      device.Model = 11;
      InitChannelNames(device);
      devices.push_back(device);
    }
    MqttSettings mqtt;
    mqtt.host = "127.0.0.1";
    mqtt.port = broker_.port();
    mqtt.station = "line3";
    auto publisher = std::make_unique<Publisher>(mqtt, dir_.File("Velmora.ini"), devices, PublisherHooks());
    std::string message;
    EXPECT_TRUE(publisher->Start(message)) << message;
    return publisher;
  }

  // Four channels with voltage; only current[0] varies. kT0 is a whole second, so t = kT0 + 30
  // gives a current of 30 / 100 = 0.30. Callers step t by 10 ms, which gives every reading its own
  // time.
  static std::unique_ptr<DeviceStatus> Reading(std::int64_t t, const std::string& device = "M1") {
    auto s = std::make_unique<DeviceStatus>();
    s->deviceId = device;
    s->timeMs = t;
    s->channelCount = 4;
    s->hasVoltage = 1;
    s->current[0] = static_cast<double>(t % 1000) / 100.0;
    return s;
  }

  // "<rows> <distinct times> <whether the first reading is there>".
  std::string ReadingStats() const {
    // min(t) is compared with kT0 turned from milliseconds into seconds. On an empty table min is
    // null and coalesce makes it false, so an empty table reads "0 0 false".
    return Query("SELECT count(*) || ' ' || count(DISTINCT t) || ' ' || coalesce(min(t) = to_timestamp(" +
                 std::to_string(kT0) + " / 1000.0), false) FROM velmora.readings");
  }

  // Posts n readings after those already posted, pausing now and then so that the publisher's
  // queue keeps up.
  void Post(Publisher& publisher, int n, int& posted) {
    // posted carries on between calls, so after 200 readings the next starts at kT0 + 2000. The
    // pause comes after every fiftieth reading (i = 49, 99, ...).
    for (int i = 0; i < n; ++i, ++posted) {
      publisher.PostDeviceUpdate(Reading(kT0 + 10 * posted));
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
  // Polls the log with WaitUntil until the text shows up or kWaitMs (30 s) passes.
  bool WaitLogged(const std::string& text) {
    return test::WaitUntil([&] { return Logged(text); }, kWaitMs);
  }

  // The runner threads append to log_ while the test reads it, so the lines are copied under the
  // lock.
  std::string Log() {
    std::lock_guard<std::mutex> lock(logLock_);
    std::string all;
    for (const std::string& line : log_) all += line + "\n";
    return all;
  }

  test::TempDir dir_;
  test::MosquittoBroker broker_;
  std::vector<std::string> log_;
  std::mutex logLock_;
};

// The ingest starts first and the test waits until it has subscribed, so no reading is published
// before anyone receives it.
TEST_F(IngestLoopTest, CatchesUpAfterPostgresWasDown) {
  auto ingest = std::make_unique<RunningIngest>(Options("ingest-a"), log_, logLock_);
  ASSERT_TRUE(test::WaitUntil([&] { return Log().find("订阅 velmora/#") != std::string::npos; }, kWaitMs))
      << Log();
  auto publisher = StartPublisher();
  constexpr int kCount = 600;
  int posted = 0;
  const auto post = [&](int n) {
    for (int i = 0; i < n; ++i, ++posted) {
      publisher->PostDeviceUpdate(Reading(kT0 + 10 * posted));
      // Unlike Post, this pause comes before each fifty (i = 0, 50, ...).
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  post(200);
  // The 200 readings posted next arrive while the database is down; they must still all be in the
  // table after the restart.
  server->Stop();
  post(200);  // published while the database is down
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string error;
  ASSERT_TRUE(server->Start(error)) << error;
  post(kCount - 400);
  // 600 rows, 600 distinct times and the first reading present: "600 600 true".
  const std::string expected = std::to_string(kCount) + " " + std::to_string(kCount) + " true";
  EXPECT_TRUE(test::WaitUntil([&] { return ReadingStats() == expected; }, kWaitMs)) << ReadingStats() << "\n"
                                                                                    << Log();
  // Resetting joins the loop, so the log is complete before it is searched.
  ingest.reset();
  EXPECT_NE(Log().find("PostgreSQL 连接中断"), std::string::npos) << Log();
}

TEST_F(IngestLoopTest, MessagesWaitInTheSpoolWhilePostgresRefusesEveryWrite) {
  IngestOptions options = Options("ingest-a");
  // With a spool path set, batches the database refuses are kept on disk instead of being held
  // back.
  options.spoolPath = dir_.File("ingest.spool");
  auto ingest = std::make_unique<RunningIngest>(options, log_, logLock_);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const std::string log = Log();
        return log.find("订阅 velmora/#") != std::string::npos &&
               log.find("已连接到 PostgreSQL") != std::string::npos;
      },
      kWaitMs))
      << Log();
  auto publisher = StartPublisher();
  int posted = 0;
  const auto post = [&](int n) {
    for (int i = 0; i < n; ++i, ++posted) publisher->PostDeviceUpdate(Reading(kT0 + 10 * posted));
  };
  post(100);
  ASSERT_TRUE(test::WaitUntil([&] { return ReadingStats() == "100 100 true"; }, kWaitMs)) << ReadingStats();

  // NOT VALID leaves the 100 rows already stored unchecked, while CHECK (false) makes every later
  // insert fail.
  Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  post(300);
  // spooled is what the spool holds now: it reaches 300 here and falls back to 0 once the spool
  // has drained.
  ASSERT_TRUE(test::WaitUntil([&] { return ingest->runner.Totals().spooled == 300; }, kWaitMs))
      << ingest->runner.Totals().spooled << "\n"
      << Log();
  EXPECT_EQ(ReadingStats(), "100 100 true");
  EXPECT_NE(Log().find("PostgreSQL 拒绝写入"), std::string::npos) << Log();
  // New messages join the spool's end while it holds any.
  Query("ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all");
  // These 100 are posted after the constraint is gone, yet the total must come to 100 + 300 + 100
  // = 500 with no time missing.
  post(100);
  EXPECT_TRUE(test::WaitUntil([&] { return ReadingStats() == "500 500 true"; }, kWaitMs))
      << ReadingStats() << "\n"
      << Log();
  EXPECT_TRUE(test::WaitUntil([&] { return ingest->runner.Totals().spooled == 0; }, kWaitMs));
  ingest->Stop();
  const IngestTotals totals = ingest->runner.Totals();
  EXPECT_EQ(totals.readings, 500);
  EXPECT_EQ(totals.rejected + totals.lost, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
}

// Both runners subscribe to $share/writers/velmora/#, so the broker hands each message to only one
// of them; the wait counts the two subscription lines.
TEST_F(IngestLoopTest, TwoIngestsSharingTheStreamWriteEachReadingOnce) {
  IngestOptions a = Options("ingest-a");
  a.shareGroup = "writers";
  IngestOptions b = Options("ingest-b");
  b.shareGroup = "writers";
  auto first = std::make_unique<RunningIngest>(a, log_, logLock_);
  auto second = std::make_unique<RunningIngest>(b, log_, logLock_);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(logLock_);
        int subscribed = 0;
        for (const std::string& line : log_)
          subscribed += line.find("订阅 $share/writers/velmora/#") != std::string::npos;
        return subscribed == 2;
      },
      kWaitMs));
  auto publisher = StartPublisher();
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) publisher->PostDeviceUpdate(Reading(kT0 + 10 * i));
  const std::string expected = std::to_string(kCount) + " " + std::to_string(kCount) + " true";
  EXPECT_TRUE(test::WaitUntil([&] { return ReadingStats() == expected; }, kWaitMs)) << ReadingStats() << "\n"
                                                                                    << Log();
  // Each took its share of the messages.
  first->Stop();
  second->Stop();
  EXPECT_GT(first->runner.Totals().readings, 0);
  EXPECT_GT(second->runner.Totals().readings, 0);
  // The two totals adding up to exactly 500 shows that no reading was written by both runners.
  EXPECT_EQ(first->runner.Totals().readings + second->runner.Totals().readings, kCount);
}


// A full spool takes nothing more and drops nothing: the ingest stops reading, the broker keeps
// the rest, and every reading arrives once PostgreSQL takes them again.
TEST_F(IngestLoopTest, AFullSpoolTakesNothingMoreAndLosesNothing) {
  // Capacity 100 with batches of 50 lets the spool fill after a few refused batches.
  IngestOptions options = Options("ingest-a");
  options.spoolPath = dir_.File("ingest.spool");
  options.spoolCapacity = 100;
  options.batchRows = 50;
  auto ingest = std::make_unique<RunningIngest>(options, log_, logLock_);
  ASSERT_TRUE(WaitLogged("订阅 velmora/#") && WaitLogged("已连接到 PostgreSQL")) << Log();
  // The constraint is added before the publisher starts, so no reading is ever written while it
  // stands.
  Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  auto publisher = StartPublisher();
  int posted = 0;
  Post(*publisher, 1000, posted);
  ASSERT_TRUE(WaitLogged("本地缓存已满")) << Log();
  // Gives the loop time to take any last read into the spool before the totals are sampled.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const IngestTotals full = ingest->runner.Totals();
  EXPECT_GE(full.spooled, 100);
  // At most one batch (and what one read brings) beyond the capacity; the rest stays at the broker.
  EXPECT_LT(full.spooled, 1000) << "the spool took what it had no room for";
  EXPECT_EQ(ReadingStats(), "0 0 false");

  Query("ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all");
  EXPECT_TRUE(test::WaitUntil([&] { return ReadingStats() == "1000 1000 true"; }, kWaitMs)) << ReadingStats()
                                                                                            << "\n"
                                                                                            << Log();
  EXPECT_TRUE(test::WaitUntil([&] { return ingest->runner.Totals().spooled == 0; }, kWaitMs));
  ingest->Stop();
  const IngestTotals totals = ingest->runner.Totals();
  EXPECT_EQ(totals.lost + totals.rejected, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
}

// A trigger refusing one device's rows holds nobody else's: the other device's readings are
// written, the refused ones go to velmora.rejected, nothing waits in the spool.
TEST_F(IngestLoopTest, OneRefusedDeviceDoesNotHoldTheOthers) {
  IngestOptions options = Options("ingest-a");
  options.spoolPath = dir_.File("ingest.spool");
  auto ingest = std::make_unique<RunningIngest>(options, log_, logLock_);
  ASSERT_TRUE(WaitLogged("订阅 velmora/#") && WaitLogged("已连接到 PostgreSQL")) << Log();
  // The trigger raises only for rows whose device is M2, so each of M2's rows fails on its own
  // while M1's rows are inserted.
  Query(
      "CREATE FUNCTION refuse_m2() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.device = 'M2' THEN RAISE EXCEPTION 'M2 is retired'; END IF; RETURN NEW; END $$");
  Query("CREATE TRIGGER refuse_m2 BEFORE INSERT ON velmora.readings FOR EACH ROW EXECUTE FUNCTION refuse_m2()");
  auto publisher = StartPublisher({"M1", "M2"});
  // Even i go to M1 and odd i to M2, so 150 readings each.
  for (int i = 0; i < 300; ++i) {
    publisher->PostDeviceUpdate(Reading(kT0 + 10 * i, i % 2 == 0 ? "M1" : "M2"));
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(test::WaitUntil(
      [&] { return Query("SELECT count(*) FROM velmora.rejected WHERE reason LIKE '%M2 is retired%'") == "150"; },
      kWaitMs))
      << Log();
  // Only M1's 150 rows reach the table; string_agg over distinct devices gives "M1 150".
  EXPECT_EQ(Query("SELECT string_agg(DISTINCT device, ',') || ' ' || count(*) FROM velmora.readings"), "M1 150");
  ingest->Stop();
  const IngestTotals totals = ingest->runner.Totals();
  EXPECT_EQ(totals.readings, 150);
  EXPECT_EQ(totals.rejected, 150);
  EXPECT_EQ(totals.spooled, 0);
}

// A held lock: the silence is logged, a stop ends within its grace time while the lock is still
// held, and nothing received is lost (the next run writes everything).
TEST_F(IngestLoopTest, AStopUnderAHeldLockEndsInTimeAndLosesNothing) {
  IngestOptions options = Options("ingest-a");
  options.spoolPath = dir_.File("ingest.spool");
  // A one-second silence threshold makes the silence line appear soon, and a one-second grace
  // bounds how long Stop may take.
  options.stopGraceMs = 1000;
  options.silenceLogMs = 1000;
  auto ingest = std::make_unique<RunningIngest>(options, log_, logLock_);
  ASSERT_TRUE(WaitLogged("订阅 velmora/#") && WaitLogged("已连接到 PostgreSQL")) << Log();

  // A separate libpq session takes an ACCESS EXCLUSIVE lock inside an open transaction, so every
  // insert from the ingest blocks until that transaction ends.
  PGconn* holder = PQconnectdb(ConnInfo().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE velmora.readings IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);
  // Should the stop wait for the lock, the lock is let go after a minute and the test fails
  // instead of hanging.
  std::atomic<bool> stopped{false};
  std::atomic<bool> letGo{false};
  // Sets letGo only if the stop has not been reported within 60 s.
  std::thread watchdog([&] {
    if (!test::WaitUntil([&] { return stopped.load(); }, 60000, 50)) letGo.store(true);
  });

  auto publisher = StartPublisher();
  int posted = 0;
  Post(*publisher, 200, posted);
  EXPECT_TRUE(WaitLogged("PostgreSQL 已 1 秒没有应答")) << Log();
  ingest->Stop();
  stopped.store(true);
  watchdog.join();
  EXPECT_FALSE(letGo.load()) << "the stop waited for the lock";
  // The holder's transaction is still open, so Stop returned while the lock was still held.
  EXPECT_EQ(PQtransactionStatus(holder), PQTRANS_INTRANS);
  PQclear(PQexec(holder, "COMMIT"));
  PQfinish(holder);

  // Same client id and spool path as the stopped run; all 200 readings must reach the table now
  // that the lock is gone.
  auto again = std::make_unique<RunningIngest>(options, log_, logLock_);
  EXPECT_TRUE(test::WaitUntil([&] { return ReadingStats() == "200 200 true"; }, kWaitMs)) << ReadingStats() << "\n"
                                                                                          << Log();
  again->Stop();
  EXPECT_EQ(ingest->runner.Totals().lost + again->runner.Totals().lost, 0);
}

// A broker that accepts the connection and then breaks the protocol is retried later each time:
// the accepted connection does not count as a good one.
TEST_F(IngestLoopTest, ABrokerBreakingTheProtocolAfterAcceptingIsRetriedLaterEachTime) {
  // A fake broker on a loopback port the kernel picks (sin_port is zero), read back with
  // getsockname.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<bool> done{false};
  // Each connection: CONNACK, then a PUBLISH with packet id 0.
  std::thread broker([&] {
    while (!done.load()) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int peer = ::accept(listener, nullptr, nullptr);
      char connect[512];
      if (::recv(peer, connect, sizeof connect, 0) > 0) {
        std::string answer;
        // A CONNACK with a two-byte zero body accepts the connection, then a QoS 1 PUBLISH with
        // packet id 0 breaks the protocol; the connection is then closed.
        mqtt::PutPacket(answer, mqtt::PacketType::Connack, 0, std::string(2, '\0'));
        mqtt::PutPublish(answer, "velmora/line3/M1/reading", "{}", 1, 0);
        ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(peer);
    }
  });
  IngestOptions options = Options("ingest-a");
  options.broker.port = ntohs(address.sin_port);
  auto ingest = std::make_unique<RunningIngest>(options, log_, logLock_);
  // Waits for the line announcing a retry two seconds later.
  EXPECT_TRUE(test::WaitUntil([&] { return Logged("协议错误：PUBLISH 的报文标识为 0；2 秒后重试"); }, kWaitMs))
      << Log();
  // The ingest is stopped before the fake broker's thread, so its reconnects have somewhere to go
  // until it ends.
  ingest->Stop();
  done.store(true);
  broker.join();
  ::close(listener);
  // The earlier line with a one-second retry shows the delay grew from 1 s to 2 s: the accepted
  // connection did not reset it.
  EXPECT_NE(Log().find("协议错误：PUBLISH 的报文标识为 0；1 秒后重试"), std::string::npos) << Log();
}

}  // namespace
}  // namespace velmora::ingest
