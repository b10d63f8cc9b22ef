// Figures of the acquisition engine against the module simulator:
//  - the time of the full stop sequence (ClearRunning, CloseAllLinks, WaitForWorkers,
//    ClearReceiver) with 256 TCP endpoints and with 16 busy RS485 buses on pseudo-terminals,
//    repeated, as min / median / max;
//  - the engine's own CPU cost (this process only; the simulator runs in another one) while
//    256 devices are polled every 80 ms, as the share of one core and updates per second;
//  - for comparison, the CPU cost of 256 threads that only pause as the workers do.
//
// Usage: engine-stop [stop repetitions (default 7; 0 measures the CPU cost only)]
//                    [seconds of CPU measurement (default 10)]
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/worker_messages.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "platform/cancel_event.h"
#include "platform/com_ports.h"
#include "platform/thread_timing.h"
#include "support/bench_simulator.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeviceCount = 256;
constexpr int kSerialBuses = 16;
constexpr int kDevicesPerBus = 4;
constexpr int kGateways = 16;
constexpr int kUnitsPerGateway = 16;
constexpr int kPollIntervalMs = 80;
constexpr const char* kTcpModel = "QX-12C-E1";
constexpr const char* kRtuModel = "QX-16C-R1";
// Every device must have reported once within this time before a figure is taken.
constexpr auto kWarmUpLimit = std::chrono::seconds(30);

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Counts what the workers post and notes which devices have reported. Device Ids are "D"
// followed by the device's index.
class CountingReceiver : public WorkerMessageReceiver {
 public:
  explicit CountingReceiver(int devices) : reported_(static_cast<std::size_t>(devices)) {}

  bool IsAlive() const override { return true; }

  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override {
    updates_.fetch_add(1, std::memory_order_relaxed);
    if (status->status == UpdateStatus::Ok) {
      okUpdates_.fetch_add(1, std::memory_order_relaxed);
    }
    const int index = std::atoi(status->deviceId.c_str() + 1);
    if (index >= 0 && index < static_cast<int>(reported_.size()) &&
        !reported_[static_cast<std::size_t>(index)].exchange(true, std::memory_order_relaxed)) {
      reportedCount_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }

  bool PostLogLine(std::unique_ptr<std::string>) override {
    logLines_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  long long Updates() const { return updates_.load(std::memory_order_relaxed); }
  long long OkUpdates() const { return okUpdates_.load(std::memory_order_relaxed); }
  long long Messages() const { return Updates() + logLines_.load(std::memory_order_relaxed); }
  bool AllReported() const { return reportedCount_.load(std::memory_order_relaxed) == reported_.size(); }

 private:
  std::vector<std::atomic<bool>> reported_;
  std::atomic<std::size_t> reportedCount_{0};
  std::atomic<long long> updates_{0};
  std::atomic<long long> okUpdates_{0};
  std::atomic<long long> logLines_{0};
};

std::string DeviceId(int index) {
  char id[8];
  std::snprintf(id, sizeof id, "D%03d", index);
  return id;
}

DeviceConfig TcpDevice(int index, int port, int unit) {
  DeviceConfig device;
  device.Id = DeviceId(index);
  device.Name = device.Id;
  device.Model = FindModelByName(kTcpModel)->modelId;
  device.Interface = kInterfaceEthernet;
  device.Slave = unit;
  device.Interval = kPollIntervalMs;
  device.Ip = "127.0.0.1";
  device.TcpPort = port;
  return device;
}

DeviceConfig RtuDevice(int index, int comPort, int slave) {
  DeviceConfig device;
  device.Id = DeviceId(index);
  device.Name = device.Id;
  device.Model = FindModelByName(kRtuModel)->modelId;
  device.Interface = kInterfaceRs485;
  device.Slave = slave;
  device.Interval = kPollIntervalMs;
  device.ComPort = comPort;
  return device;
}

// Starts the session and waits until every device has posted an update.
std::shared_ptr<CountingReceiver> StartAndWarmUp(AcquisitionSession& session, const std::vector<DeviceConfig>& devices) {
  auto receiver = std::make_shared<CountingReceiver>(static_cast<int>(devices.size()));
  session.Start(devices, receiver);
  const auto deadline = Clock::now() + kWarmUpLimit;
  while (!receiver->AllReported()) {
    if (Clock::now() >= deadline) {
      throw std::runtime_error("not every device reported within 30 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return receiver;
}

// The four steps of one stop, in milliseconds, and what arrived after the running flag was cleared.
struct StopTiming {
  double clearRunning = 0;
  double closeAllLinks = 0;
  double waitForWorkers = 0;
  double clearReceiver = 0;
  long long lateMessages = 0;

  double Total() const { return clearRunning + closeAllLinks + waitForWorkers + clearReceiver; }
};

StopTiming TimedStop(AcquisitionSession& session, const CountingReceiver& receiver) {
  StopTiming timing;
  const auto t0 = Clock::now();
  session.ClearRunning();
  const auto t1 = Clock::now();
  const long long messagesAtStop = receiver.Messages();
  session.CloseAllLinks();
  const auto t2 = Clock::now();
  session.WaitForWorkers();
  const auto t3 = Clock::now();
  session.ClearReceiver();
  const auto t4 = Clock::now();
  timing.clearRunning = Milliseconds(t1 - t0);
  timing.closeAllLinks = Milliseconds(t2 - t1);
  timing.waitForWorkers = Milliseconds(t3 - t2);
  timing.clearReceiver = Milliseconds(t4 - t3);
  timing.lateMessages = receiver.Messages() - messagesAtStop;
  return timing;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the devices several times for a while and stops them; prints the stop figures.
void MeasureStops(const char* title, const std::vector<DeviceConfig>& devices, int repetitions) {
  std::vector<double> totals;
  std::vector<double> clearRunning;
  std::vector<double> closeAllLinks;
  std::vector<double> waitForWorkers;
  std::vector<double> clearReceiver;
  long long late = 0;
  int workers = 0;
  // One session for every run, as the main window keeps one for its whole life.
  AcquisitionSession session;
  for (int run = 0; run < repetitions; ++run) {
    const auto receiver = StartAndWarmUp(session, devices);
    workers = session.WorkerCount();
    // Stop at a different moment of the polling cycle each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + 137 * run));
    const StopTiming timing = TimedStop(session, *receiver);
    totals.push_back(timing.Total());
    clearRunning.push_back(timing.clearRunning);
    closeAllLinks.push_back(timing.closeAllLinks);
    waitForWorkers.push_back(timing.waitForWorkers);
    clearReceiver.push_back(timing.clearReceiver);
    late += timing.lateMessages;
  }
  std::printf("\n%s: %zu devices, %d workers, %d stops\n", title, devices.size(), workers, repetitions);
  std::printf("  full stop        min %7.1f ms   median %7.1f ms   max %7.1f ms\n",
              *std::min_element(totals.begin(), totals.end()), Median(totals),
              *std::max_element(totals.begin(), totals.end()));
  std::printf("  median of steps  ClearRunning %.2f ms, CloseAllLinks %.1f ms, WaitForWorkers %.1f ms, "
              "ClearReceiver %.2f ms\n",
              Median(clearRunning), Median(closeAllLinks), Median(waitForWorkers), Median(clearReceiver));
  std::printf("  messages posted after ClearRunning returned: %lld\n", late);
  std::fflush(stdout);
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Voluntary and involuntary context switches of every thread of this process so far.
long long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Polls the devices for the given wall time after a warm-up and prints this process's CPU share.
void MeasureCpu(const char* title, const std::vector<DeviceConfig>& devices, int seconds, const BenchSimulator& sim) {
  AcquisitionSession session;
  const auto receiver = StartAndWarmUp(session, devices);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const double simBefore = sim.CpuSeconds();
  const long long switchesBefore = ContextSwitches();
  const double cpuBefore = ProcessCpuSeconds();
  const long long updatesBefore = receiver->Updates();
  const long long okBefore = receiver->OkUpdates();
  const auto wallBefore = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const long long switches = ContextSwitches() - switchesBefore;
  const double simCpu = sim.CpuSeconds() - simBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  const long long updates = receiver->Updates() - updatesBefore;
  const long long ok = receiver->OkUpdates() - okBefore;
  const int workers = session.WorkerCount();
  TimedStop(session, *receiver);

  const double perSecond = static_cast<double>(updates) / wall;
  std::printf("\n%s: %zu devices every %d ms, %d workers, %.1f s measured\n", title, devices.size(),
              kPollIntervalMs, workers, wall);
  std::printf("  engine CPU       %.2f s = %.1f %% of one core\n", cpu, 100.0 * cpu / wall);
  std::printf("  updates          %.0f per second (%lld, %lld of them Ok); at most %.0f per second "
              "without exchange time\n",
              perSecond, updates, ok, static_cast<double>(devices.size()) * 1000.0 / kPollIntervalMs);
  if (updates > 0) {
    std::printf("  per update       %.1f us of CPU, %.1f context switches\n", 1e6 * cpu / static_cast<double>(updates),
                static_cast<double>(switches) / static_cast<double>(updates));
  }
  std::printf("  simulator CPU    %.1f %% of one core meanwhile (other process)\n", 100.0 * simCpu / wall);
  std::fflush(stdout);
}

// The cost of the pauses alone: as many threads as TCP workers, each doing nothing but waiting
// 80 ms at a time on a stop event the way a worker pauses between reads (a poll on an eventfd
// with a time-out). What a worker costs per reading beyond this and the exchange is overhead.
// slackUs is the timer slack the threads allow (0: the kernel's default of 50 us).
void MeasurePauseFloor(int seconds, int slackUs) {
  CancelEvent stop;
  std::atomic<long long> pauses{0};
  std::vector<std::thread> threads;
  const double cpuBefore = ProcessCpuSeconds();
  const long long switchesBefore = ContextSwitches();
  const auto wallBefore = Clock::now();
  for (int i = 0; i < kDeviceCount; ++i) {
    threads.emplace_back([&stop, &pauses, i, slackUs] {
      if (slackUs > 0) AllowTimerSlack(slackUs);
      // Spread over the interval as the workers' reads are.
      stop.WaitFor(i * kPollIntervalMs / kDeviceCount);
      while (!stop.WaitFor(kPollIntervalMs)) pauses.fetch_add(1, std::memory_order_relaxed);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop.Signal();
  for (std::thread& thread : threads) thread.join();
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const long long switches = ContextSwitches() - switchesBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  const long long count = pauses.load();
  std::printf("\nPauses alone: %d threads waiting %d ms at a time on a stop event, timer slack %s, %.1f s\n",
              kDeviceCount, kPollIntervalMs, slackUs > 0 ? (std::to_string(slackUs) + " us").c_str() : "default",
              wall);
  if (count > 0) {
    std::printf("  %.0f pauses per second, %.1f us of CPU and %.1f context switches per pause (%.1f %% of one core)\n",
                static_cast<double>(count) / wall, 1e6 * cpu / static_cast<double>(count),
                static_cast<double>(switches) / static_cast<double>(count), 100.0 * cpu / wall);
  }
  std::fflush(stdout);
}

std::vector<std::string> UnitArgs(int firstUnit, int count, const std::string& model, const std::string& options) {
  std::vector<std::string> args;
  for (int unit = firstUnit; unit < firstUnit + count; ++unit) {
    args.push_back("--unit");
    args.push_back(std::to_string(unit) + ":" + model + options);
  }
  return args;
}

void AppendArgs(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

// 256 TCP endpoints with one module each: the stop figures and the CPU cost.
void RunSingleEndpoints(int repetitions, int cpuSeconds) {
  std::vector<std::string> args;
  for (int i = 0; i < kDeviceCount; ++i) {
    AppendArgs(args, {"--tcp", "127.0.0.1:0"});
    AppendArgs(args, UnitArgs(1, 1, kTcpModel, ":values=fixed"));
  }
  BenchSimulator sim(VELMORA_SIM_PATH, args);
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kDeviceCount; ++i) {
    devices.push_back(TcpDevice(i, sim.endpoints().at(static_cast<std::size_t>(i)).port, 1));
  }
  if (repetitions > 0) MeasureStops("Stop, 256 TCP endpoints with one module each", devices, repetitions);
  MeasureCpu("CPU, 256 TCP endpoints with one module each", devices, cpuSeconds, sim);
}

// 16 gateways with 16 units each (shared connections): the CPU cost.
void RunGateways(int cpuSeconds) {
  std::vector<std::string> args;
  for (int i = 0; i < kGateways; ++i) {
    AppendArgs(args, {"--tcp", "127.0.0.1:0"});
    AppendArgs(args, UnitArgs(1, kUnitsPerGateway, kTcpModel, ":values=fixed"));
  }
  BenchSimulator sim(VELMORA_SIM_PATH, args);
  std::vector<DeviceConfig> devices;
  for (int gateway = 0; gateway < kGateways; ++gateway) {
    const int port = sim.endpoints().at(static_cast<std::size_t>(gateway)).port;
    for (int unit = 1; unit <= kUnitsPerGateway; ++unit) {
      devices.push_back(TcpDevice(static_cast<int>(devices.size()), port, unit));
    }
  }
  MeasureCpu("CPU, 16 TCP gateways with 16 modules each", devices, cpuSeconds, sim);
}

// A temporary device folder that the engine uses instead of /dev while it exists.
class DeviceFolder {
 public:
  DeviceFolder() {
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      throw std::runtime_error("cannot create a temporary device folder");
    }
    path_ = pattern;
    SetDeviceDirectory(path_);
  }
  ~DeviceFolder() {
    SetDeviceDirectory("");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  DeviceFolder(const DeviceFolder&) = delete;
  DeviceFolder& operator=(const DeviceFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// 16 RS485 buses on pseudo-terminals named COM1 to COM16 in a temporary device folder, four
// modules on each; with silentUnit the last module of every bus never answers, so a worker is
// often blocked in an 800 ms read when the stop comes.
void RunSerialBuses(int repetitions, bool silentUnit) {
  const DeviceFolder folder;
  std::vector<std::string> args;
  for (int bus = 1; bus <= kSerialBuses; ++bus) {
    AppendArgs(args, {"--pty", "--alias", folder.File("COM" + std::to_string(bus))});
    const int answering = silentUnit ? kDevicesPerBus - 1 : kDevicesPerBus;
    AppendArgs(args, UnitArgs(1, answering, kRtuModel, ":values=fixed"));
    if (silentUnit) {
      AppendArgs(args, UnitArgs(kDevicesPerBus, 1, kRtuModel, ":fault=silent"));
    }
  }
  // Ends (removing its aliases) before the folder is removed.
  const BenchSimulator sim(VELMORA_SIM_PATH, args);
  std::vector<DeviceConfig> devices;
  for (int bus = 1; bus <= kSerialBuses; ++bus) {
    for (int slave = 1; slave <= kDevicesPerBus; ++slave) {
      devices.push_back(RtuDevice(static_cast<int>(devices.size()), bus, slave));
    }
  }
  MeasureStops(silentUnit ? "Stop, 16 RS485 buses, 3 answering and 1 silent module each"
                          : "Stop, 16 RS485 buses, 4 answering modules each",
               devices, repetitions);
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(0, std::atoi(argv[1])) : 7;
  const int cpuSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  signal(SIGPIPE, SIG_IGN);
  std::printf("engine-stop: %d stops per layout, %d s of CPU measurement, %u hardware threads\n", repetitions,
              cpuSeconds, std::thread::hardware_concurrency());
  try {
    velmora::bench::RunSingleEndpoints(repetitions, cpuSeconds);
    velmora::bench::RunGateways(cpuSeconds);
    velmora::bench::MeasurePauseFloor(cpuSeconds, 0);
    velmora::bench::MeasurePauseFloor(cpuSeconds, 1000);  // as the TCP workers allow
    if (repetitions > 0) {
      velmora::bench::RunSerialBuses(repetitions, false);
      velmora::bench::RunSerialBuses(repetitions, true);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine-stop: %s\n", error.what());
    return 1;
  }
  return 0;
}
