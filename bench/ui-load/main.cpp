// Load figures of the real main window: it acquires from velmora-sim (a child process, so its CPU
// time is not counted) with 256 modules of 16 channels, each on its own Modbus TCP endpoint and
// polled every 80 ms, with the all-devices row chosen so that all 4,096 realtime rows exist. Once
// every device has reported it measures for a fixed time and prints
//  - the process CPU share (window thread and workers) and the window thread's own share,
//  - the lateness of a 10 ms timer on the window's thread (p50 / p99 / max),
//  - the backlog of worker messages queued for the window (posted, not yet handled), sampled
//    every 100 ms: at the start, the largest, at the end, and its trend,
//  - the updates handled per second and the time Stop takes afterwards.
//
// Usage: ui-load [devices (default 256)] [seconds of measurement (default 20)] [history]
// where history is "on" (the default settings: the window records every run), "every" (records
// every reading, RecordIntervalMs=0) or "off" ([History] Enabled=0).
// Without a display it runs on the offscreen platform, which still paints into memory.
#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <filesystem>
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
#include "main/velmora_dlg.h"
#include "main/worker_events.h"
#include "model/device_config.h"
#include "support/bench_simulator.h"

namespace velmora::bench {
namespace {

constexpr int kPollIntervalMs = 80;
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

// Counts the worker messages that reach the window.
class HandledCounter : public QObject {
 public:
  std::uint64_t handled = 0;
  std::uint64_t updates = 0;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == kDeviceUpdateEvent) {
      ++handled;
      ++updates;
    } else if (event->type() == kLogMessageEvent) {
      ++handled;
    }
    return false;
  }
};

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

int Run(int devices, int seconds, const std::string& history) {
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
    d.Interval = kPollIntervalMs;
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
  HandledCounter counter;
  window.installEventFilter(&counter);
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
  RunEventsFor(1000);

  std::printf("platform %s, window %dx%d, %d devices x 16 channels every %d ms, realtime rows %d, warm-up %.1f s\n",
              qPrintable(QGuiApplication::platformName()), window.width(), window.height(), devices,
              kPollIntervalMs, window.RealtimeModel()->rowCount(), static_cast<double>(warmUp.elapsed()) / 1000.0);

  const auto backlog = [&window, &counter] {
    return static_cast<double>(window.MessageReceiver().PostedCount() - counter.handled);
  };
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
  const std::uint64_t updatesAtStart = counter.updates;
  const double cpuStart = ProcessCpuSeconds();
  const double windowCpuStart = ThreadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  tick.start(kTickMs);
  sampler.start(kSampleMs);
  RunEventsFor(seconds * 1000);
  tick.stop();
  sampler.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double windowCpu = ThreadCpuSeconds() - windowCpuStart;
  const double backlogAtEnd = backlog();
  const std::uint64_t updates = counter.updates - updatesAtStart;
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
  std::printf("10 ms timer lateness: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu ticks)\n",
              Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0), lateness.size());
  std::printf("queue backlog (messages posted, not yet handled): start %.0f, largest %.0f, end %.0f, "
              "trend %+.1f per second (%zu samples)\n",
              backlogAtStart, largest, backlogAtEnd, trend, backlogSamples.size());
  std::printf("updates handled %llu (%.0f per second), online at end %d / %d\n",
              static_cast<unsigned long long>(updates), static_cast<double>(updates) / wall, online, devices);

  QElapsedTimer stopClock;
  stopClock.start();
  window.StopCommand();
  std::printf("stop took %lld ms\n", static_cast<long long>(stopClock.elapsed()));
  window.removeEventFilter(&counter);
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  const int devices = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, velmora::kMaxDevices) : velmora::kMaxDevices;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  try {
    return velmora::bench::Run(devices, seconds, argc > 3 ? argv[3] : "on");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ui-load: %s\n", error.what());
    return 1;
  }
}
