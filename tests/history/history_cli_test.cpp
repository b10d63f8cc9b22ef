// velmora-cli as a process on the history database: poll --record against the module simulator,
// then history devices / export / events read back what was read; bad arguments; a read-only
// folder; and kill -9 while recording, again and again.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <random>
#include <sstream>
#include <thread>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "engine_fixtures.h"
#include "history/history_recorder.h"
#include "history_fixture.h"
#include "run_process.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using history::EventCategory;

// Model number passed to test::TcpDevice for every simulated unit in these tests, and it matches
// the "QX-4CV-R1" type that the simulator is started with.
constexpr int kModel4CV = 11;  // QX-4CV-R1

// Puts the CLI path in front as argv[0] and runs the process with the extra environment entries
// and a limit of 30000 passed to RunProcess. The result holds the exit code, stdout and stderr
// that the tests check.
test::ProcessResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), VELMORA_CLI_PATH);
  return test::RunProcess(args, env, 30000);
}

// Uses getline, so a final newline gives no empty last entry. A CSV with a header and N rows
// therefore gives N+1 lines, and empty output gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Quotes are not interpreted here, so a quoted field that holds a comma would be split. For that
// reason the quoted devices row is compared whole through Lines instead.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  // getline gives no empty field after a trailing comma. For "a,b," it yields "a" and "b" only,
  // and this line adds the third, empty field, so a row with an empty last column still has its
  // full count.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// velmora-cli run in the background with its output in files; optionally as another user.
class Background {
 public:
  // Forks, and in the child sends stdout and stderr to the two truncated files, optionally drops
  // to the given id, and execs the CLI. The parent returns at once with the child's pid. If fork
  // fails, pid_ stays negative and the destructor does nothing.
  Background(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
             uid_t user = static_cast<uid_t>(-1)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Each child failure has its own exit code (126 for redirection, 125 for the user switch,
      // 127 for exec), so a failed Wait status shows where the child stopped. _exit skips the
      // atexit handlers and stdio buffers copied from the test process.
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      // The group is changed before the user because after setuid the process may no longer be
      // allowed to change its group. The same number is used for both.
      if (user != static_cast<uid_t>(-1) && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(125);
      std::vector<std::string> all{VELMORA_CLI_PATH};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      // execv needs non-const char pointers. The strings in all stay alive until the exec replaces
      // the process.
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // Kills and reaps a process that is still running, so a test that stops early on a failed ASSERT
  // leaves no child or zombie behind. Wait sets pid_ to -1 after reaping, so the destructor does
  // not signal a finished process.
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit status, or -1 when it ended by a signal or did not end in time.
  int Wait(std::chrono::milliseconds limit = 20s) {
    // Polls with WNOHANG every 10 ms instead of blocking, so a hung child cannot hold the test
    // past the limit. On timeout the child keeps running until the destructor kills it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Only a normal exit yields its status. The SIGKILL in the kill test therefore shows up as
        // -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Each test gets a fresh temporary folder holding the config and the database. The CLI finds the
// database next to the config, as the path in the stderr messages checked below shows.
class HistoryCliTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::vector<DeviceConfig>& devices, int recordIntervalMs) {
    StationSettings settings;
    // An interval of 0 is used by the tests that expect one stored row per update. 1000 is used
    // where folding does not matter.
    settings.history.recordIntervalMs = recordIntervalMs;
    ASSERT_TRUE(SaveConfiguration(config_, devices, settings));
  }

  // dir_ is declared before the two paths, so it is constructed first and File can use it in their
  // initialisers.
  test::TempDir dir_;
  const std::string config_ = dir_.File("Velmora.ini");
  const std::string db_ = dir_.File("VelmoraHistory.db");
};

// The record interval is 0, so every update printed by poll should become exactly one export row,
// in the same order, with the same values.
TEST_F(HistoryCliTest, PollRecordThenExportGivesTheValuesThatWereRead) {
  // Port 0 lets the system choose the port, which TcpPort(0) reads back. The per-channel values
  // are the ones checked at rows[1].
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.5/2.25/0/12.34,voltage=220.5/221/380.4/0"});
  DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, kModel4CV, 100);
  device.Channels[0].IMax = AlarmLimit{true, 1.0};  // raised from the first reading on
  WriteConfig({device}, 0);

  // With --json --readings each stdout line is one JSON object. Only those with type "update" are
  // matched against rows.
  const test::ProcessResult poll = Cli({"poll", config_, "--record", "--seconds", "2", "--json", "--readings"});
  ASSERT_EQ(poll.exitCode, 0) << poll.err;
  // The message names the database path, which sits next to the config file.
  EXPECT_NE(poll.err.find("记录历史数据：" + db_), std::string::npos) << poll.err;
  std::vector<nlohmann::json> updates;
  for (const std::string& line : Lines(poll.out)) {
    const auto json = nlohmann::json::parse(line);
    if (json["type"] == "update") updates.push_back(json);
  }
  ASSERT_GE(updates.size(), 5u);

  const test::ProcessResult csv = Cli({"history", config_, "export", "--device", "DEV001"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::vector<std::string> rows = Lines(csv.out);
  // One header, then one row per update: with interval 0 nothing is folded together.
  ASSERT_EQ(rows.size(), updates.size() + 1);
  EXPECT_EQ(rows[0], "time,device,status,I1,I2,I3,I4,U1,U2,U3,U4");
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const std::vector<std::string> fields = Split(rows[i + 1]);
    ASSERT_EQ(fields.size(), 11u) << rows[i + 1];
    EXPECT_EQ(fields[1], "DEV001");
    EXPECT_EQ(fields[2], updates[i]["status"].get<std::string>());
    for (int c = 0; c < 4; ++c) {
      // Exact double comparison: the CSV text must parse back to exactly the double that the JSON
      // line carried.
      EXPECT_EQ(std::stod(fields[3 + c]), updates[i]["current"][c].get<double>()) << rows[i + 1];
      EXPECT_EQ(std::stod(fields[7 + c]), updates[i]["voltage"][c].get<double>()) << rows[i + 1];
    }
  }
  // Column 3 is I1 and column 6 is I4, the first and last current values configured on the
  // simulator.
  EXPECT_EQ(Split(rows[1])[3], "1.5");
  EXPECT_EQ(Split(rows[1])[6], "12.34");

  // JSON lines carry the same values, and the minute aggregates count every reading.
  const test::ProcessResult json = Cli({"history", db_, "export", "--device", "DEV001", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::vector<std::string> jsonRows = Lines(json.out);
  // The JSON export has no header line, so its line count equals the update count.
  ASSERT_EQ(jsonRows.size(), updates.size());
  const auto first = nlohmann::json::parse(jsonRows[0]);
  EXPECT_EQ(first["current"], updates[0]["current"]);
  EXPECT_EQ(first["voltage"], updates[0]["voltage"]);
  EXPECT_EQ(first["device"], "DEV001");

  const test::ProcessResult minutes = Cli({"history", config_, "export", "--device", "DEV001", "--every", "1m"});
  ASSERT_EQ(minutes.exitCode, 0) << minutes.err;
  const std::vector<std::string> minuteRows = Lines(minutes.out);
  ASSERT_GE(minuteRows.size(), 2u);
  // Three leading columns plus 4 channels × min/mean/max × current and voltage: 3 + 24 = 27.
  EXPECT_EQ(Split(minuteRows[0]).size(), 3u + 4 * 3 * 2);
  EXPECT_EQ(minuteRows[0].rfind("time,device,count,I1_min,I1_mean,I1_max,I2_min,", 0), 0u) << minuteRows[0];
  std::size_t counted = 0;
  // Readings can straddle a minute boundary and give several aggregate rows. The count column
  // summed over all of them must still equal the number of readings.
  for (std::size_t i = 1; i < minuteRows.size(); ++i) counted += std::stoul(Split(minuteRows[i])[2]);
  EXPECT_EQ(counted, updates.size());

  const test::ProcessResult devices = Cli({"history", config_, "devices"});
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  // rfind(…, 0) == 0 is a prefix test on the first devices line.
  EXPECT_EQ(devices.out.rfind("DEV001  DEV001  QX-4CV-R1  ", 0), 0u) << devices.out;

  const test::ProcessResult events = Cli({"history", config_, "events", "--kind", "alarm,online", "--format", "json"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  const std::vector<std::string> eventRows = Lines(events.out);
  // Exactly two events, in time order: the device coming online, then the alarm raised by the
  // first reading of 1.5 against the limit of 1.0.
  ASSERT_EQ(eventRows.size(), 2u) << events.out;
  EXPECT_EQ(nlohmann::json::parse(eventRows[0])["kind"], "online");
  const auto alarm = nlohmann::json::parse(eventRows[1]);
  EXPECT_EQ(alarm["kind"], "alarm-raised");
  EXPECT_EQ(alarm["channel"], 1);
  EXPECT_EQ(alarm["quantity"], "current");
  EXPECT_EQ(alarm["side"], "high");
  EXPECT_EQ(alarm["value"], 1.5);
  // The limit was set as 1.0. nlohmann::json compares numbers by value, so it equals the integer
  // 1.
  EXPECT_EQ(alarm["limit"], 1);
}

// Readings one minute apart from 2026-12-15T08:00:00Z, written by the recorder itself.
std::int64_t WriteMinutes(const std::string& db, int count) {
  const std::int64_t start = 1'797'321'600'000;  // 2026-12-15T08:00:00Z
  DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel4CV, 100);
  // The comma and quotes in the name exercise the CSV quoting checked at the end of the range
  // test.
  device.Name = "进线,\"A\"";
  history::HistoryRecorder recorder(test::FastOptions(db, 1000));
  recorder.Start({device});
  for (int i = 0; i < count; ++i) {
    auto u = std::make_unique<DeviceStatus>();
    u->deviceId = "DEV001";
    u->message = "正常";
    u->channelCount = 4;
    u->hasVoltage = 1;
    u->timeMs = start + i * 60'000;
    // I1 carries the reading's index, so rows can be told apart. With count 10 the last reading
    // lies nine minutes after the start.
    u->current = {static_cast<double>(i), 0.5, 0.25, 0.125};
    u->voltage = {220.5, 221, 222, 223};
    recorder.PostDeviceUpdate(std::move(u));
  }
  recorder.Stop();
  return start;
}

TEST_F(HistoryCliTest, TimesAreIsoWithOffsetsAndFilterTheRange) {
  WriteMinutes(db_, 10);
  // A POSIX TZ string. The sign is inverted, so CST-8 means eight hours ahead of UTC.
  const std::vector<std::string> china{"TZ=CST-8"};
  const struct {
    std::vector<std::string> range;
    std::vector<std::string> env;
    std::size_t rows;
    std::string firstTime;
  } cases[] = {
      {{"--from", "2026-12-15T08:02:00Z", "--to", "2026-12-15T08:05:00+00:00"}, {}, 3, "2026-12-15T08:02:00.000+00:00"},
      {{"--from", "2026-12-15T16:02", "--to", "2026-12-15 16:05"}, china, 3, "2026-12-15T16:02:00.000+08:00"},
      {{"--from", "2026-12-15T08:07+0000"}, {}, 3, "2026-12-15T08:07:00.000+00:00"},
      {{"--from", "2026-12-15"}, china, 10, "2026-12-15T16:00:00.000+08:00"},
      {{"--from", "-36500d"}, {}, 10, "2026-12-15T08:00:00.000+00:00"},
      {{"--from", "-36500d", "--to", "-36499d"}, {}, 0, ""},
  };
  // Each case gives the range arguments, the environment, the expected data rows and the first
  // timestamp. The first case shows that --to is exclusive: from :02 to :05 gives :02, :03 and
  // :04. A date-only --from at UTC+8 means local midnight, 16:00 UTC of the day before, so all ten
  // readings appear in local time. The last case's window lies about a century back and yields
  // only the header.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.range));
    std::vector<std::string> args{"history", db_, "export", "--device", "DEV001"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    const test::ProcessResult result = Cli(args, c.env);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> rows = Lines(result.out);
    // The header is printed even when no rows match, hence c.rows + 1.
    ASSERT_EQ(rows.size(), c.rows + 1) << result.out;
    if (c.rows > 0) {
      EXPECT_EQ(Split(rows[1])[0], c.firstTime);
    }
  }

  // CSV fields with a comma or a quote are quoted (RFC 4180).
  const test::ProcessResult devices = Cli({"history", db_, "devices", "--format", "csv"});
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  EXPECT_EQ(Lines(devices.out)[0], "id,name,model,channels,voltage,first,last,deleted");
  EXPECT_EQ(Lines(devices.out)[1],
            "DEV001,\"进线,\"\"A\"\"\",QX-4CV-R1,4,1,2026-12-15T08:00:00.000+00:00,2026-12-15T08:09:00.000+00:00,");
}

// timegm reads the tm as UTC whatever TZ is set, unlike mktime, so the helper does not depend on
// the test's time zone. Unset fields stay zero. Seconds are scaled to milliseconds.
std::int64_t UtcMs(int year, int month, int day, int hour) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// Readings ten minutes apart over [fromMs, toMs), written by the recorder itself.
void WriteEveryTenMinutes(const std::string& db, std::int64_t fromMs, std::int64_t toMs) {
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel4CV, 100);
  history::HistoryRecorder recorder(test::FastOptions(db, 1000));
  recorder.Start({device});
  // Half-open and in steps of 600000 ms. From 23:00 UTC to 22:00 UTC three days later is 71 hours,
  // which gives 426 readings, the sum of the three daily counts in the first case.
  for (std::int64_t t = fromMs; t < toMs; t += 600'000) {
    auto u = std::make_unique<DeviceStatus>();
    u->deviceId = "DEV001";
    u->message = "正常";
    u->channelCount = 4;
    u->hasVoltage = 1;
    u->timeMs = t;
    u->current = {1.0, 2.0, 3.0, 4.0};
    u->voltage = {230, 230, 230, 230};
    recorder.PostDeviceUpdate(std::move(u));
  }
  recorder.Stop();
}

TEST_F(HistoryCliTest, BucketsFollowTheLocalClockThroughItsChangesOrUtcOnRequest) {
  // Berlin's clock goes forward on 2026-03-29 at 02:00 (+01:00 to +02:00) and back on 2026-10-25
  // at 03:00. Readings every ten minutes from local midnight of 28 March to that of 31 March, and
  // over the whole of 25 October.
  WriteEveryTenMinutes(db_, UtcMs(2026, 3, 27, 23), UtcMs(2026, 3, 30, 22));
  // From 22:00 to 23:00 UTC the next day is 25 hours, which gives 150 readings, the count expected
  // for the day of 25 hours.
  WriteEveryTenMinutes(db_, UtcMs(2026, 10, 24, 22), UtcMs(2026, 10, 25, 23));
  // Needs the system time zone database to resolve the zone name.
  const std::vector<std::string> berlin{"TZ=Europe/Berlin"};
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> buckets;  // start, readings
  } cases[] = {
      {"days, one of 23 hours",
       {"--every", "1d", "--from", "2026-03-28", "--to", "2026-03-31"},
       {{"2026-03-28T00:00:00.000+01:00", 144}, {"2026-03-29T00:00:00.000+01:00", 138},
        {"2026-03-30T00:00:00.000+02:00", 144}}},
      {"a day of 25 hours", {"--every", "1d", "--from", "2026-10-25", "--to", "2026-10-26"},
       {{"2026-10-25T00:00:00.000+02:00", 150}}},
      {"hours where the clock goes forward",
       {"--every", "1h", "--from", "2026-03-29T01:00", "--to", "2026-03-29T04:00"},
       {{"2026-03-29T01:00:00.000+01:00", 6}, {"2026-03-29T03:00:00.000+02:00", 6}}},
      {"hours where the clock goes back: the hour from 02:00 comes twice",
       {"--every", "1h", "--from", "2026-10-25T01:00+02:00", "--to", "2026-10-25T04:00+01:00"},
       {{"2026-10-25T01:00:00.000+02:00", 6}, {"2026-10-25T02:00:00.000+02:00", 6},
        {"2026-10-25T02:00:00.000+01:00", 6}, {"2026-10-25T03:00:00.000+01:00", 6}}},
      {"six hours from local midnight", {"--every", "6h", "--from", "2026-03-29", "--to", "2026-03-30"},
       {{"2026-03-29T00:00:00.000+01:00", 30}, {"2026-03-29T06:00:00.000+02:00", 36},
        {"2026-03-29T12:00:00.000+02:00", 36}, {"2026-03-29T18:00:00.000+02:00", 36}}},
      {"UTC days on request", {"--every", "1d", "--utc", "--from", "2026-03-28", "--to", "2026-03-31"},
       {{"2026-03-28T00:00:00.000+00:00", 144}, {"2026-03-29T00:00:00.000+00:00", 144},
        {"2026-03-30T00:00:00.000+00:00", 132}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"history", db_, "export", "--device", "DEV001"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProcessResult result = Cli(args, berlin);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> rows = Lines(result.out);
    // Rows follow the local clock. The 23-hour day has 23 × 6 = 138 readings. Forward hours skip
    // 02:00, because that local hour does not exist. Backward hours list 02:00 twice, told apart
    // by the offset, and the explicit offsets on --from and --to choose which 01:00 and 04:00 are
    // meant. The first six-hour bucket spans only five real hours, so it has 30 readings. Under
    // --utc the last day ends where the readings stop, at 22:00, so it has 132.
    ASSERT_EQ(rows.size(), c.buckets.size() + 1) << result.out;
    for (std::size_t i = 0; i < c.buckets.size(); ++i) {
      const std::vector<std::string> fields = Split(rows[i + 1]);
      EXPECT_EQ(fields[0], c.buckets[i].first);
      // Column 2 of an aggregate row is the reading count.
      EXPECT_EQ(fields[2], std::to_string(c.buckets[i].second)) << fields[0];
    }
  }
}

TEST_F(HistoryCliTest, BadArgumentsUnknownDevicesAndMissingFilesExitTwoAndCreateNothing) {
  WriteMinutes(db_, 2);
  // A config without devices placed next to the existing database, so the last case, which goes
  // through config_, finds that database and succeeds.
  WriteConfig({}, 1000);
  const std::string missing = dir_.File("nothing/VelmoraHistory.db");
  // This config's folder has no database, so a read through it must report a missing database
  // rather than create one.
  const std::string otherConfig = dir_.File("other/Velmora.ini");
  ASSERT_EQ(::mkdir(dir_.File("other").c_str(), 0755), 0);
  ASSERT_TRUE(SaveConfiguration(otherConfig, {}));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"history", db_, "export", "--device", "DEV999"}, "没有设备 DEV999 的历史记录"},
      {{"history", db_, "export", "--device", "DEV001", "--from", "yesterday"}, "--from needs a time"},
      {{"history", db_, "export", "--device", "DEV001", "--to", "2026-02-30T08:00"}, "--to needs a time"},
      {{"history", db_, "export", "--device", "DEV001", "--every", "90s"}, "--every needs whole minutes"},
      {{"history", db_, "export", "--device", "DEV001", "--every", "36h"}, "--every longer than a day needs whole days"},
      {{"history", db_, "export", "--device", "DEV001", "--from", "2026-12-15T09:00Z", "--to", "2026-12-15T08:00Z"},
       "--from 2026-12-15T09:00:00.000+00:00 is after --to 2026-12-15T08:00:00.000+00:00"},
      {{"history", db_, "events", "--from", "-1h", "--to", "-2h"}, "is after --to"},
      {{"history", db_, "export"}, "usage: velmora-cli history"},
      {{"history", db_, "export", "--device", "DEV001", "--format", "xml"}, "usage: velmora-cli history"},
      {{"history", db_, "events", "--kind", "weather"}, "usage: velmora-cli history"},
      {{"history", db_, "events", "--device", "DEV999"}, "没有设备 DEV999 的历史记录"},
      {{"history", db_}, "usage: velmora-cli history"},
      {{"history", missing, "devices"}, "no such file"},
      {{"history", otherConfig, "devices"}, "历史数据库不存在：" + dir_.File("other") + "/VelmoraHistory.db"},
      {{"history", config_, "devices"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const test::ProcessResult result = Cli(c.args);
    // An empty expected message marks the one case that must succeed.
    if (c.err.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    // A failed command prints nothing to stdout, not even a header.
    EXPECT_EQ(result.out, "");
  }
  struct stat info {};
  // stat failing shows that neither read created a database file.
  EXPECT_NE(::stat(missing.c_str(), &info), 0);
  EXPECT_NE(::stat((dir_.File("other") + "/VelmoraHistory.db").c_str(), &info), 0) << "a read created a database";
}

TEST_F(HistoryCliTest, AReadOnlyFolderStopsRecordingWithAMessageWhileAcquisitionGoesOn) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1"});
  WriteConfig({test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, kModel4CV, 100)}, 1000);
  // As root every folder is writable, so the tool then runs as "nobody", for whom the test's
  // folder (owned by root) is read-only; otherwise the folder is made read-only.
  const bool root = ::geteuid() == 0;
  // As root, 0755 leaves the folder readable but not writable for the unprivileged id. Otherwise
  // 0555 removes the test's own write access.
  ASSERT_EQ(::chmod(dir_.path().c_str(), root ? 0755 : 0555), 0);
  ASSERT_EQ(::chmod(config_.c_str(), 0644), 0);
  // The output files go outside the folder, which the tool cannot write to. The pid in the name
  // keeps concurrent test processes apart.
  const std::string out = "/tmp/velmora-history-ro-" + std::to_string(::getpid()) + ".out";
  const std::string err = out + ".err";
  {
    Background poll({"poll", config_, "--record", "--seconds", "2", "--readings"}, out, err, root ? 65534 : static_cast<uid_t>(-1));
    // The inner scope ends with the child reaped before its output files are read.
    EXPECT_EQ(poll.Wait(), 0);
  }
  ::chmod(dir_.path().c_str(), 0700);
  const std::string printed = test::ReadFileBytes(out);
  const std::string errors = test::ReadFileBytes(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  EXPECT_NE(errors.find("历史记录已停止：历史数据库文件夹不可写：" + dir_.path()), std::string::npos) << errors;
  // A readings line is still printed, so acquisition went on after recording stopped.
  EXPECT_NE(printed.find("  DEV001  Ok  正常  I[A]: "), std::string::npos) << printed;
  struct stat info {};
  // No database file was created in the read-only folder.
  EXPECT_NE(::stat(db_.c_str(), &info), 0);
}

TEST_F(HistoryCliTest, KillNineWhileRecordingLeavesASoundDatabaseEveryTime) {
  // Two simulated units on separate ports, one reading 5 and one reading 2 on channel 1.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=5", "--tcp", "127.0.0.1:0",
                              "--unit", "1:QX-4CV-R1:current=2"});
  DeviceConfig a = test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, kModel4CV, 50);
  a.Channels[0].IMax = AlarmLimit{true, 4.0};  // active from the first reading to the kill
  const DeviceConfig b = test::TcpDevice("DEV002", "127.0.0.1", sim.TcpPort(1), 1, kModel4CV, 50);
  WriteConfig({a, b}, 0);
  // A fixed seed makes the kill moments the same on every run of the test.
  std::mt19937 random(20261215);
  constexpr int kKills = 5;
  const std::string out = dir_.File("poll.out");
  const std::string err = dir_.File("poll.err");
  std::int64_t rowsBefore = 0;
  // Each run waits until more than 20 new rows beyond the previous count are committed, sleeps 0
  // to 399 ms, sends SIGKILL, and then checks integrity and takes the new row count as the
  // baseline.
  for (int run = 0; run < kKills; ++run) {
    SCOPED_TRACE(run);
    Background poll({"poll", config_, "--record"}, out, err);
    // Wait until this run has committed rows, then kill it at a random moment of its writing.
    ASSERT_TRUE(test::Eventually([&] {
      const std::string n = test::QueryText(db_, "SELECT count(*) FROM readings");
      // Output containing '(' is treated as not yet countable, so stoll is only given text without
      // it.
      return n.find('(') == std::string::npos && std::stoll(n) > rowsBefore + 20;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    poll.Signal(SIGKILL);
    // A process ended by a signal gives -1 from Wait.
    EXPECT_EQ(poll.Wait(), -1);
    EXPECT_EQ(test::IntegrityCheck(db_), "ok");
    rowsBefore = std::stoll(test::QueryText(db_, "SELECT count(*) FROM readings"));
  }
  // A last run ends normally: the alarms that killed runs left active were ended with "记录中断".
  {
    Background poll({"poll", config_, "--record", "--seconds", "1"}, out, err);
    EXPECT_EQ(poll.Wait(), 0) << test::ReadFileBytes(err);
  }
  EXPECT_EQ(test::IntegrityCheck(db_), "ok");
  const auto reader = test::OpenReader(db_);
  std::vector<history::AlarmRecord> alarms;
  std::string message;
  ASSERT_TRUE(reader->ReadAlarms({}, alarms, message)) << message;
  // DEV001 reads 5 against a limit of 4, so each of the six runs raises one alarm. The five killed
  // runs' alarms were ended "记录中断" and the last one "采集停止" at its normal stop.
  ASSERT_EQ(alarms.size(), static_cast<std::size_t>(kKills + 1));
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    EXPECT_TRUE(alarms[i].clearedMs.has_value());
    EXPECT_EQ(alarms[i].message, i == 0 ? "采集停止" : "记录中断");  // latest first
  }
  history::EventFilter filter;
  filter.categories = {EventCategory::Acquisition};
  std::vector<history::HistoryEvent> starts;
  ASSERT_TRUE(reader->ReadEvents(filter, starts, message));
  // Six runs each log a start, and only the last logs a stop, because killed processes write
  // nothing more: 5 + 2 = 7.
  EXPECT_EQ(starts.size(), static_cast<std::size_t>(kKills + 2)) << "every start, and the one stop";
}

}  // namespace
}  // namespace velmora
