// velmora-cli poll against the module simulator: a configuration written by the store, a TCP
// gateway and an RTU bus on a pseudo-terminal; the command streams JSON lines and ends cleanly
// on SIGINT.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "engine_fixtures.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;

// velmora-cli as a child process with its standard output on a pipe.
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& args, const std::string& deviceDir) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<std::string> argStrings = {VELMORA_CLI_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("VELMORA_DEVICE_DIR=", 0) != 0) envStrings.emplace_back(*entry);
    }
    envStrings.push_back("VELMORA_DEVICE_DIR=" + deviceDir);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }

  ~CliProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The next output line; false at the end of output or after the time limit.
  bool ReadLine(std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Waits for the process to end; its exit status, or -1 when it did not exit normally in time.
  int Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PollCommandTest, StreamsUpdatesAndLogLinesAsJsonAndStopsOnSigint) {
  test::TempDir dir;
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:current=" + test::ValueList(std::vector<double>(12, 2.5)),
                              "--pty", "--alias", dir.File("COM3"), "--unit",
                              "4:QX-4CV-R1:current=1/2/3/4,voltage=220/221/222/223"});
  DeviceConfig tcp = test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, 2, 100);
  DeviceConfig rtu = test::RtuDevice("DEV002", 3, 4, 11, 100);
  const std::string config = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(config, {tcp, rtu}));

  CliProcess cli({"poll", config, "--json", "--readings"}, dir.path());
  ASSERT_TRUE(cli.started());

  bool tcpSeen = false;
  bool rtuSeen = false;
  std::vector<std::string> lines;
  std::string line;
  while (!(tcpSeen && rtuSeen) && cli.ReadLine(line, 10s)) {
    lines.push_back(line);
    if (!Contains(line, "\"type\":\"update\"")) continue;
    if (Contains(line, "\"id\":\"DEV001\"")) {
      EXPECT_TRUE(Contains(line, "\"status\":\"Ok\",\"message\":\"正常\",\"channelCount\":12,\"hasVoltage\":0,"
                                 "\"current\":[2.5,2.5,2.5,2.5,2.5,2.5,2.5,2.5,2.5,2.5,2.5,2.5],\"voltage\":[]}"))
          << line;
      tcpSeen = true;
    }
    if (Contains(line, "\"id\":\"DEV002\"")) {
      EXPECT_TRUE(Contains(line, "\"channelCount\":4,\"hasVoltage\":1,\"current\":[1,2,3,4],\"voltage\":[220,221,222,223]}"))
          << line;
      rtuSeen = true;
    }
  }
  ASSERT_TRUE(tcpSeen && rtuSeen);

  cli.Signal(SIGINT);
  // Whatever is still printed is complete lines; then the process ends with success.
  while (cli.ReadLine(line, 10s)) lines.push_back(line);
  EXPECT_EQ(cli.Wait(10s), 0);

  int logs = 0;
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    EXPECT_TRUE(Contains(text, "\"t\":"));
    if (Contains(text, "\"type\":\"log\"")) ++logs;
  }
  EXPECT_GE(logs, 2);
  const std::string all = [&] {
    std::string joined;
    for (const std::string& text : lines) joined += text + "\n";
    return joined;
  }();
  EXPECT_TRUE(Contains(all, "{\"type\":\"log\",\"t\":"));
  EXPECT_TRUE(Contains(all, "\"text\":\"RS485 COM3 已启动，共 1 台设备\"}"));
  // The events beside the readings, as JSON objects of their own.
  EXPECT_TRUE(Contains(all, "{\"type\":\"event\",\"t\":")) << all;
  EXPECT_TRUE(Contains(all, "\"event\":\"started\",\"text\":\"开始采集，共 2 台设备\"}")) << all;
  EXPECT_TRUE(Contains(all, "\"event\":\"online\",\"id\":\"DEV002\",\"timeMs\":")) << all;
  EXPECT_TRUE(Contains(all, "\"text\":\"设备上线：DEV002\"}")) << all;
  EXPECT_TRUE(Contains(all, "\"text\":\"TCP 127.0.0.1:" + std::to_string(sim.TcpPort(0)) + " 已启动，共 1 台设备\"}"));
}

// A reader that stops reading must not hold up the workers: while the output pipe stays full the
// devices keep being read (the lines printed afterwards show no gap in their times), and the
// command still stops on SIGINT once the reader goes on.
TEST(PollCommandTest, AStalledReaderDoesNotHoldUpTheWorkers) {
  test::TempDir dir;
  constexpr int kEndpoints = 16;
  std::vector<std::string> args;
  for (int i = 0; i < kEndpoints; ++i) {
    args.insert(args.end(), {"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1"});
  }
  test::SimulatorProcess sim(args);
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kEndpoints; ++i) {
    devices.push_back(test::TcpDevice("DEV" + std::to_string(100 + i), "127.0.0.1", sim.TcpPort(i), 1, 0, 80));
  }
  const std::string config = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(config, devices));

  CliProcess cli({"poll", config, "--json", "--readings"}, dir.path());
  ASSERT_TRUE(cli.started());
  std::string line;
  ASSERT_TRUE(cli.ReadLine(line, 10s));
  std::this_thread::sleep_for(6s);  // nothing is read: the pipe fills up

  // The times of one device's updates, in order of printing: read on for a while, then stop.
  std::vector<long> times;
  const auto note = [&times](const std::string& text) {
    if (!Contains(text, "\"id\":\"DEV100\"")) return;
    const std::size_t at = text.find("\"t\":");
    ASSERT_NE(at, std::string::npos) << text;
    times.push_back(std::stol(text.substr(at + 4)));
  };
  const auto readOnUntil = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < readOnUntil && cli.ReadLine(line, 10s)) note(line);
  cli.Signal(SIGINT);
  while (cli.ReadLine(line, 10s)) note(line);
  EXPECT_EQ(cli.Wait(10s), 0);
  ASSERT_GE(times.size(), 10u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_LT(times[i] - times[i - 1], 2500) << "no update of DEV100 between " << times[i - 1] << " and " << times[i] << " ms";
  }
}

TEST(PollCommandTest, RefusesBadArgumentsAndFilesWithoutEnabledDevices) {
  test::TempDir dir;
  DeviceConfig off = test::RtuDevice("DEV001", 3, 1);
  off.Enabled = 0;
  const std::string config = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(config, {off}));

  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"poll"}, 2},
      {{"poll", config, "--seconds"}, 2},
      {{"poll", config, "--seconds", "0"}, 2},
      {{"poll", config, "--seconds", "x1"}, 2},
      {{"poll", config, config}, 2},
      {{"poll", config, "--seconds", "1"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    CliProcess cli(c.args, dir.path());
    ASSERT_TRUE(cli.started());
    EXPECT_EQ(cli.Wait(10s), c.exitCode);
  }
}

TEST(PollCommandTest, EndsByItselfAfterTheGivenSeconds) {
  test::TempDir dir;
  const std::string config = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(config, {test::RtuDevice("DEV001", 9, 1)}));  // COM9 does not exist
  const std::string openFailed = "打开COM9失败：串口不存在（" + dir.File("ttyS8") + "）";

  for (const bool readings : {false, true}) {
    SCOPED_TRACE(readings ? "--readings" : "events");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args{"poll", config, "--seconds", "1"};
    if (readings) args.push_back("--readings");
    CliProcess cli(args, dir.path());
    ASSERT_TRUE(cli.started());
    std::vector<std::string> lines;
    std::string line;
    while (cli.ReadLine(line, 10s)) lines.push_back(line);
    EXPECT_EQ(cli.Wait(10s), 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              1000);
    ASSERT_GE(lines.size(), readings ? 5u : 4u);
    EXPECT_TRUE(Contains(lines[0], " ms  event  开始采集，共 1 台设备")) << lines[0];
    EXPECT_TRUE(Contains(lines[1], "  log  RS485 COM9 已启动，共 1 台设备")) << lines[1];
    std::size_t next = 2;
    if (readings) {
      EXPECT_TRUE(Contains(lines[next++], "  DEV001  LinkUnavailable  " + openFailed)) << lines[2];
    }
    EXPECT_TRUE(Contains(lines[next], "  log  " + openFailed)) << lines[next];
    EXPECT_TRUE(Contains(lines.back(), " ms  event  停止采集")) << lines.back();
  }
}

// Without --readings a headless poll prints events, one line each, and no readings: start, the
// links' lines, a link failure once however often it is retried, its restoration, devices online
// and offline, alarms, stop.
TEST(PollCommandTest, PrintsEventsOnceEachWithoutReadings) {
  test::TempDir dir;
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1/2/3/4", "--unit",
                              "2:QX-5C-R1:fault=exception:4"});
  DeviceConfig alarmed = test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, 11, 100);
  alarmed.Channels[0].IMax = {true, 0.5};
  const DeviceConfig failing = test::TcpDevice("DEV002", "127.0.0.1", sim.TcpPort(0), 2, 5, 100);
  const DeviceConfig late = test::RtuDevice("DEV009", 9, 4, 11, 100);  // COM9 appears later
  const std::string config = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(config, {alarmed, failing, late}));

  CliProcess cli({"poll", config, "--seconds", "30", "--lang", "en"}, dir.path());
  ASSERT_TRUE(cli.started());
  std::vector<std::string> lines;
  std::string line;
  const auto readUntil = [&](const std::string& part) {
    while (cli.ReadLine(line, 10s)) {
      lines.push_back(line);
      if (Contains(line, part)) return true;
    }
    return false;
  };
  ASSERT_TRUE(readUntil("  log  Failed to open COM9: the port does not exist"));
  // The worker tries COM9 again every two seconds while it is absent.
  const auto quiet = std::chrono::steady_clock::now() + 4500ms;
  while (std::chrono::steady_clock::now() < quiet && cli.ReadLine(line, 500ms)) lines.push_back(line);
  {
    test::SimulatorProcess adapter(
        {"--pty", "--alias", dir.File("COM9"), "--unit", "4:QX-4CV-R1:current=1/2/3/4"});
    ASSERT_TRUE(readUntil("event  Device online: DEV009"));
    cli.Signal(SIGINT);
    while (cli.ReadLine(line, 10s)) lines.push_back(line);
    EXPECT_EQ(cli.Wait(10s), 0);
  }

  std::string all;
  for (const std::string& text : lines) all += text + "\n";
  const auto count = [&all](const std::string& part) {
    int n = 0;
    for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(Contains(lines.front(), " ms  event  Acquisition started with 3 device(s)")) << all;
  EXPECT_TRUE(Contains(lines.back(), " ms  event  Acquisition stopped")) << all;
  EXPECT_EQ(count("Failed to open COM9"), 1) << all;
  EXPECT_EQ(count("event  Link restored: COM9\n"), 1) << all;
  EXPECT_EQ(count("event  Device online: DEV001\n"), 1) << all;
  EXPECT_EQ(count("event  Device online: DEV009\n"), 1) << all;
  EXPECT_EQ(count("event  Device offline: DEV002: Slave exception 0x04 slave device failure\n"), 1) << all;
  EXPECT_EQ(count("event  Alarm raised: DEV001 channel 1 "), 1) << all;
  EXPECT_EQ(count(" 1 (limit 0.5)\n"), 1) << all;
  EXPECT_LT(all.find("Link restored: COM9"), all.find("Device online: DEV009")) << all;
  // No readings: no update lines with their values.
  EXPECT_EQ(count("I[A]:"), 0) << all;
  EXPECT_EQ(count("  Ok  "), 0) << all;
}

// --stats: every third answer of the module is an exception, so the n-th update of the device is a
// failure exactly when n is a multiple of three; the figures in each JSON update and in the
// summary at the end count exactly that.
TEST(PollCommandTest, StatsCountTheSimulatorsFaultPattern) {
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "text");
    // A simulator of its own for each run: it counts a unit's requests across connections, so the
    // pattern starts at the first request of the run.
    test::TempDir dir;
    test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:fault=exception:2/3"});
    const std::string config = dir.File("Velmora.ini");
    ASSERT_TRUE(SaveConfiguration(config, {test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, 2, 80)}));
    std::vector<std::string> args = {"poll", config, "--seconds", "2", "--stats", "--readings"};
    if (json) args.push_back("--json");
    CliProcess cli(args, dir.path());
    ASSERT_TRUE(cli.started());
    std::vector<std::string> lines;
    std::string line;
    while (cli.ReadLine(line, 10s)) lines.push_back(line);
    EXPECT_EQ(cli.Wait(10s), 0);
    ASSERT_FALSE(lines.empty());

    if (!json) {
      int updates = 0;
      for (const std::string& text : lines) updates += Contains(text, "  DEV001  ") && !Contains(text, "stats") ? 1 : 0;
      ASSERT_GE(updates, 6);
      const int failures = updates / 3;
      EXPECT_EQ(lines.back(), "stats  DEV001  requests " + std::to_string(updates) + "  good " +
                                  std::to_string(updates - failures) + "  timeouts 0  frame 0  exceptions " +
                                  std::to_string(failures) + "  link 0  other 0  reconnects 0" +
                                  lines.back().substr(lines.back().find("  response last/mean/max")))
          << lines.back();
      continue;
    }

    std::uint64_t n = 0;
    for (const std::string& text : lines) {
      const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
      ASSERT_FALSE(object.is_discarded()) << text;
      if (object["type"] != "update") continue;
      ++n;
      const bool hit = n % 3 == 0;
      EXPECT_EQ(object["status"], hit ? "ReadFailed" : "Ok") << text;
      EXPECT_EQ(object["errorClass"], hit ? "exception" : "none") << text;
      EXPECT_TRUE(object["responseMs"].is_number()) << text;
      const nlohmann::json& stats = object["stats"];
      EXPECT_EQ(stats["requests"], n) << text;
      EXPECT_EQ(stats["exceptions"], n / 3) << text;
      EXPECT_EQ(stats["good"], n - n / 3) << text;
      EXPECT_DOUBLE_EQ(stats["availabilityPercent"].get<double>(),
                       100.0 * static_cast<double>(n - n / 3) / static_cast<double>(n))
          << text;
    }
    ASSERT_GE(n, 6u);
    const nlohmann::json summary = nlohmann::json::parse(lines.back(), nullptr, false);
    EXPECT_EQ(summary["type"], "stats");
    EXPECT_EQ(summary["id"], "DEV001");
    EXPECT_EQ(summary["requests"], n);
    EXPECT_EQ(summary["exceptions"], n / 3);
    EXPECT_EQ(summary["timeouts"], 0);
    EXPECT_EQ(summary["reconnects"], 0);
    EXPECT_GE(summary["maxResponseMs"].get<double>(), summary["lastResponseMs"].get<double>());
  }
}

}  // namespace
}  // namespace velmora
