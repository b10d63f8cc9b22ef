// Load figures of the real main window: it acquires from velmora-sim (a child process, so its CPU
// time is not counted) with modules of 16 channels, each on its own Modbus TCP endpoint and polled
// every 80 ms (or the interval given), with the all-devices row chosen so that all realtime rows
// exist. Once every device has reported it measures for a fixed time and prints
//  - the process CPU share (window thread and workers) and the window thread's own share, and the
//    CPU time per reading (per update handled by the window),
//  - the lateness of a 10 ms timer on the window's thread (p50 / p99 / max),
//  - the backlog of worker messages queued for the window (posted, not yet taken), sampled
//    every 100 ms: at the start, the largest, at the end, and its trend,
//  - the updates handled per second, the resident memory, the simulator's CPU share and the time
//    Stop takes afterwards.
//
// Usage: ui-load [devices (default 256)] [seconds of measurement (default 20)] [history] [interval ms (default 80)] [--views]
//        ui-load --table [seconds per cell (default 10)] [history]
// where history is "on" (the default settings: the window records every run), "every" (records
// every reading, RecordIntervalMs=0) or "off" ([History] Enabled=0). --views opens the live trend
// of the first device (all 16 channels) and the alarm journal before the measurement, so that they
// are measured with the window.
// --table measures 16, 64 and 256 devices at intervals of 80, 200 and 1000 ms, each in a fresh
// process of its own, and prints how CPU share, CPU per reading and memory grow.
// Without a display it runs on the offscreen platform, which still paints into memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "main/realtime_list_model.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "main/worker_events.h"
#include "model/device_config.h"
#include "support/bench_simulator.h"
#include "trend/trend_window.h"

extern char** environ;

namespace velmora::bench {
namespace {

constexpr int kDefaultIntervalMs = 80;
constexpr const char* kModel = "QX-16C-R1";  // 16 currents
constexpr int kModelId = 0;
constexpr int kTickMs = 10;
constexpr int kSampleMs = 100;
constexpr int kWarmUpLimitMs = 30000;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void RunEventsFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// A line "Name:   1234 kB" of /proc/self/status, in kB.
long StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return -1;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double Mean(std::vector<double>::const_iterator first, std::vector<double>::const_iterator last) {
  return first == last ? 0.0 : std::accumulate(first, last, 0.0) / static_cast<double>(last - first);
}

// A folder for the configuration file, removed again at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-ui-load-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// What one run measured; the table collects these from its child processes.
struct Figures {
  int devices = 0;
  int intervalMs = 0;
  double wall = 0;
  double cpu = 0;
  double windowCpu = 0;
  double simCpu = 0;
  double updates = 0;
  long rssKb = 0;
  double backlogLargest = 0;
  double backlogTrend = 0;
};

// The one line a child of --table prints last.
constexpr const char* kFiguresTag = "figures:";

int Run(int devices, int seconds, int intervalMs, const std::string& history, bool views, bool figuresLine) {
  std::vector<std::string> args;
  for (int i = 0; i < devices; ++i) {
    args.insert(args.end(), {"--tcp", "127.0.0.1:0", "--unit", std::string("1:") + kModel});
  }
  BenchSimulator sim(VELMORA_SIM_PATH, args);
  if (static_cast<int>(sim.endpoints().size()) < devices) {
    std::fprintf(stderr, "the simulator opened %zu endpoints, %d wanted\n", sim.endpoints().size(), devices);
    return 1;
  }
  std::vector<DeviceConfig> configs;
  for (int i = 0; i < devices; ++i) {
    DeviceConfig d;
    d.Id = "D" + std::to_string(i);
    d.Name = "负载" + std::to_string(i);
    d.Model = kModelId;
    d.Interface = kInterfaceEthernet;
    d.Ip = "127.0.0.1";
    d.TcpPort = sim.endpoints()[static_cast<std::size_t>(i)].port;
    d.Slave = 1;
    d.Interval = intervalMs;
    configs.push_back(d);
  }
  ScratchDir dir;
  const std::string path = dir.File("Velmora.ini");
  StationSettings settings;
  settings.history.enabled = history != "off";
  settings.history.recordIntervalMs = history == "every" ? 0 : settings.history.recordIntervalMs;
  if (!SaveConfiguration(path, configs, settings)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  CVelmoraDlg window(path);
  window.resize(1280, 600);
  window.show();
  window.StartCommand();
  if (!window.IsAcquisitionRunning() || !window.FilterDeviceId().empty()) {
    std::fprintf(stderr, "acquisition did not start with the all-devices row chosen\n");
    return 1;
  }

  // Every device reports at least once before anything is measured.
  QElapsedTimer warmUp;
  warmUp.start();
  const auto allReported = [&window] {
    return std::all_of(window.DeviceTable().begin(), window.DeviceTable().end(),
                       [](const MonitoredDevice& d) { return d.hasUpdate != 0; });
  };
  while (!allReported() && warmUp.elapsed() < kWarmUpLimitMs) {
    RunEventsFor(100);
  }
  if (!allReported()) {
    std::fprintf(stderr, "not every device reported within %d s\n", kWarmUpLimitMs / 1000);
    return 1;
  }
  if (views) {
    TrendWindow* trend = window.Views().OpenTrend(0, {});
    window.Views().JournalCommand();
    if (trend == nullptr || window.Views().Journal() == nullptr) {
      std::fprintf(stderr, "the trend or the journal did not open\n");
      return 1;
    }
    std::printf("open: live trend of %s with %zu channels, alarm journal\n", trend->Device().Id.c_str(),
                trend->Selection().channels.size());
  }
  RunEventsFor(1000);

  std::printf("platform %s, window %dx%d, %d devices x 16 channels every %d ms, realtime rows %d, warm-up %.1f s, "
              "load average %.1f\n",
              qPrintable(QGuiApplication::platformName()), window.width(), window.height(), devices, intervalMs,
              window.RealtimeModel()->rowCount(), static_cast<double>(warmUp.elapsed()) / 1000.0, LoadAverage());

  const WindowMessageReceiver& receiver = window.MessageReceiver();
  const auto backlog = [&receiver] { return static_cast<double>(receiver.PostedCount() - receiver.TakenCount()); };
  QElapsedTimer clock;
  clock.start();
  std::vector<double> lateness;
  qint64 due = kTickMs;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    lateness.push_back(static_cast<double>(std::max<qint64>(0, now - due)));
    due = now + kTickMs;
  });
  std::vector<double> backlogSamples;
  std::vector<double> sampleTimes;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    backlogSamples.push_back(backlog());
    sampleTimes.push_back(static_cast<double>(clock.elapsed()) / 1000.0);
  });

  const double backlogAtStart = backlog();
  const std::uint64_t updatesAtStart = receiver.TakenUpdateCount();
  const double simCpuStart = sim.CpuSeconds();
  const double cpuStart = ProcessCpuSeconds();
  const double windowCpuStart = ThreadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  // The table leaves the lateness probe out: its 100 wake-ups a second would be counted as the
  // window's own cost, which matters at the lowest rates of readings.
  if (!figuresLine) tick.start(kTickMs);
  sampler.start(kSampleMs);
  RunEventsFor(seconds * 1000);
  tick.stop();
  sampler.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double windowCpu = ThreadCpuSeconds() - windowCpuStart;
  const double simCpu = sim.CpuSeconds() - simCpuStart;
  const long rssKb = StatusKb("VmRSS");
  const double backlogAtEnd = backlog();
  const std::uint64_t updates = receiver.TakenUpdateCount() - updatesAtStart;
  int online = 0;
  for (const MonitoredDevice& d : window.DeviceTable()) {
    online += d.online;
  }

  // Trend: the mean of the last fifth of the samples against that of the first fifth.
  double trend = 0.0;
  const std::size_t fifth = backlogSamples.size() / 5;
  if (fifth > 0) {
    const double early = Mean(backlogSamples.begin(), backlogSamples.begin() + static_cast<long>(fifth));
    const double late = Mean(backlogSamples.end() - static_cast<long>(fifth), backlogSamples.end());
    const double span = Mean(sampleTimes.end() - static_cast<long>(fifth), sampleTimes.end()) -
                        Mean(sampleTimes.begin(), sampleTimes.begin() + static_cast<long>(fifth));
    trend = span > 0.0 ? (late - early) / span : 0.0;
  }
  const double largest = backlogSamples.empty() ? 0.0 : *std::max_element(backlogSamples.begin(), backlogSamples.end());

  std::printf("measured %.1f s, history %s\n", wall, history.c_str());
  std::printf("cpu share %.1f %% of one core (window thread %.1f %%, worker threads the rest)\n",
              100.0 * cpu / wall, 100.0 * windowCpu / wall);
  if (updates > 0) {
    std::printf("cpu per reading %.1f us (window thread %.1f us)\n", 1e6 * cpu / static_cast<double>(updates),
                1e6 * windowCpu / static_cast<double>(updates));
  }
  if (!figuresLine) std::printf("10 ms timer lateness: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu ticks)\n",
              Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0), lateness.size());
  std::printf("queue backlog (messages posted, not yet taken): start %.0f, largest %.0f, end %.0f, "
              "trend %+.1f per second (%zu samples)\n",
              backlogAtStart, largest, backlogAtEnd, trend, backlogSamples.size());
  std::printf("updates handled %llu (%.0f per second), online at end %d / %d\n",
              static_cast<unsigned long long>(updates), static_cast<double>(updates) / wall, online, devices);
  std::printf("resident memory %.1f MB, simulator cpu %.1f %% of one core (other process)\n",
              static_cast<double>(rssKb) / 1024.0, 100.0 * simCpu / wall);

  QElapsedTimer stopClock;
  stopClock.start();
  window.StopCommand();
  std::printf("stop took %lld ms\n", static_cast<long long>(stopClock.elapsed()));
  if (figuresLine) {
    std::printf("%s %d %d %.3f %.4f %.4f %.4f %.0f %ld %.0f %.2f\n", kFiguresTag, devices, intervalMs, wall, cpu,
                windowCpu, simCpu, static_cast<double>(updates), rssKb, largest, trend);
  }
  std::fflush(stdout);
  return 0;
}

// Runs this program as a child for one cell of the table and reads its figures line.
bool RunCell(const std::string& self, int devices, int seconds, int intervalMs, const std::string& history,
             Figures& figures) {
  int output[2];
  if (pipe(output) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::vector<std::string> args = {self, std::to_string(devices), std::to_string(seconds), history,
                                   std::to_string(intervalMs), "--figures"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    return false;
  }
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(output[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::size_t at = text.rfind(kFiguresTag);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    std::fprintf(stderr, "%s", text.c_str());
    return false;
  }
  return std::sscanf(text.c_str() + at + std::strlen(kFiguresTag), "%d %d %lf %lf %lf %lf %lf %ld %lf %lf",
                     &figures.devices, &figures.intervalMs, &figures.wall, &figures.cpu, &figures.windowCpu,
                     &figures.simCpu, &figures.updates, &figures.rssKb, &figures.backlogLargest, &figures.backlogTrend) == 10;
}

int RunTable(int seconds, const std::string& history) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::printf("ui-load --table: %d s per cell, history %s, each cell a fresh process, load average %.1f at the start\n",
              seconds, history.c_str(), LoadAverage());
  std::printf("%7s %8s %10s %8s %14s %16s %12s %8s %10s %8s\n", "devices", "interval", "readings/s", "cpu %",
              "(window thr.)", "cpu per reading", "(window thr.)", "RSS MB", "sim cpu %", "backlog");
  std::fflush(stdout);
  for (int devices : {16, 64, 256}) {
    for (int interval : {80, 200, 1000}) {
      Figures f;
      if (!RunCell(self, devices, seconds, interval, history, f) || f.wall <= 0 || f.updates <= 0) {
        std::fprintf(stderr, "ui-load: the cell %d devices / %d ms failed\n", devices, interval);
        return 1;
      }
      std::printf("%7d %6d ms %10.0f %8.2f %14.2f %13.1f us %9.1f us %8.1f %10.1f %8.0f\n", devices, interval,
                  f.updates / f.wall, 100.0 * f.cpu / f.wall, 100.0 * f.windowCpu / f.wall, 1e6 * f.cpu / f.updates,
                  1e6 * f.windowCpu / f.updates, static_cast<double>(f.rssKb) / 1024.0, 100.0 * f.simCpu / f.wall,
                  f.backlogLargest);
      std::fflush(stdout);
    }
  }
  std::printf("load average %.1f at the end\n", LoadAverage());
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  if (argc > 1 && std::strcmp(argv[1], "--table") == 0) {
    return velmora::bench::RunTable(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10, argc > 3 ? argv[3] : "on");
  }
  // Positional arguments first; the flags may stand anywhere.
  std::vector<std::string> positional;
  bool figuresLine = false;
  bool views = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--figures") == 0) {
      figuresLine = true;
    } else if (std::strcmp(argv[i], "--views") == 0) {
      views = true;
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  const auto arg = [&positional](std::size_t i) { return i < positional.size() ? positional[i].c_str() : nullptr; };
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  const int devices = arg(0) ? std::clamp(std::atoi(arg(0)), 1, velmora::kMaxDevices) : velmora::kMaxDevices;
  const int seconds = arg(1) ? std::max(1, std::atoi(arg(1))) : 20;
  const std::string history = arg(2) ? arg(2) : "on";
  const int interval = arg(3) ? std::clamp(std::atoi(arg(3)), velmora::kIntervalMin, velmora::kIntervalMax)
                              : velmora::bench::kDefaultIntervalMs;
  try {
    return velmora::bench::Run(devices, seconds, interval, history, views, figuresLine);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ui-load: %s\n", error.what());
    return 1;
  }
}
