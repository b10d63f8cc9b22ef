// The plant link end to end, with every part real and started here: the module simulator,
// `velmora-cli poll --publish` as the station, a Mosquitto broker, `velmora-cli ingest` and a
// PostgreSQL server. PostgreSQL must end up holding exactly the readings the station read,
// through an ingest restart and a broker outage; a station that dies leaves "offline" on its
// status topic; a refused login is reported while acquisition goes on.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/config_store.h"
#include "engine_fixtures.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_probe.h"
#include "support/postgres_environment.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 40000;

// One PostgreSQL server for the whole program; each test has a database of its own.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PostgresEnvironment);
test::PostgresServer*& server = test::PostgresEnvironment::server;

// One reading as the station printed it and as the database must hold it.
using Reading =
    std::tuple<std::string, long long, std::string, std::string>;  // device, time, status, currents

std::string Lines(const std::string& path) { return test::ReadFileBytes(path); }

class PlantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::MosquittoBroker::BrokerPath().empty()) GTEST_SKIP() << "mosquitto is not installed";
    if (server == nullptr) GTEST_SKIP() << "PostgreSQL is not installed";
    static int counter = 0;
    database_ = "plant_" + std::to_string(++counter);
    std::string error;
    server->Query("CREATE DATABASE " + database_, &error);
    ASSERT_TRUE(error.empty()) << error;
  }

  // Two gateways with two modules each, read every 100 ms, publishing to the broker.
  std::string WriteStation(const test::SimulatorProcess& sim, int brokerPort, const MqttSettings& extra = {},
                           bool recordEveryReading = false) {
    std::vector<DeviceConfig> devices = {
        test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, 0, 100),
        test::TcpDevice("DEV002", "127.0.0.1", sim.TcpPort(0), 2, 11, 100),
        test::TcpDevice("DEV003", "127.0.0.1", sim.TcpPort(1), 1, 2, 100),
        test::TcpDevice("DEV004", "127.0.0.1", sim.TcpPort(1), 2, 13, 100),
    };
    StationSettings settings;
    settings.mqtt = extra;
    settings.mqtt.enabled = true;
    settings.mqtt.host = "127.0.0.1";
    settings.mqtt.port = brokerPort;
    settings.mqtt.station = "line3";
    if (recordEveryReading) settings.history.recordIntervalMs = 0;
    const std::string config = dir_.File("Velmora.ini");
    EXPECT_TRUE(SaveConfiguration(config, devices, settings));
    return config;
  }

  static std::vector<std::string> SimulatorArgs() {
    return {"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1",  "--unit", "2:QX-4CV-R1",
            "--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-DIO", "--unit", "2:QX-3P-R1"};
  }

  std::unique_ptr<test::ChildProcess> StartStation(const std::string& config, bool record = false) {
    std::vector<std::string> argv{VELMORA_CLI_PATH, "poll", config, "--json", "--readings", "--publish"};
    if (record) argv.push_back("--record");
    return std::make_unique<test::ChildProcess>(argv, dir_.File("station.out"), dir_.File("station.err"));
  }

  // An ingest with its own client id and spool (in the test's folder; the same for every run of
  // that client id).
  std::unique_ptr<test::ChildProcess> StartIngest(int brokerPort, int run,
                                                  const std::string& clientId = "velmora-ingest",
                                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{VELMORA_CLI_PATH, "ingest",
                                  "--broker",       "127.0.0.1:" + std::to_string(brokerPort),
                                  "--topic",        "velmora/#",
                                  "--client-id",    clientId,
                                  "--spool",        dir_.File(clientId + ".spool"),
                                  "--db",           server->ConnInfo(database_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<test::ChildProcess>(argv, dir_.File("ingest" + std::to_string(run) + ".out"),
                                                dir_.File("ingest" + std::to_string(run) + ".err"));
  }

  bool WaitForText(const std::string& file, const std::string& text, int timeoutMs = kWaitMs) const {
    return test::WaitUntil([&] { return Lines(file).find(text) != std::string::npos; }, timeoutMs, 50);
  }

  // How often the text occurs in the file.
  static int Occurrences(const std::string& file, const std::string& text) {
    const std::string all = Lines(file);
    int count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
      ++count;
    return count;
  }

  // Every update the station printed, as (device, read time, status, currents).
  std::set<Reading> PrintedReadings() const {
    std::set<Reading> readings;
    std::istringstream in(Lines(dir_.File("station.out")));
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("type", "") != "update") continue;
      std::string currents = j["current"].dump();
      currents.front() = '{';
      currents.back() = '}';
      readings.emplace(j["id"].get<std::string>(), j["timeMs"].get<long long>(),
                       j["status"].get<std::string>(), currents);
    }
    return readings;
  }

  // The log lines the station printed.
  std::string LogLines() const {
    std::string out;
    std::istringstream in(Lines(dir_.File("station.out")));
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"type\":\"log\"") != std::string::npos) out += line + "\n";
    }
    return out;
  }

  std::string Query(const std::string& sql) const {
    std::string error;
    const std::string out = server->Query(sql, &error, database_);
    EXPECT_TRUE(error.empty()) << error;
    return out;
  }

  long long StoredCount() const {
    const std::string text = Query("SELECT count(*) FROM velmora.readings WHERE station = 'line3'");
    return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoll(text);
  }

  // Every stored reading, and whether some (device, time) is there twice.
  std::multiset<Reading> StoredReadings() const {
    std::multiset<Reading> readings;
    std::istringstream in(
        Query("SELECT device, (extract(epoch FROM t) * 1000)::bigint, status, current"
              " FROM velmora.readings WHERE station = 'line3'"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
      if (fields.size() == 4) readings.emplace(fields[0], std::stoll(fields[1]), fields[2], fields[3]);
    }
    return readings;
  }

  // Stops the station with SIGINT and checks that the database ends up with exactly its readings.
  // afterStop runs once the station has ended, before the comparison (a backfill, say).
  void StopStationAndCompare(test::ChildProcess& station, const test::MosquittoBroker& broker,
                             const std::function<void()>& afterStop = {}) {
    ASSERT_EQ(station.Signal(SIGINT, 20000), 0) << Lines(dir_.File("station.err"));
    if (afterStop) afterStop();
    const std::set<Reading> printed = PrintedReadings();
    ASSERT_GT(printed.size(), 50u);
    ASSERT_TRUE(test::WaitUntil([&] { return StoredCount() >= static_cast<long long>(printed.size()); },
                                kWaitMs, 200))
        << StoredCount() << " of " << printed.size() << "\n"
        << LogLines() << Lines(dir_.File("station.err")) << Lines(dir_.File("ingest1.err")) << broker.Log()
        << Lines(dir_.File("ingest2.err"));
    std::this_thread::sleep_for(500ms);  // anything beyond would show up now
    const std::multiset<Reading> stored = StoredReadings();
    EXPECT_EQ(stored.size(), printed.size());
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), printed.begin(), printed.end()))
        << "the database does not hold exactly the printed readings";
  }

  test::TempDir dir_;
  std::string database_;
};

TEST_F(PlantTest, EveryReadingReachesPostgresOnceAcrossAnIngestRestart) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  auto ingest = StartIngest(broker.port(), 1);
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "订阅 velmora/#")) << Lines(dir_.File("ingest1.err"));

  auto station = StartStation(WriteStation(sim, broker.port()));
  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "已连接到 MQTT 服务器"))
      << Lines(dir_.File("station.out"));
  std::this_thread::sleep_for(2s);

  // The ingest goes away mid-stream; the broker keeps its session's messages meanwhile.
  ASSERT_EQ(ingest->Signal(SIGTERM, 20000), 0);
  std::this_thread::sleep_for(2s);
  ingest = StartIngest(broker.port(), 2);
  ASSERT_TRUE(WaitForText(dir_.File("ingest2.err"), "（继续原有会话）")) << Lines(dir_.File("ingest2.err"));
  std::this_thread::sleep_for(2s);

  StopStationAndCompare(*station, broker);
  EXPECT_EQ(Query("SELECT status FROM velmora.stations WHERE station = 'line3'"), "offline");
  EXPECT_EQ(Query("SELECT count(DISTINCT device) FROM velmora.device_states WHERE online"), "4");
  EXPECT_EQ(Query("SELECT jsonb_array_length(devices) FROM velmora.device_lists LIMIT 1"), "4");
}

TEST_F(PlantTest, EveryReadingReachesPostgresOnceAcrossATenSecondBrokerOutage) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  auto ingest = StartIngest(broker.port(), 1);
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "订阅 velmora/#")) << Lines(dir_.File("ingest1.err"));
  auto station = StartStation(WriteStation(sim, broker.port()));
  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "已连接到 MQTT 服务器"))
      << Lines(dir_.File("station.out"));
  std::this_thread::sleep_for(2s);

  // Messages queued before the first connection may already have been sent from the queue file.
  const std::string drained = "缓存的 MQTT 消息已全部补发";
  const int drainedBefore = Occurrences(dir_.File("station.out"), drained);
  broker.Stop();
  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "消息暂存到磁盘")) << Lines(dir_.File("station.out"));
  std::this_thread::sleep_for(10s);
  ASSERT_TRUE(broker.Start(error)) << error;
  ASSERT_TRUE(test::WaitUntil([&] { return Occurrences(dir_.File("station.out"), drained) > drainedBefore; },
                              kWaitMs, 50))
      << LogLines();
  std::this_thread::sleep_for(1s);

  StopStationAndCompare(*station, broker);
}

TEST_F(PlantTest, AKilledStationIsReportedOfflineByItsLastWill) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::MqttProbe probe;
  ASSERT_TRUE(probe.Connect(broker.port(), "velmora/line3/status", error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  auto station = StartStation(WriteStation(sim, broker.port()));
  ASSERT_TRUE(probe.WaitFor([](const test::ProbeMessage& m) { return m.payload == "online"; }, kWaitMs));

  station->Signal(SIGKILL, 10000);
  ASSERT_TRUE(probe.WaitFor([](const test::ProbeMessage& m) { return m.payload == "offline"; }, kWaitMs));
  // It stays on the topic for whoever looks later.
  test::MqttProbe late;
  ASSERT_TRUE(late.Connect(broker.port(), "velmora/line3/status", error)) << error;
  ASSERT_TRUE(
      late.WaitFor([](const test::ProbeMessage& m) { return m.retain && m.payload == "offline"; }, kWaitMs));
}

TEST_F(PlantTest, AWrongPasswordIsReportedClearlyAndAcquisitionGoesOn) {
  test::BrokerOptions options;
  options.users = {{"line3", "right"}};
  test::MosquittoBroker broker(options);
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  const std::string passwordFile = dir_.WriteFile("mqtt.pw", "wrong\n");
  ::chmod(passwordFile.c_str(), 0600);
  MqttSettings login;
  login.username = "line3";
  login.passwordFile = "mqtt.pw";
  auto station = StartStation(WriteStation(sim, broker.port(), login));

  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "拒绝连接：用户名或密码错误"))
      << Lines(dir_.File("station.out"));
  const std::size_t before = PrintedReadings().size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(PrintedReadings().size(), before + 20) << "acquisition stopped after the refusal";
  EXPECT_EQ(Lines(dir_.File("station.out")).find("wrong"), std::string::npos);
  ASSERT_EQ(station->Signal(SIGINT, 20000), 0);
  // Said after the printing of the run has ended: on standard error.
  EXPECT_NE(Lines(dir_.File("station.err")).find("条消息留在缓存中，下次启动时补发"), std::string::npos)
      << Lines(dir_.File("station.err"));
}

TEST_F(PlantTest, AKilledIngestWithAFullSpoolLosesNothing) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  auto ingest = StartIngest(broker.port(), 1, "velmora-ingest", {"--spool-messages", "60"});
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "已连接到 PostgreSQL"))
      << Lines(dir_.File("ingest1.err"));
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "订阅 velmora/#")) << Lines(dir_.File("ingest1.err"));

  // PostgreSQL refuses every reading: they go to the spool until it is full, then stay at the broker.
  Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  const std::string config = WriteStation(sim, broker.port(), {}, true);
  auto station = StartStation(config, true);
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "本地缓存已满")) << Lines(dir_.File("ingest1.err"));
  EXPECT_NE(Lines(dir_.File("ingest1.err")).find("PostgreSQL 拒绝写入"), std::string::npos);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(StoredCount(), 0);
  ASSERT_EQ(ingest->Signal(SIGKILL, 10000) & 0x7f, SIGKILL);

  std::this_thread::sleep_for(1s);
  Query("ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all");
  ingest = StartIngest(broker.port(), 2);
  ASSERT_TRUE(WaitForText(dir_.File("ingest2.err"), "本地缓存中的消息已全部写入 PostgreSQL"))
      << Lines(dir_.File("ingest2.err"));
  EXPECT_NE(Lines(dir_.File("ingest2.err")).find("条消息待写入 PostgreSQL"), std::string::npos);
  // The killed ingest had acknowledged nothing it had not kept, so the broker sends the rest again;
  // a backfill from the station's own history on top of that must add no second copy.
  StopStationAndCompare(*station, broker, [&] {
    std::string output;
    EXPECT_EQ(test::RunCommand({VELMORA_CLI_PATH, "backfill", config, "--db", server->ConnInfo(database_)}, &output),
              0)
        << output;
  });
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
}

// Two ingests, each with its own persistent session on every station topic: a broker restart
// while the station replays its queue loses nothing, and one ingest stopped leaves the other
// writing everything.
TEST_F(PlantTest, RedundantIngestsLoseNothingAcrossABrokerRestartAndWhileOneIsStopped) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  auto first = StartIngest(broker.port(), 1, "ingest-a");
  auto second = StartIngest(broker.port(), 2, "ingest-b");
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "订阅 velmora/#")) << Lines(dir_.File("ingest1.err"));
  ASSERT_TRUE(WaitForText(dir_.File("ingest2.err"), "订阅 velmora/#")) << Lines(dir_.File("ingest2.err"));
  auto station = StartStation(WriteStation(sim, broker.port()));
  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "已连接到 MQTT 服务器"))
      << Lines(dir_.File("station.out"));
  std::this_thread::sleep_for(2s);

  // The broker restarts; the station queues meanwhile and replays its queue when it is back,
  // usually before the ingests have reconnected.
  const std::string drained = "缓存的 MQTT 消息已全部补发";
  const int drainedBefore = Occurrences(dir_.File("station.out"), drained);
  broker.Stop();
  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "消息暂存到磁盘")) << Lines(dir_.File("station.out"));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(broker.Start(error)) << error;
  ASSERT_TRUE(test::WaitUntil([&] { return Occurrences(dir_.File("station.out"), drained) > drainedBefore; },
                              kWaitMs, 50))
      << LogLines();

  // One ingest is killed: the other keeps the plant database current on its own.
  ASSERT_EQ(first->Signal(SIGKILL, 10000) & 0x7f, SIGKILL);
  std::this_thread::sleep_for(1s);
  const long long before = StoredCount();
  EXPECT_TRUE(test::WaitUntil([&] { return StoredCount() > before + 40; }, 10000, 200))
      << before << " " << StoredCount() << "\n"
      << Lines(dir_.File("ingest2.err"));
  StopStationAndCompare(*station, broker);
}

TEST_F(PlantTest, BackfillFillsAHoleFromTheStationsHistoryAndAddsNothingTheSecondTime) {
  test::MosquittoBroker broker;
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;
  test::SimulatorProcess sim(SimulatorArgs());
  // The station publishes and records for a while before any ingest has a session: the broker
  // keeps none of those messages.
  const std::string config = WriteStation(sim, broker.port(), {}, true);
  auto station = StartStation(config, true);
  ASSERT_TRUE(WaitForText(dir_.File("station.out"), "已连接到 MQTT 服务器"))
      << Lines(dir_.File("station.out"));
  std::this_thread::sleep_for(1500ms);
  auto ingest = StartIngest(broker.port(), 1);
  ASSERT_TRUE(WaitForText(dir_.File("ingest1.err"), "订阅 velmora/#")) << Lines(dir_.File("ingest1.err"));
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(station->Signal(SIGINT, 20000), 0) << Lines(dir_.File("station.err"));
  const std::set<Reading> printed = PrintedReadings();
  ASSERT_TRUE(test::WaitUntil([&] { return StoredCount() > 0; }, kWaitMs, 200));
  std::this_thread::sleep_for(1s);
  ASSERT_LT(StoredCount(), static_cast<long long>(printed.size())) << "no hole to fill";

  std::string output;
  ASSERT_EQ(
      test::RunCommand({VELMORA_CLI_PATH, "backfill", config, "--db", server->ConnInfo(database_)}, &output),
      0)
      << output;
  const long long missing = static_cast<long long>(printed.size()) - 0;
  EXPECT_NE(output.find("站点 line3：读取 "), std::string::npos) << output;
  EXPECT_EQ(output.find("新增读数 0 行"), std::string::npos) << output;
  const std::multiset<Reading> stored = StoredReadings();
  EXPECT_EQ(static_cast<long long>(stored.size()), missing);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), printed.begin(), printed.end()))
      << "the database does not hold exactly the printed readings";

  // A second run, in English, finds everything in place.
  ASSERT_EQ(test::RunCommand(
                {VELMORA_CLI_PATH, "backfill", config, "--db", server->ConnInfo(database_), "--lang", "en"},
                &output),
            0)
      << output;
  EXPECT_NE(output.find("new: 0 reading(s), 0 device state(s), 0 alarm event(s)"), std::string::npos)
      << output;
  EXPECT_EQ(static_cast<long long>(StoredReadings().size()), missing);

  // A history database on its own needs the station's name.
  EXPECT_EQ(test::RunCommand({VELMORA_CLI_PATH, "backfill", dir_.File("VelmoraHistory.db"), "--db",
                              server->ConnInfo(database_)},
                             &output),
            2)
      << output;
}

}  // namespace
}  // namespace velmora
