// The ingest's PostgreSQL side and the whole ingest loop against a real PostgreSQL server and a
// real Mosquitto broker, both started by the test in temporary folders.

#include "pg_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch_write.h"
#include "ingest_runner.h"
#include "model/channel_rules.h"
#include "publish/iso_time.h"
#include "publish/publisher.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_environment.h"
#include "support/temp_dir.h"

namespace velmora::ingest {
namespace {

constexpr int kWaitMs = 30000;
constexpr std::int64_t kT0 = 1741941000000;

// One PostgreSQL server for the whole program; each test has a database of its own.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PostgresEnvironment);
test::PostgresServer*& server = test::PostgresEnvironment::server;

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server == nullptr) GTEST_SKIP() << "PostgreSQL is not installed";
    static int counter = 0;
    database_ = "ingest_" + std::to_string(++counter);
    std::string error;
    server->Query("CREATE DATABASE " + database_, &error);
    ASSERT_TRUE(error.empty()) << error;
  }

  std::string ConnInfo() const { return server->ConnInfo(database_); }
  std::string Query(const std::string& sql) const {
    std::string error;
    const std::string out = server->Query(sql, &error, database_);
    EXPECT_TRUE(error.empty()) << sql << ": " << error;
    return out;
  }

  std::string database_;
};

IngestBatch SampleBatch() {
  IngestBatch b;
  b.readings.push_back(
      {"line3", "DEV1", kT0, "Ok", "QX-4CV-R1", {1.5, 2.25}, std::vector<double>{230, 231.5}});
  b.readings.push_back({"line3", "DEV1", kT0 + 100, "ReadFailed", "QX-4CV-R1", {}, std::vector<double>{}});
  b.readings.push_back({"line3", "DEV2", kT0, "Ok", "QX-5C-R1", {0.1}, std::nullopt});
  b.readings.push_back(b.readings[0]);  // delivered twice
  b.readings.push_back({"tab\there", "back\\slash", kT0, "Ok", "QX-5C-R1", {3}, std::nullopt});
  b.states.push_back({"line3", "DEV1", kT0, true, ""});
  b.states.push_back({"line3", "DEV2", kT0 + 600, false, "响应超时\n第二行"});
  AlarmRow raised;
  raised.station = "line3";
  raised.device = "DEV1";
  raised.timeMs = kT0 + 200;
  raised.event = "raised";
  raised.channel = 1;
  raised.channelName = "B";
  raised.quantity = "current";
  raised.side = "high";
  raised.value = 6.5;
  raised.limit = 5;
  AlarmRow ack;
  ack.station = "line3";
  ack.device = "DEV1";
  ack.timeMs = kT0 + 900;
  ack.event = "acknowledged";
  ack.channel = -1;
  ack.raisedMs = kT0;
  ack.by = "值班员";
  ack.message = "通讯中断";
  b.alarms = {raised, ack};
  b.deviceLists.push_back({"line3", kT0, R"([{"id":"DEV1"}])"});
  b.statuses.push_back({"line3", "online"});
  return b;
}

TEST_F(PgStoreTest, MakesItsSchemaOnFirstUse) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  EXPECT_EQ(
      Query(
          "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'velmora'"),
      "alarm_events,device_lists,device_states,readings,rejected,stations");
  const bool offered = !Query("SELECT 1 FROM pg_available_extensions WHERE name = 'timescaledb'").empty();
  EXPECT_EQ(store.UsesTimescale(), offered);
  if (!offered) {
    // Plain tables: time-range reads go through an index on the time.
    EXPECT_EQ(Query("SELECT indexdef LIKE '%(t)' FROM pg_indexes WHERE indexname = 'readings_t'"), "t");
    EXPECT_EQ(Query("SELECT indexdef LIKE '%(t)' FROM pg_indexes WHERE indexname = 'alarm_events_t'"), "t");
  }
  // A second connection finds the schema in place.
  PgStore again;
  ASSERT_TRUE(again.Connect(ConnInfo(), StoreOptions(), message)) << message;
}

TEST_F(PgStoreTest, SeveralIngestsMakingTheSchemaAtOnceDoNotCollide) {
  constexpr int kStores = 4;
  std::vector<std::thread> threads;
  std::atomic<int> connected{0};
  for (int i = 0; i < kStores; ++i) {
    threads.emplace_back([&] {
      PgStore store;
      std::string message;
      if (store.Connect(ConnInfo(), StoreOptions(), message)) ++connected;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(connected.load(), kStores);
}

TEST_F(PgStoreTest, WritesEveryKindOfRowAndNeverDoublesOne) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  WriteCounts counts;
  ASSERT_TRUE(store.Write(SampleBatch(), counts, message)) << message;
  EXPECT_EQ(counts.readings, 4);
  EXPECT_EQ(counts.states, 2);
  EXPECT_EQ(counts.alarms, 2);
  EXPECT_EQ(counts.deviceLists, 1);

  EXPECT_EQ(
      Query(
          "SELECT station, device, to_char(t AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'), status, model,"
          " current, coalesce(voltage::text, 'null') FROM velmora.readings ORDER BY station, device, t"),
      "line3|DEV1|2025-03-14 08:30:00.000|Ok|QX-4CV-R1|{1.5,2.25}|{230,231.5}\n"
      "line3|DEV1|2025-03-14 08:30:00.100|ReadFailed|QX-4CV-R1|{}|{}\n"
      "line3|DEV2|2025-03-14 08:30:00.000|Ok|QX-5C-R1|{0.1}|null\n"
      "tab\there|back\\slash|2025-03-14 08:30:00.000|Ok|QX-5C-R1|{3}|null");
  EXPECT_EQ(Query("SELECT device, online, message FROM velmora.device_states ORDER BY t"),
            "DEV1|t|\nDEV2|f|响应超时\n第二行");
  EXPECT_EQ(
      Query(
          "SELECT event, channel, quantity, side, coalesce(value::text, '-'), coalesce(\"limit\"::text, '-'),"
          " coalesce(raised::text, '-') <> '-', acknowledged_by, message FROM velmora.alarm_events ORDER BY "
          "t"),
      "raised|1|current|high|6.5|5|f||\nacknowledged|-1|||-|-|t|值班员|通讯中断");
  EXPECT_EQ(Query("SELECT devices->0->>'id' FROM velmora.device_lists"), "DEV1");
  EXPECT_EQ(Query("SELECT station, status FROM velmora.stations"), "line3|online");

  // The same messages again (a redelivery after a lost acknowledgement) add nothing.
  IngestBatch again = SampleBatch();
  again.statuses = {{"line3", "offline"}};
  ASSERT_TRUE(store.Write(again, counts, message)) << message;
  EXPECT_EQ(counts.readings + counts.states + counts.alarms + counts.deviceLists, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "4");
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.alarm_events"), "2");
  EXPECT_EQ(Query("SELECT status FROM velmora.stations"), "offline");
}

TEST_F(PgStoreTest, AServerRestartBreaksTheConnectionAndTheBatchCanBeWrittenAfterwards) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  server->Stop();
  WriteCounts counts;
  EXPECT_FALSE(store.Write(SampleBatch(), counts, message));
  EXPECT_FALSE(store.Connected());
  EXPECT_FALSE(store.Connect(ConnInfo(), StoreOptions(), message));
  EXPECT_NE(message.find("无法连接到 PostgreSQL"), std::string::npos) << message;
  std::string error;
  ASSERT_TRUE(server->Start(error)) << error;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  ASSERT_TRUE(store.Write(SampleBatch(), counts, message)) << message;
  EXPECT_EQ(counts.readings, 4);
}

std::string ReadingMessage(std::int64_t t, const std::string& current = "1.5") {
  return R"({"t":")" + FormatUtcIsoMs(t) + R"(","status":"Ok","model":"QX-5C-R1","current":[)" + current +
         "]}";
}

TEST_F(PgStoreTest, RefusedMessagesGoToTheDeadLetterTableAndTheRestOfTheBatchIsWritten) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  // A column narrowed by the plant: a longer model name is a value the server refuses.
  Query("ALTER TABLE velmora.readings ALTER COLUMN model TYPE varchar(8)");
  IngestBatch batch;
  std::string reason;
  for (int i = 0; i < 36; ++i) {
    if (i == 5)
      AddSourceMessage("velmora/line3/DEV1/reading", ReadingMessage(kT0 + i, "1e300"), batch, reason);
    if (i == 17) {
      std::string longer = ReadingMessage(kT0 + i);
      longer.replace(longer.find("QX-5C-R1"), 8, "QX-5C-R1-LONG");
      AddSourceMessage("velmora/line3/BAD/reading", longer, batch, reason);
    }
    if (i == 30) {
      AddSourceMessage("velmora/line3/DEV1/reading",
                       R"({"t":"0000-06-01T00:00:00Z","status":"Ok","model":"m","current":[1]})", batch,
                       reason);
      AddSourceMessage("velmora/line3/DEV1/state",
                       R"({"t":"2025-03-14T08:30:00Z","online":true,"message":"a\u0000"})", batch, reason);
    }
    ASSERT_TRUE(AddSourceMessage("velmora/line" + std::to_string(i % 3) + "/DEV1/reading",
                                 ReadingMessage(kT0 + i), batch, reason));
  }
  ASSERT_EQ(batch.sources.size(), 40u);
  WriteCounts counts;
  ASSERT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::Written) << message;
  EXPECT_EQ(counts.readings, 36);
  EXPECT_EQ(counts.rejected, 4);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "36");
  EXPECT_EQ(
      Query(
          "SELECT topic || ' ' || (reason LIKE '%too long%') FROM velmora.rejected WHERE topic LIKE '%BAD%'"),
      "velmora/line3/BAD/reading true");
  // The payload is kept as it came, byte for byte.
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected WHERE payload = convert_to('" +
                  ReadingMessage(kT0 + 5, "1e300") + "', 'UTF8') AND reason LIKE '%range of a real%'"),
            "1");
  EXPECT_EQ(
      Query("SELECT count(*) FROM velmora.rejected WHERE reason LIKE '%year 1%' OR reason LIKE '%NUL%'"), "2")
      << Query("SELECT topic, reason FROM velmora.rejected");

  // A redelivery of the same batch adds no reading.
  ASSERT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::Written) << message;
  EXPECT_EQ(counts.readings, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "36");
}

TEST_F(PgStoreTest, ColumnsChangedByThePlantStillTakeTheReadings) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  // Wider types than the ingest's own, and a new connection whose staging table has them too:
  // the readings must still go in, with the same values.
  Query(
      "ALTER TABLE velmora.readings ALTER COLUMN current TYPE double precision[],"
      " ALTER COLUMN status TYPE varchar(20)");
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  WriteCounts counts;
  ASSERT_TRUE(store.Write(SampleBatch(), counts, message)) << message;
  EXPECT_EQ(counts.readings, 4);
  EXPECT_EQ(Query("SELECT status, current::real[] FROM velmora.readings ORDER BY station, device, t"),
            "Ok|{1.5,2.25}\nReadFailed|{}\nOk|{0.1}\nOk|{3}");
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
  // Later batches, through the staging table too (a reading already stored), keep going in.
  IngestBatch again = SampleBatch();
  again.readings.push_back({"line3", "DEV3", kT0, "Ok", "QX-5C-R1", {7}, std::nullopt});
  ASSERT_TRUE(store.Write(again, counts, message)) << message;
  EXPECT_EQ(counts.readings, 1);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "5");
}

TEST_F(PgStoreTest, ADatabaseRefusingEveryWriteIsToldApartFromARefusedRow) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  IngestBatch batch;
  std::string reason;
  for (int i = 0; i < 10; ++i)
    AddSourceMessage("velmora/line3/DEV1/reading", ReadingMessage(kT0 + i), batch, reason);
  WriteCounts counts;
  EXPECT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::RefusedAll);
  EXPECT_NE(message.find("refuse_all"), std::string::npos) << message;
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
  Query("ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all");
  EXPECT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::Written) << message;
  EXPECT_EQ(counts.readings, 10);
}

// The ingest loop between a broker and the database, fed by the station's own publisher.
class IngestLoopTest : public PgStoreTest {
 protected:
  void SetUp() override {
    PgStoreTest::SetUp();
    if (IsSkipped()) return;
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
    std::string error;
    ASSERT_TRUE(broker_.Start(error)) << error;
  }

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
    RunningIngest(IngestOptions options, std::vector<std::string>& log, std::mutex& logLock)
        : runner(std::move(options),
                 [&log, &logLock](const std::string& line) {
                   std::lock_guard<std::mutex> lock(logLock);
                   log.push_back(line);
                 }),
          thread([this] { runner.Run(stop); }) {}
    ~RunningIngest() { Stop(); }
    // Ends the loop; its totals may be read afterwards.
    void Stop() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
    std::atomic<bool> stop{false};
    IngestRunner runner;
    std::thread thread;
  };

  std::unique_ptr<Publisher> StartPublisher() {
    DeviceConfig device;
    device.Id = "M1";
    device.Model = 11;
    InitChannelNames(device);
    MqttSettings mqtt;
    mqtt.host = "127.0.0.1";
    mqtt.port = broker_.port();
    mqtt.station = "line3";
    auto publisher = std::make_unique<Publisher>(mqtt, dir_.File("Velmora.ini"),
                                                 std::vector<DeviceConfig>{device}, PublisherHooks());
    std::string message;
    EXPECT_TRUE(publisher->Start(message)) << message;
    return publisher;
  }

  static std::unique_ptr<DeviceStatus> Reading(std::int64_t t) {
    auto s = std::make_unique<DeviceStatus>();
    s->deviceId = "M1";
    s->timeMs = t;
    s->channelCount = 4;
    s->hasVoltage = 1;
    s->current[0] = static_cast<double>(t % 1000) / 100.0;
    return s;
  }

  // "<rows> <distinct times> <whether the first reading is there>".
  std::string ReadingStats() const {
    return Query("SELECT count(*) || ' ' || count(DISTINCT t) || ' ' || coalesce(min(t) = to_timestamp(" +
                 std::to_string(kT0) + " / 1000.0), false) FROM velmora.readings");
  }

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
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  post(200);
  server->Stop();
  post(200);  // published while the database is down
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string error;
  ASSERT_TRUE(server->Start(error)) << error;
  post(kCount - 400);
  const std::string expected = std::to_string(kCount) + " " + std::to_string(kCount) + " true";
  EXPECT_TRUE(test::WaitUntil([&] { return ReadingStats() == expected; }, kWaitMs)) << ReadingStats() << "\n"
                                                                                    << Log();
  ingest.reset();
  EXPECT_NE(Log().find("PostgreSQL 连接中断"), std::string::npos) << Log();
}

TEST_F(IngestLoopTest, MessagesWaitInTheSpoolWhilePostgresRefusesEveryWrite) {
  IngestOptions options = Options("ingest-a");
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

  Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  post(300);
  ASSERT_TRUE(test::WaitUntil([&] { return ingest->runner.Totals().spooled == 300; }, kWaitMs))
      << ingest->runner.Totals().spooled << "\n"
      << Log();
  EXPECT_EQ(ReadingStats(), "100 100 true");
  EXPECT_NE(Log().find("PostgreSQL 拒绝写入"), std::string::npos) << Log();
  // New messages join the spool's end while it holds any.
  Query("ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all");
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
  EXPECT_EQ(first->runner.Totals().readings + second->runner.Totals().readings, kCount);
}

}  // namespace
}  // namespace velmora::ingest
