/*
 * Brings up one shared set of real services for velmora-web tests, plus helpers to drive the web
 * binary. Get starts the plant at most once per program: PostgreSQL with database "plant", then
 * Mosquitto and a probe subscribed to velmora/#, then two simulators, the ingest and two polling
 * stations. Start waits for the ingest to subscribe and for both stations to report online. It
 * then stops line1 and waits until the database matches what the probe saw. The global
 * environment's TearDown calls Shutdown, which destroys the plant after the last test. WebServer,
 * Get/PostJson, RunWeb and MakeUsersFile start or call velmora-web against that plant.
 */
#include "web_plant.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "config/config_store.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_probe.h"
#include "support/postgres_server.h"
#include "support/simulator_process.h"

namespace velmora::test {

namespace {

using namespace std::chrono_literals;

// The one timeout shared by the three waits in Start: the ingest subscribing, the stations coming
// online and the rows being stored.
constexpr int kWaitMs = 40000;

// A function-local static holds the single plant. Get fills it only after a successful Start, and
// Shutdown empties it.
std::unique_ptr<Plant>& Instance() {
  static std::unique_ptr<Plant> plant;
  return plant;
}

// Stops the plant after the last test of the program.
class PlantEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Plant::Shutdown(); }
};
// Registered during static initialisation, so TearDown runs once after every test; googletest
// takes ownership of the environment object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PlantEnvironment);

// The port picks which simulator listener the device talks to, and the unit picks the simulated
// module behind that listener.
DeviceConfig Device(const std::string& id, const std::string& name, int port, int unit, int model) {
  DeviceConfig device;
  device.Id = id;
  device.Name = name;
  device.Model = model;
  device.Interface = kInterfaceEthernet;
  device.Slave = unit;
  device.Interval = 100;
  device.Ip = "127.0.0.1";
  device.TcpPort = port;
  return device;
}

// The station name becomes the second topic level, which Messages and the ingest queries filter
// on.
bool WriteStation(const std::string& path, const std::string& station, int brokerPort,
                  const std::vector<DeviceConfig>& devices) {
  StationSettings settings;
  settings.mqtt.enabled = true;
  settings.mqtt.host = "127.0.0.1";
  settings.mqtt.port = brokerPort;
  settings.mqtt.station = station;
  return SaveConfiguration(path, devices, settings);
}

}  // namespace

// dir is declared first, so it is destroyed last and outlives every process whose output and spool
// files it holds.
struct Plant::Parts {
  TempDir dir;
  std::unique_ptr<PostgresServer> pg;
  std::unique_ptr<MosquittoBroker> broker;
  std::unique_ptr<MqttProbe> probe;
  std::unique_ptr<SimulatorProcess> sim1;
  std::unique_ptr<SimulatorProcess> sim2;
  std::unique_ptr<ChildProcess> ingest;
  std::unique_ptr<ChildProcess> line1;
  std::unique_ptr<ChildProcess> line2;
};

// The attempt happens only on the first call; every later call gets the same pointer and the same
// cached reason.
Plant* Plant::Get(std::string& skipReason) {
  static bool tried = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    // The tools are checked before anything starts, so a machine without them skips every test
    // instead of failing.
    if (MosquittoBroker::BrokerPath().empty()) {
      reason = "mosquitto is not installed";
    } else if (PostgresServer::BinDir().empty()) {
      reason = "PostgreSQL is not installed";
    } else {
      std::unique_ptr<Plant> plant(new Plant);
      std::string error;
      if (!plant->Start(error)) {
        // A start failure is reported as a failure once, in the first test to ask; later tests
        // only skip with the reason.
        ADD_FAILURE() << "the plant did not start: " << error;
        reason = "the plant did not start";
      } else {
        Instance() = std::move(plant);
      }
    }
  }
  skipReason = reason;
  return Instance().get();
}

void Plant::Shutdown() { Instance().reset(); }

Plant::~Plant() {
  if (!parts_) return;
  // Stations first (they say offline), then the ingest, then the servers.
  if (parts_->line2) parts_->line2->Signal(SIGINT, 20000);
  if (parts_->ingest) parts_->ingest->Signal(SIGTERM, 20000);
  parts_->probe.reset();
  parts_->sim1.reset();
  parts_->sim2.reset();
  parts_->broker.reset();
  parts_->pg.reset();
}

// Runs against database "plant". A query error fails the calling test, but whatever output there
// was is still returned.
std::string Plant::Query(const std::string& sql) const {
  std::string error;
  const std::string out = parts_->pg->Query(sql, &error, "plant");
  EXPECT_TRUE(error.empty()) << error;
  return out;
}

// For example, "velmora/line2/PUMP1/alarm" splits into four levels; it matches station "line2" and
// kind "alarm", with device "PUMP1". The first level is not checked, and topics of any other depth
// are skipped.
std::vector<Published> Plant::Messages(const std::string& station, const std::string& kind) const {
  std::vector<Published> out;
  for (const ProbeMessage& m : parts_->probe->Messages()) {
    // velmora/<station>/<device>/<kind>
    std::vector<std::string> levels;
    std::size_t at = 0;
    for (std::size_t slash; (slash = m.topic.find('/', at)) != std::string::npos; at = slash + 1)
      levels.push_back(m.topic.substr(at, slash - at));
    levels.push_back(m.topic.substr(at));
    if (levels.size() != 4 || levels[1] != station || levels[3] != kind) continue;
    // A payload that is not JSON gives a discarded json value instead of throwing.
    out.push_back({levels[1], levels[2], levels[3], nlohmann::json::parse(m.payload, nullptr, false)});
  }
  return out;
}

bool Plant::Start(std::string& error) {
  parts_ = std::make_unique<Parts>();
  Parts& p = *parts_;
  p.pg = std::make_unique<PostgresServer>();
  if (!p.pg->Start(error)) return false;
  p.pg->Query("CREATE DATABASE plant", &error);
  // Success is judged by the error text staying empty, not by a return value.
  if (!error.empty()) return false;
  conninfo_ = p.pg->ConnInfo("plant");
  p.broker = std::make_unique<MosquittoBroker>();
  if (!p.broker->Start(error)) return false;
  p.probe = std::make_unique<MqttProbe>();
  // The probe subscribes before any station starts, so it records every message the stations
  // publish.
  if (!p.probe->Connect(p.broker->port(), "velmora/#", error)) return false;

  // line1: moving values; line2: fixed ones, its first channel always above its limit.
  p.sim1 = std::make_unique<SimulatorProcess>(std::vector<std::string>{
      "--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1", "--unit", "2:QX-4CV-R1", "--tcp", "127.0.0.1:0", "--unit",
      "1:QX-16C-DIO", "--unit", "2:QX-3P-R1"});
  p.sim2 = std::make_unique<SimulatorProcess>(std::vector<std::string>{
      "--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=6/2.5/1,voltage=230", "--unit", "2:QX-16C-R1:current=3"});

  p.ingest = std::make_unique<ChildProcess>(
      std::vector<std::string>{VELMORA_CLI_PATH, "ingest", "--broker", "127.0.0.1:" + std::to_string(p.broker->port()),
                               "--topic", "velmora/#", "--spool", p.dir.File("ingest.spool"), "--db", conninfo_},
      p.dir.File("ingest.out"), p.dir.File("ingest.err"));
  // The stations start only after the ingest reports its subscription to velmora/# on its error
  // stream, so none of their messages go out before it listens.
  if (!WaitUntil([&] { return ReadFileBytes(p.dir.File("ingest.err")).find("订阅 velmora/#") != std::string::npos; },
                 kWaitMs, 50)) {
    error = "ingest: " + ReadFileBytes(p.dir.File("ingest.err"));
    return false;
  }

  std::vector<DeviceConfig> line1 = {
      Device("DEV001", "一号进线", p.sim1->TcpPort(0), 1, 0), Device("DEV002", "二号柜", p.sim1->TcpPort(0), 2, 11),
      Device("DEV003", "三号柜", p.sim1->TcpPort(1), 1, 2), Device("DEV004", "四号柜", p.sim1->TcpPort(1), 2, 13)};
  std::vector<DeviceConfig> line2 = {Device("PUMP1", "水泵", p.sim2->TcpPort(0), 1, 11),
                                     Device("FAN1", "风机", p.sim2->TcpPort(0), 2, 0)};
  // PUMP1 is unit 1 of sim2, which simulates its first current as 6; with the limit set to 5.0,
  // that channel stays above its limit and line2 keeps an alarm raised.
  line2[0].Channels[0].IMax = {true, 5.0};
  // Each station in a folder of its own: its queue file lives beside its configuration.
  const std::string config1 = p.dir.File("line1/Velmora.ini");
  const std::string config2 = p.dir.File("line2/Velmora.ini");
  std::filesystem::create_directories(p.dir.File("line1"));
  std::filesystem::create_directories(p.dir.File("line2"));
  if (!WriteStation(config1, "line1", p.broker->port(), line1) ||
      !WriteStation(config2, "line2", p.broker->port(), line2)) {
    error = "cannot write the station configurations";
    return false;
  }
  // Each station polls its own configuration and publishes, writing its output files under its own
  // name.
  const auto station = [&](const std::string& config, const std::string& name) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{VELMORA_CLI_PATH, "poll", config, "--publish"},
                                          p.dir.File(name + ".out"), p.dir.File(name + ".err"));
  };
  p.line1 = station(config1, "line1");
  p.line2 = station(config2, "line2");
  const auto online = [&](const std::string& topic) {
    return p.probe->WaitFor([&](const ProbeMessage& m) { return m.topic == topic && m.payload == "online"; }, kWaitMs);
  };
  // Both stations must publish "online" on their status topics within kWaitMs.
  if (!online("velmora/line1/status") || !online("velmora/line2/status")) {
    error = "stations: " + ReadFileBytes(p.dir.File("line1.out")) + ReadFileBytes(p.dir.File("line2.out"));
    return false;
  }
  // Gives line1 a few seconds of readings before it is stopped, so its stored data is a finished,
  // fixed set.
  std::this_thread::sleep_for(3s);
  // SIGINT lets line1 shut down normally; a non-zero result from Signal counts as failing to stop.
  if (p.line1->Signal(SIGINT, 20000) != 0) {
    error = "line1 did not stop: " + ReadFileBytes(p.dir.File("line1.err"));
    return false;
  }
  // Everything line1 published is stored, and line2's alarm is there too.
  const bool stored = WaitUntil(
      [&] {
        const std::string stored = p.pg->Query("SELECT count(*) FROM velmora.readings WHERE station = 'line1'",
                                               nullptr, "plant");
        const std::string alarms = p.pg->Query("SELECT count(*) FROM velmora.alarm_events WHERE station = 'line2'",
                                               nullptr, "plant");
        // Stored line1 rows must equal the line1 readings the probe saw. An empty alarm count
        // means the query produced nothing, which also keeps the wait going.
        return stored == std::to_string(Messages("line1", "reading").size()) && alarms != "0" && !alarms.empty();
      },
      kWaitMs, 200);
  if (!stored) {
    error = "the ingest did not store line1's readings: " + ReadFileBytes(p.dir.File("ingest.err"));
    return false;
  }
  return true;
}

// The process starts right away; callers must call Ready before sending requests.
WebServer::WebServer(const std::string& conninfo, const std::vector<std::string>& extra) {
  port_ = FreeLoopbackPort();
  std::vector<std::string> argv{VELMORA_WEB_PATH, "--db", conninfo, "--listen", "127.0.0.1:" + std::to_string(port_),
                                "--page", VELMORA_WEB_PAGE_DIR};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = std::make_unique<ChildProcess>(argv, dir_.File("web.out"), dir_.File("web.err"));
}

WebServer::~WebServer() {
  if (process_ && process_->Running()) {
    // Only a still-running server is stopped, and it must exit with 0 on SIGTERM.
    EXPECT_EQ(process_->Signal(SIGTERM, 20000), 0) << Log();
  }
}

bool WebServer::Ready(std::string& error) {
  // Ready means the port accepts connections within the wait; on timeout the server's error log
  // becomes the error text.
  if (WaitForPort(port_, 20000)) return true;
  error = Log();
  return false;
}

std::string WebServer::Log() const { return ReadFileBytes(dir_.File("web.err")); }

httplib::Client WebServer::Client() const {
  httplib::Client client("127.0.0.1", port_);
  // Allows 30 seconds for a response, in httplib's seconds and microseconds form.
  client.set_read_timeout(30, 0);
  return client;
}

namespace {
Answer ToAnswer(const httplib::Result& result) {
  Answer answer;
  // A failed request leaves status at -1 with an empty body and headers.
  if (!result) return answer;
  answer.status = result->status;
  answer.body = result->body;
  answer.headers = result->headers;
  answer.json = nlohmann::json::parse(answer.body, nullptr, false);
  return answer;
}
}  // namespace

Answer Get(httplib::Client& client, const std::string& path, const httplib::Headers& headers) {
  return ToAnswer(client.Get(path.c_str(), headers));
}

Answer PostJson(httplib::Client& client, const std::string& path, const std::string& body,
                const httplib::Headers& headers) {
  return ToAnswer(client.Post(path.c_str(), headers, body, "application/json"));
}

int RunWeb(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{VELMORA_WEB_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // The run is limited to 60000 by RunCommand's timeout; the exit code and captured output go back
  // to the caller.
  return RunCommand(argv, output, 60000);
}

bool MakeUsersFile(const std::string& path, const std::string& user, const std::string& password,
                   std::string& output) {
  TempDir dir;
  // The trailing newline ends the typed line. The shell receives the binary as $0, then the users
  // path, the user name and this input file as $1 to $3, and exec hands the exit code straight
  // back.
  const std::string input = dir.WriteFile("password", password + "\n");
  // The password goes in on standard input, as an operator types it; the names are passed as
  // arguments of the shell, never as part of its command text.
  return RunCommand({"/bin/sh", "-c", "exec \"$0\" --add-user \"$1\" \"$2\" < \"$3\"", VELMORA_WEB_PATH, path, user,
                     input},
                    &output, 60000) == 0;
}

}  // namespace velmora::test
