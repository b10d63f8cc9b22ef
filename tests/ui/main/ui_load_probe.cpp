// Load probe for the main window (prints figures; not a test): the real window acquires from the
// module simulator with DEVICES modules of 16 channels, each on its own Modbus TCP endpoint and
// polled every 80 ms, with the all-devices row chosen so that every realtime row exists. After a
// warm-up it measures for SECONDS seconds and prints the process CPU share (workers included),
// and that of the window's thread alone, the lateness of a 10 ms timer on the window's thread
// (p50/p99/max), the number of updates delivered to the window, and how long Stop takes.
//
//   ui_load_probe [DEVICES] [SECONDS]

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "config/config_store.h"
#include "main/realtime_list_model.h"
#include "main/velmora_dlg.h"
#include "main/worker_events.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

using namespace velmora;

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Counts the device updates that reach the window.
class UpdateCounter : public QObject {
 public:
  qint64 updates = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == kDeviceUpdateEvent) ++updates;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const int devices = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kMaxDevices) : kMaxDevices;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

  std::vector<std::string> args;
  for (int i = 0; i < devices; ++i) {
    args.insert(args.end(), {"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1"});
  }
  test::SimulatorProcess sim(args);
  std::vector<DeviceConfig> configs;
  for (int i = 0; i < devices; ++i) {
    DeviceConfig d;
    d.Id = std::string("D").append(std::to_string(i));
    d.Name = std::string("负载").append(std::to_string(i));
    d.Model = 0;
    d.Interface = kInterfaceEthernet;
    d.Ip = "127.0.0.1";
    d.TcpPort = sim.TcpPort(i);
    d.Slave = 1;
    d.Interval = 80;
    configs.push_back(d);
  }
  test::TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  SaveConfiguration(path, configs);

  CVelmoraDlg window(path);
  window.show();
  window.StartCommand();
  RunFor(3000);  // connect and settle
  std::printf("devices %d, realtime rows %d, window %dx%d\n", devices, window.RealtimeModel()->rowCount(),
              window.width(), window.height());

  std::vector<double> lateness;
  QElapsedTimer clock;
  clock.start();
  qint64 expected = 10;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    lateness.push_back(static_cast<double>(std::max<qint64>(0, now - expected)));
    expected = now + 10;
  });
  UpdateCounter counter;
  window.installEventFilter(&counter);
  int onlineAtEnd = 0;
  const double cpuStart = CpuSeconds();
  const double windowCpuStart = ThreadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  tick.start(10);
  RunFor(seconds * 1000);
  tick.stop();
  window.removeEventFilter(&counter);
  const double cpu = CpuSeconds() - cpuStart;
  const double windowCpu = ThreadCpuSeconds() - windowCpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  for (const MonitoredDevice& d : window.DeviceTable()) onlineAtEnd += d.online;

  std::printf("cpu share %.1f %% of one core over %.1f s (window thread %.1f %%, worker threads the rest)\n",
              100.0 * cpu / wall, wall, 100.0 * windowCpu / wall);
  std::printf("10 ms timer lateness: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu ticks)\n", Percentile(lateness, 0.5),
              Percentile(lateness, 0.99), Percentile(lateness, 1.0), lateness.size());
  std::printf("updates delivered %lld (%.0f per second), online at end %d / %d\n",
              static_cast<long long>(counter.updates), counter.updates / wall, onlineAtEnd, devices);

  QElapsedTimer stopClock;
  stopClock.start();
  window.StopCommand();
  std::printf("stop took %lld ms\n", static_cast<long long>(stopClock.elapsed()));
  return 0;
}
