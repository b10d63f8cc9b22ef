// velmora-cli poll: runs the acquisition engine on the devices of a configuration file and prints
// every device update and every log line of the workers as it arrives, until the given time has
// passed or the process is interrupted; then it stops the engine the way the window does.

#include <CLI/CLI.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/message_fanout.h"
#include "acquisition/worker_messages.h"
#include "cli_command.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "model/device_config.h"
#include "platform/stop_request.h"
#include "poll_feature.h"

namespace velmora::cli {

namespace {

// Lines waiting for a slow reader before further ones are dropped.
constexpr std::size_t kMaxQueuedLines = 100000;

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

// Formats each message as a worker posts it and hands the line to a printing thread, so a slow
// reader of the output never holds up the workers (a post must not block). While the reader lags
// behind by more than kMaxQueuedLines, further lines are dropped and counted on stderr.
class PrintingReceiver : public WorkerMessageReceiver {
 public:
  // features see every update before it is printed (they outlive the receiver's posts).
  PrintingReceiver(bool json, const std::vector<std::unique_ptr<PollFeature>>& features)
      : json_(json), features_(features), start_(std::chrono::steady_clock::now()), printer_([this] { PrintLines(); }) {}

  ~PrintingReceiver() override { Finish(); }

  bool IsAlive() const override { return alive_.load(); }

  // Refuses further posts, prints what is queued and ends the printing thread.
  void Finish() {
    alive_.store(false);
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      finishing_ = true;
    }
    queued_.notify_one();
    if (printer_.joinable()) {
      printer_.join();
    }
  }

  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override {
    const long long elapsed = ElapsedMs();
    const std::string t = std::to_string(elapsed);
    const int count = status->channelCount;
    std::string line;
    if (json_) {
      Json out;
      out["type"] = "update";
      out["t"] = elapsed;
      out["id"] = status->deviceId;
      out["timeMs"] = status->timeMs;
      out["status"] = UpdateStatusName(status->status);
      out["message"] = TranslateMessage(status->message);
      out["channelCount"] = count;
      out["hasVoltage"] = status->hasVoltage;
      out["current"] = JsonNumbers(status->current.data(), count);
      out["voltage"] = JsonNumbers(status->voltage.data(), status->hasVoltage != 0 ? count : 0);
      for (const auto& feature : features_) {
        feature->AnnotateUpdate(*status, &out);
      }
      line = JsonText(out);
    } else {
      for (const auto& feature : features_) {
        feature->AnnotateUpdate(*status, nullptr);
      }
      line = t + " ms  " + status->deviceId + "  " + UpdateStatusName(status->status) + "  " + TranslateMessage(status->message);
      if (count > 0) {
        line += "  I[A]: " + TextValues(status->current, count, "%.2f");
      }
      if (count > 0 && status->hasVoltage != 0) {
        line += "  U[V]: " + TextValues(status->voltage, count, "%.1f");
      }
    }
    return Queue(std::move(line));
  }

  bool PostLogLine(std::unique_ptr<std::string> text) override {
    const long long elapsed = ElapsedMs();
    if (json_) {
      Json out;
      out["type"] = "log";
      out["t"] = elapsed;
      out["text"] = TranslateMessage(*text);
      return Queue(JsonText(out));
    }
    return Queue(std::to_string(elapsed) + " ms  log  " + TranslateMessage(*text));
  }

 private:
  long long ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

  bool Queue(std::string line) {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      if (finishing_) {
        return false;
      }
      if (lines_.size() >= kMaxQueuedLines) {
        ++dropped_;
        return true;  // taken and discarded: the output cannot keep up
      }
      lines_.push_back(std::move(line));
    }
    queued_.notify_one();
    return true;
  }

  void PrintLines() {
    std::unique_lock<std::mutex> lock(queueLock_);
    for (;;) {
      queued_.wait(lock, [this] { return finishing_ || !lines_.empty(); });
      if (lines_.empty()) {
        return;  // finishing, and everything is printed
      }
      std::deque<std::string> batch;
      batch.swap(lines_);
      const std::size_t dropped = dropped_;
      dropped_ = 0;
      lock.unlock();
      if (dropped > 0) {
        std::fprintf(stderr, "%zu lines dropped: the output is read too slowly\n", dropped);
      }
      for (const std::string& line : batch) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
      }
      std::fflush(stdout);
      lock.lock();
    }
  }

  const bool json_;
  const std::vector<std::unique_ptr<PollFeature>>& features_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> alive_{true};
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
  bool finishing_ = false;
  std::thread printer_;  // last: started once everything it uses exists
};

bool ParseSeconds(const std::string& text, int& seconds) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, seconds);
  return result.ec == std::errc() && result.ptr == end && seconds > 0;
}

// Waits until the time is up (never when seconds is 0) or the user or the system asks the
// program to end (SIGINT, SIGTERM; Ctrl+C on Windows).
void WaitForEnd(StopRequest& stop, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int step = 1000;
    if (seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        return;
      }
      if (left < 1000) {
        step = static_cast<int>(left);
      }
    }
    if (stop.WaitFor(step)) {
      return;
    }
  }
}

class PollCommand : public CliCommand {
 public:
  PollCommand() {
    for (const PollFeatureEntry& entry : PollFeatures()) {
      features_.push_back(entry.make());
    }
  }

  std::string Usage() const override {
    std::string usage = "poll CONFIG.ini [--seconds N] [--json]";
    for (const auto& feature : features_) {
      usage += feature->Usage();
    }
    return usage;
  }

  std::string Help() const override {
    std::string help =
        "Runs acquisition on the enabled devices of CONFIG.ini and prints every device update and log\n"
        "line as it arrives (JSON lines with --json), for N seconds or until SIGINT or SIGTERM.\n";
    for (const auto& feature : features_) {
      help += feature->Help();
    }
    return help + "Exit status: 0 success, 1 the configuration cannot be used, 2 bad arguments.\n";
  }

  void Define(CLI::App& app) override {
    app.add_option("CONFIG.ini", path_)->required();
    secondsOption_ = app.add_option("--seconds", secondsText_);
    app.add_flag("--json", json_);
    for (const auto& feature : features_) {
      feature->Define(app);
    }
  }

  bool Check(std::string& reason) override {
    if (path_.empty()) {
      reason = "CONFIG.ini is empty";
      return false;
    }
    if (secondsOption_->count() > 0 && !ParseSeconds(secondsText_, seconds_)) {
      reason = "--seconds needs a whole number above 0, not '" + secondsText_ + "'";
      return false;
    }
    for (const auto& feature : features_) {
      if (!feature->Check(reason)) {
        return false;
      }
    }
    return true;
  }

  int Run() override {
    PollContext context;
    context.configPath = path_;
    context.json = json_;
    std::string message;
    LoadStatus status = LoadFailed;
    if (!LoadConfiguration(path_, message, context.devices, status)) {
      std::cerr << TranslateMessage(message) << "\n";
      return kExitFailed;
    }
    if (status == LoadPartial) {
      std::cerr << TranslateMessage(message) << "\n";
    }
    bool anyEnabled = false;
    for (const DeviceConfig& device : context.devices) {
      anyEnabled = anyEnabled || device.Enabled != 0;
    }
    if (!anyEnabled) {
      std::cerr << path_ << ": no enabled device to poll\n";
      return kExitFailed;
    }
    context.settings = ReadStationSettings(path_);

    StopRequest stop;
    return Poll(context, stop);
  }

 private:
  // Runs the engine with the printer in front of the features' receivers until the end.
  int Poll(const PollContext& context, StopRequest& stop) {
    auto printer = std::make_shared<PrintingReceiver>(json_, features_);
    std::vector<std::shared_ptr<WorkerMessageReceiver>> receivers{printer};
    for (const auto& feature : features_) {
      std::string error;
      if (!feature->Start(context, receivers, error)) {
        std::cerr << TranslateMessage(error) << "\n";
        printer->Finish();
        FinishFeatures();
        return kExitFailed;
      }
    }
    {
      AcquisitionSession session;
      session.Start(context.devices, std::make_shared<MessageFanout>(std::move(receivers)));
      WaitForEnd(stop, seconds_);

      session.ClearRunning();
      session.CloseAllLinks();
      session.WaitForWorkers();
      session.ClearReceiver();
    }
    printer->Finish();
    FinishFeatures();
    return kExitOk;
  }

  void FinishFeatures() {
    for (const auto& feature : features_) {
      feature->Finish();
    }
  }

  std::vector<std::unique_ptr<PollFeature>> features_;
  std::string path_;
  std::string secondsText_;
  CLI::Option* secondsOption_ = nullptr;
  int seconds_ = 0;
  bool json_ = false;
};

const CommandRegistration cmdPollRegistration(RegisterCommand<PollCommand>("poll"));

}  // namespace

}  // namespace velmora::cli
