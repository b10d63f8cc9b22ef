// Figures of the history recorder:
//  - its cost under the load of 256 devices x 16 channels updated every 80 ms (3,200 readings a
//    second, posted by a pacing thread as the workers would), with RecordIntervalMs=0 and with the
//    default 1000 ms, as extra CPU share of one core and extra resident memory against the same
//    load posted to a receiver that drops everything. Each mode runs in a child process of its own;
//  - the database growth of one device-day at the defaults: a day of readings every 80 ms with
//    moving values, fed with the times of a day;
//  - the time velmora-cli takes to export that device-day as CSV, and a 30-day minute aggregate.
//
// Usage: history-recorder [seconds per cost run (default 20)] [folder for the databases (default a
// fresh folder under /tmp)]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/history_recorder.h"
#include "model/device_config.h"

extern char** environ;

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 256;
constexpr int kChannels = 16;
constexpr int kPeriodMs = 80;
constexpr int kModelId = 0;  // QX-16C-R1
constexpr std::int64_t kDayMs = 86'400'000;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory in KiB (VmRSS) or its peak (VmHWM).
long MemoryKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return 0;
}

std::vector<DeviceConfig> Devices(int count) {
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < count; ++i) {
    DeviceConfig d;
    d.Id = "D" + std::to_string(i);
    d.Name = d.Id;
    d.Model = kModelId;
    d.Interface = kInterfaceEthernet;
    d.Ip = "127.0.0.1";
    d.Interval = kPeriodMs;
    devices.push_back(d);
  }
  return devices;
}

// A reading of a 16-channel module with values that move slowly, in whole 0.01 A as modules give.
std::unique_ptr<DeviceStatus> Reading(int device, std::int64_t timeMs) {
  auto u = std::make_unique<DeviceStatus>();
  u->deviceId = "D" + std::to_string(device);
  u->message = "正常";
  u->channelCount = kChannels;
  u->timeMs = timeMs;
  for (int c = 0; c < kChannels; ++c) {
    const double wave = std::sin(static_cast<double>(timeMs) / 60000.0 + device * 0.1 + c);
    u->current[c] = std::round((20.0 + 15.0 * wave + (timeMs / kPeriodMs % 7) * 0.01) * 100.0) / 100.0;
  }
  return u;
}

class DroppingReceiver : public WorkerMessageReceiver {
 public:
  bool IsAlive() const override { return true; }
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus>) override { return true; }
  bool PostLogLine(std::unique_ptr<std::string>) override { return true; }
};

struct CostFigures {
  double cpuShare = 0;  // percent of one core
  long rssKiB = 0;      // resident after the run, minus before
  long peakKiB = 0;     // peak resident, minus before
  double postsPerSecond = 0;
  unsigned long long dropped = 0;
};

// Posts 256 readings every 80 ms for the given time, as the workers would.
CostFigures RunLoad(int seconds, int mode, const std::string& folder) {
  const std::vector<DeviceConfig> devices = Devices(kDevices);
  std::shared_ptr<history::HistoryRecorder> recorder;
  std::shared_ptr<WorkerMessageReceiver> receiver = std::make_shared<DroppingReceiver>();
  if (mode >= 0) {
    history::RecorderOptions options;
    options.path = folder + "/cost-" + std::to_string(mode) + ".db";
    options.recordIntervalMs = mode;
    recorder = std::make_shared<history::HistoryRecorder>(options);
    recorder->Start(devices);
    receiver = recorder;
  }
  // Warm up for two seconds, then measure.
  const long rssBefore = MemoryKiB("VmRSS:");
  long long posts = 0;
  double cpuStart = 0;
  auto measureStart = Clock::now();
  const auto start = Clock::now();
  const auto warmUp = std::chrono::seconds(2);
  auto next = start;
  for (int tick = 0;; ++tick) {
    const auto now = Clock::now();
    if (now - start >= warmUp && cpuStart == 0) {
      cpuStart = CpuSeconds();
      measureStart = now;
      posts = 0;
    }
    if (now - start >= warmUp + std::chrono::seconds(seconds)) break;
    const std::int64_t t = UtcNowMs();
    for (int d = 0; d < kDevices; ++d) {
      receiver->PostDeviceUpdate(Reading(d, t));
      ++posts;
    }
    next += std::chrono::milliseconds(kPeriodMs);
    std::this_thread::sleep_until(next);
  }
  CostFigures figures;
  const double wall = std::chrono::duration<double>(Clock::now() - measureStart).count();
  figures.cpuShare = 100.0 * (CpuSeconds() - cpuStart) / wall;
  figures.rssKiB = MemoryKiB("VmRSS:") - rssBefore;
  figures.peakKiB = MemoryKiB("VmHWM:") - rssBefore;
  figures.postsPerSecond = static_cast<double>(posts) / wall;
  if (recorder) {
    figures.dropped = recorder->Counters().droppedUpdates;
    recorder->Stop();
  }
  return figures;
}

// Runs one cost mode in a child process, so that its memory figures are its own.
void CostInChild(int seconds, int mode, const std::string& folder, const char* name) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const CostFigures f = RunLoad(seconds, mode, folder);
    char line[256];
    const int n = std::snprintf(line, sizeof line, "%-28s cpu %5.1f %%  rss +%6.1f MiB  peak +%6.1f MiB  %.0f posts/s  dropped %llu\n",
                                name, f.cpuShare, f.rssKiB / 1024.0, f.peakKiB / 1024.0, f.postsPerSecond, f.dropped);
    if (write(pipeFds[1], line, static_cast<std::size_t>(n)) < 0) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  char buffer[512] = {};
  const ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  std::fputs(n > 0 ? buffer : "(no figures)\n", stdout);
  std::fflush(stdout);
}

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// Feeds one device with the readings of a whole day (every 80 ms) through the recorder at the
// default settings; the growth of the file per device-day.
void DeviceDay(const std::string& path, std::int64_t dayStart) {
  history::RecorderOptions options;
  options.path = path;
  options.rawDays = 3650;
  options.keepDays = 3650;
  options.queueCapacity = 1 << 20;
  {
    history::HistoryRecorder empty(options);
    empty.Start(Devices(1));
    empty.Stop();
  }
  const long emptySize = FileSize(path);
  const auto start = Clock::now();
  history::HistoryRecorder recorder(options);
  recorder.Start(Devices(1));
  long long posted = 0;
  for (std::int64_t t = dayStart; t < dayStart + kDayMs; t += kPeriodMs) {
    recorder.PostDeviceUpdate(Reading(0, t));
    ++posted;
    // Let the writer keep up instead of dropping (this is a figure of size, not of speed).
    if (posted % 20000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  recorder.Stop();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto counters = recorder.Counters();
  std::printf("device-day: %lld readings recorded in %.1f s (%.0f/s), %llu dropped, file %+.2f MiB "
              "(%.0f bytes per kept reading incl. minutes and indexes)\n",
              posted, seconds, posted / seconds, static_cast<unsigned long long>(counters.droppedUpdates), (FileSize(path) - emptySize) / 1048576.0,
              static_cast<double>(FileSize(path) - emptySize) / 86400.0);
}

// Thirty days of one device, a reading every minute (the aggregates are what is exported).
void ThirtyDays(const std::string& path, std::int64_t end) {
  history::RecorderOptions options;
  options.path = path;
  options.rawDays = 3650;
  options.keepDays = 3650;
  options.queueCapacity = 1 << 20;
  history::HistoryRecorder recorder(options);
  recorder.Start(Devices(1));
  for (std::int64_t t = end - 30 * kDayMs; t < end; t += 60'000) recorder.PostDeviceUpdate(Reading(0, t));
  recorder.Stop();
}

// Runs velmora-cli with its output to /dev/null; the best and median wall time of the runs.
void TimeCli(const char* label, const std::vector<std::string>& args, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{VELMORA_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) std::printf("%s: velmora-cli failed (%d)\n", label, status);
  }
  std::sort(times.begin(), times.end());
  std::printf("%-34s best %6.1f ms  median %6.1f ms  (%d runs, process start included)\n", label, times.front(),
              times[times.size() / 2], runs);
}

std::string IsoUtc(std::int64_t ms) {
  const std::time_t t = ms / 1000;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora::bench;
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  std::string folder = argc > 2 ? argv[2] : "";
  if (folder.empty()) {
    char pattern[] = "/tmp/velmora-history-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;
  }
  std::printf("%d devices x %d channels every %d ms, %d s per cost run, databases in %s\n", kDevices, kChannels,
              kPeriodMs, seconds, folder.c_str());
  CostInChild(seconds, -1, folder, "no recorder (load only)");
  CostInChild(seconds, 1000, folder, "recorder, RecordIntervalMs=1000");
  CostInChild(seconds, 0, folder, "recorder, RecordIntervalMs=0");

  const std::int64_t today = velmora::UtcNowMs() / kDayMs * kDayMs;
  const std::string day = folder + "/device-day.db";
  DeviceDay(day, today - 2 * kDayMs);
  const std::string month = folder + "/thirty-days.db";
  ThirtyDays(month, today);
  TimeCli("export one device-day as CSV",
          {"history", day, "export", "--device", "D0", "--from", IsoUtc(today - 2 * kDayMs), "--to",
           IsoUtc(today - kDayMs)},
          7);
  TimeCli("export 30 days of 1-minute aggregates",
          {"history", month, "export", "--device", "D0", "--from", IsoUtc(today - 30 * kDayMs), "--to", IsoUtc(today),
           "--every", "1m"},
          7);
  return 0;
}
