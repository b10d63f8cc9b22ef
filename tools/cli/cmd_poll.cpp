// velmora-cli poll: runs the acquisition engine on the devices of a configuration file and prints
// every device update and every log line of the workers as it arrives, until the given time has
// passed or the process is interrupted; then it stops the engine the way the window does.

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/worker_messages.h"
#include "cli_command.h"
#include "config/config_store.h"
#include "json_text.h"
#include "model/device_config.h"

namespace velmora::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

constexpr const char* kUsage = "poll CONFIG.ini [--seconds N] [--json]";

const char* StatusName(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::Ok:
      return "Ok";
    case UpdateStatus::ReadFailed:
      return "ReadFailed";
    case UpdateStatus::LinkUnavailable:
      return "LinkUnavailable";
  }
  return "ReadFailed";
}

std::string TextValues(const std::array<double, 16>& values, int count, const char* format) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), format, values[static_cast<std::size_t>(i)]);
    out += (i > 0 ? " " : "");
    out += buffer;
  }
  return out;
}

// Prints each message on its own line as soon as a worker posts it.
class PrintingReceiver : public WorkerMessageReceiver {
 public:
  explicit PrintingReceiver(bool json) : json_(json), start_(std::chrono::steady_clock::now()) {}

  bool IsAlive() const override { return alive_.load(); }
  void Close() { alive_.store(false); }

  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override {
    const std::string t = ElapsedMs();
    const int count = status->channelCount;
    std::string line;
    if (json_) {
      line = "{\"type\":\"update\",\"t\":" + t + ",\"id\":" + JsonString(status->deviceId) + ",\"status\":" +
             JsonString(StatusName(status->status)) + ",\"message\":" + JsonString(status->message) +
             ",\"channelCount\":" + std::to_string(count) + ",\"hasVoltage\":" + std::to_string(status->hasVoltage) +
             ",\"current\":" + JsonNumbers(status->current.data(), count) +
             ",\"voltage\":" + JsonNumbers(status->voltage.data(), status->hasVoltage != 0 ? count : 0) + "}";
    } else {
      line = t + " ms  " + status->deviceId + "  " + StatusName(status->status) + "  " + status->message;
      if (count > 0) {
        line += "  I[A]: " + TextValues(status->current, count, "%.2f");
      }
      if (count > 0 && status->hasVoltage != 0) {
        line += "  U[V]: " + TextValues(status->voltage, count, "%.1f");
      }
    }
    Print(line);
    return true;
  }

  bool PostLogLine(std::unique_ptr<std::string> text) override {
    const std::string t = ElapsedMs();
    if (json_) {
      Print("{\"type\":\"log\",\"t\":" + t + ",\"text\":" + JsonString(*text) + "}");
    } else {
      Print(t + " ms  log  " + *text);
    }
    return true;
  }

 private:
  std::string ElapsedMs() const {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }

  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(printLock_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  const bool json_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> alive_{true};
  std::mutex printLock_;
};

bool ParseSeconds(const std::string& text, int& seconds) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, seconds);
  return result.ec == std::errc() && result.ptr == end && seconds > 0;
}

// Waits until the time is up (never when seconds is 0) or SIGINT or SIGTERM arrives. The two
// signals are blocked in every thread, so they stay pending until taken here.
void WaitForEnd(const sigset_t& signals, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    timespec step{1, 0};
    if (seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        return;
      }
      if (left < 1000) {
        step = {0, static_cast<long>(left) * 1000000L};
      }
    }
    if (sigtimedwait(&signals, nullptr, &step) > 0) {
      return;
    }
  }
}

int RunPoll(const std::vector<std::string>& args) {
  std::string path;
  int seconds = 0;
  bool json = false;
  bool valid = true;
  for (std::size_t i = 0; i < args.size() && valid; ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--seconds") {
      valid = i + 1 < args.size() && ParseSeconds(args[i + 1], seconds);
      ++i;
    } else if (arg.empty() || arg.front() == '-' || !path.empty()) {
      valid = false;
    } else {
      path = arg;
    }
  }
  if (!valid || path.empty()) {
    std::cerr << "usage: velmora-cli " << kUsage << "\n";
    return kExitBadArguments;
  }

  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadFailed;
  if (!LoadConfiguration(path, message, devices, status)) {
    std::cerr << message << "\n";
    return kExitFailed;
  }
  if (status == LoadPartial) {
    std::cerr << message << "\n";
  }
  bool anyEnabled = false;
  for (const DeviceConfig& device : devices) {
    anyEnabled = anyEnabled || device.Enabled != 0;
  }
  if (!anyEnabled) {
    std::cerr << path << ": no enabled device to poll\n";
    return kExitFailed;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);

  auto receiver = std::make_shared<PrintingReceiver>(json);
  {
    AcquisitionSession session;
    session.Start(devices, receiver);
    WaitForEnd(signals, seconds);

    session.ClearRunning();
    session.CloseAllLinks();
    session.WaitForWorkers();
    session.ClearReceiver();
  }
  receiver->Close();

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return kExitOk;
}

const CommandRegistration registration({"poll", kUsage, &RunPoll});

}  // namespace

}  // namespace velmora::cli
