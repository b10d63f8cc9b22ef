// Start-up figures of the main window. The program starts itself again as a child process for each
// measurement; the child builds the application and the main window exactly as the velmora
// executable does (on a configuration file in a temporary folder) and, when the window has painted
// its first frame, reports
//  - the time from just before the parent started the process (so loading the program and its
//    libraries counts) to the end of that first paint,
//  - its resident memory at that moment (VmRSS) and the largest so far (VmHWM).
// Two cases: no configuration file, and a file with 256 devices (all 16 channels each, every
// channel name set). Each case runs several times; the program prints min / median / max.
//
// Usage: ui-startup [runs per case (default 7)]
// Without a display the children run on the offscreen platform, which still paints into memory.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "config/config_store.h"
#include "main/velmora_dlg.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"

extern char** environ;

namespace velmora::bench {
namespace {

std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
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

// Notes the end of the window's first paint: the time is taken once the paint event has been
// handled (the next turn of the event loop), then the loop ends.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

// The child: the application and the window as in the velmora executable, until the first paint.
int Child(int argc, char** argv, const std::string& configPath, std::int64_t startNs) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  CVelmoraDlg window(configPath);
  FirstPaint firstPaint;
  window.installEventFilter(&firstPaint);
  window.show();
  QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
  if (QCoreApplication::exec() != 0) {
    std::fprintf(stderr, "ui-startup: the window did not paint within 30 s\n");
    return 1;
  }
  const double ms = static_cast<double>(MonotonicNs() - startNs) / 1e6;
  std::printf("%.1f %ld %ld %zu\n", ms, StatusKb("VmRSS"), StatusKb("VmHWM"), window.DeviceTable().size());
  std::fflush(stdout);
  window.removeEventFilter(&firstPaint);
  return 0;
}

struct Sample {
  double ms = 0;
  long rssKb = 0;
  long peakKb = 0;
  std::size_t devices = 0;
};

// Starts this program as a child on the configuration path and reads its one line of figures.
Sample RunChild(const std::string& self, const std::string& configPath) {
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("cannot create a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::vector<std::string> args = {self, "--child", configPath, ""};
  std::vector<char*> argv;
  pid_t pid = -1;
  const std::int64_t start = MonotonicNs();
  args[3] = std::to_string(start);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    throw std::runtime_error("cannot start " + self);
  }
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(output[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Sample sample;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%lf %ld %ld %zu", &sample.ms, &sample.rssKb, &sample.peakKb, &sample.devices) != 4) {
    throw std::runtime_error("the child did not report its figures");
  }
  return sample;
}

std::vector<DeviceConfig> FullDeviceList() {
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kMaxDevices; ++i) {
    DeviceConfig d;
    d.Id = "D" + std::to_string(i);
    d.Name = "启动" + std::to_string(i);
    d.Model = FindModelByName("QX-16C-R1")->modelId;
    d.Interface = kInterfaceEthernet;
    d.Ip = "127.0.0.1";
    d.TcpPort = 1024 + i;
    d.Slave = 1;
    for (int c = 0; c < kMaxChannels; ++c) d.Channels[static_cast<std::size_t>(c)].ChName = "回路" + std::to_string(c + 1);
    devices.push_back(d);
  }
  return devices;
}

void PrintCase(const char* title, std::vector<Sample> samples) {
  const auto line = [&](const char* what, auto field, const char* unit, double scale) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(static_cast<double>(field(s)) * scale);
    std::sort(values.begin(), values.end());
    std::printf("  %-28s min %7.1f   median %7.1f   max %7.1f %s\n", what, values.front(), values[values.size() / 2],
                values.back(), unit);
  };
  std::printf("%s: %zu runs, %zu devices loaded\n", title, samples.size(), samples.front().devices);
  line("time to the first paint", [](const Sample& s) { return s.ms; }, "ms", 1.0);
  line("resident memory then", [](const Sample& s) { return s.rssKb; }, "MB", 1.0 / 1024.0);
  line("largest resident memory", [](const Sample& s) { return s.peakKb; }, "MB", 1.0 / 1024.0);
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

int Parent(int runs) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-ui-startup-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  const std::filesystem::path dir = pattern;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string missing = (dir / "none" / "Velmora.ini").string();
  const std::string full = (dir / "Velmora.ini").string();
  if (!SaveConfiguration(full, FullDeviceList())) throw std::runtime_error("cannot write " + full);

  std::printf("ui-startup: %d runs per case, platform %s, load average %.1f\n", runs,
              qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : qPrintable("display " + qEnvironmentVariable("DISPLAY")),
              LoadAverage());
  RunChild(self, full);  // once unmeasured, so both cases find the libraries in the page cache
  std::vector<Sample> empty;
  std::vector<Sample> loaded;
  for (int run = 0; run < runs; ++run) {
    empty.push_back(RunChild(self, missing));
    loaded.push_back(RunChild(self, full));
  }
  PrintCase("no configuration file", empty);
  PrintCase("256 devices", loaded);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
      int childArgc = 1;
      return velmora::bench::Child(childArgc, argv, argv[2], std::atoll(argv[3]));
    }
    return velmora::bench::Parent(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ui-startup: %s\n", error.what());
    return 1;
  }
}
