// velmora-cli poll: runs the acquisition engine on the devices of a configuration file until the
// given time has passed or the process is interrupted; then it stops the engine the way the window
// does. It prints what a station's log needs, one line per event as it happens: start and stop,
// the workers' log lines (links started, lost, reopened; a link failure once while it lasts), a
// link restored, devices online and offline, alarms raised and cleared, and the features' notices
// (recorder, publisher). Every device update (a line per reading) only with --readings.

#include <CLI/CLI.hpp>

#include <algorithm>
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
#include <unordered_map>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/device_events.h"
#include "acquisition/message_fanout.h"
#include "acquisition/worker_messages.h"
#include "cli_command.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "model/channel_rules.h"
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

// The name of a device's link in event lines: "COM3" or "TCP 127.0.0.1:502".
std::string LinkName(const DeviceConfig& device) {
  if (device.Interface == kInterfaceEthernet)
    return "TCP " + device.Ip + ":" + std::to_string(device.TcpPort);
  return "COM" + std::to_string(device.ComPort);
}

// Formats each message as a worker posts it and hands the line to a printing thread, so a slow
// reader of the output never holds up the workers (a post must not block). While the reader lags
// behind by more than kMaxQueuedLines, further lines are dropped and counted on stderr.
class PrintingReceiver : public WorkerMessageReceiver {
 public:
  // features see every update before it is printed (they outlive the receiver's posts).
  PrintingReceiver(bool json, bool readings, const std::vector<DeviceConfig>& devices,
                   const std::vector<std::unique_ptr<PollFeature>>& features)
      : json_(json), readings_(readings), features_(features), start_(std::chrono::steady_clock::now()) {
    tracker_.Reset(devices);
    for (const DeviceConfig& device : devices) links_[device.Id] = LinkName(device);
    printer_ = std::thread([this] { PrintLines(); });
  }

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

  // An event of the run itself (started, stopped): kind names it in JSON, text is a message.
  void PrintEvent(const char* kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(eventLock_);
    Queue(EventLine(kind, nullptr, text));
  }

  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override {
    std::lock_guard<std::mutex> lock(eventLock_);
    Json annotations = Json::object();
    for (const auto& feature : features_) {
      feature->AnnotateUpdate(*status, readings_ && json_ ? &annotations : nullptr);
    }
    bool queued = true;
    if (readings_) queued = Queue(ReadingLine(*status, annotations));
    NoteLink(*status);
    events_.clear();
    tracker_.Apply(*status, events_);
    for (const DeviceEvent& event : events_) queued = Queue(DeviceEventLine(event)) && queued;
    return queued;
  }

  bool PostLogLine(std::unique_ptr<std::string> text) override {
    std::lock_guard<std::mutex> lock(eventLock_);
    // A link that cannot be had is retried every few seconds, each time with the same line: it is
    // printed once while the link stays down.
    for (auto& [link, down] : downLinks_) {
      if (down.message == *text) {
        if (down.logged) return IsAlive();
        down.logged = true;
      }
    }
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
  struct DownLink {
    std::string message;
    bool logged = false;
  };

  // The line of one update; annotations: the features' keys for its JSON object.
  std::string ReadingLine(const DeviceStatus& status, const Json& annotations) {
    const long long elapsed = ElapsedMs();
    const int count = status.channelCount;
    if (json_) {
      Json out;
      out["type"] = "update";
      out["t"] = elapsed;
      out["id"] = status.deviceId;
      out["timeMs"] = status.timeMs;
      out["status"] = UpdateStatusName(status.status);
      out["message"] = TranslateMessage(status.message);
      out["channelCount"] = count;
      out["hasVoltage"] = status.hasVoltage;
      out["current"] = JsonNumbers(status.current.data(), count);
      out["voltage"] = JsonNumbers(status.voltage.data(), status.hasVoltage != 0 ? count : 0);
      for (auto it = annotations.begin(); it != annotations.end(); ++it) out[it.key()] = *it;
      return JsonText(out);
    }
    std::string line = std::to_string(elapsed) + " ms  " + status.deviceId + "  " +
                       UpdateStatusName(status.status) + "  " + TranslateMessage(status.message);
    if (count > 0) {
      line += "  I[A]: " + TextValues(status.current, count, "%.2f");
    }
    if (count > 0 && status.hasVoltage != 0) {
      line += "  U[V]: " + TextValues(status.voltage, count, "%.1f");
    }
    return line;
  }

  // Follows the device's link: down while its updates say it cannot be had, restored (an event)
  // at the first update after that which reached the link.
  void NoteLink(const DeviceStatus& status) {
    const auto found = links_.find(status.deviceId);
    if (found == links_.end()) return;
    const std::string& link = found->second;
    if (status.status == UpdateStatus::LinkUnavailable) {
      DownLink& down = downLinks_[link];
      if (down.message != status.message) down = DownLink{status.message, false};
      return;
    }
    if (downLinks_.erase(link) > 0) Queue(EventLine("link-restored", nullptr, "链路恢复：" + link));
  }

  std::string DeviceEventLine(const DeviceEvent& event) {
    const std::string channel = std::to_string(event.channel + 1);
    const std::string alarm = AlarmText(AlarmBit(event.quantity, event.side));
    std::string text;
    switch (event.kind) {
      case DeviceEventKind::Online:
        text = "设备上线：" + event.deviceId;
        break;
      case DeviceEventKind::Offline:
        text = "设备离线：" + event.deviceId + "：" + event.message;
        break;
      case DeviceEventKind::AlarmRaised:
        text = "报警产生：" + event.deviceId + " 通道" + channel + " " + alarm + " " +
               JsonText(JsonNumber(event.value)) + "（限值 " + JsonText(JsonNumber(event.limit)) + "）";
        break;
      case DeviceEventKind::AlarmCleared:
        text = "报警解除：" + event.deviceId + " 通道" + channel + " " + alarm;
        break;
    }
    return EventLine(DeviceEventKindName(event.kind), &event, text);
  }

  std::string EventLine(const char* kind, const DeviceEvent* event, const std::string& text) {
    const long long elapsed = ElapsedMs();
    if (!json_) return std::to_string(elapsed) + " ms  event  " + TranslateMessage(text);
    Json out;
    out["type"] = "event";
    out["t"] = elapsed;
    out["event"] = kind;
    if (event != nullptr) {
      out["id"] = event->deviceId;
      out["timeMs"] = event->timeMs;
      if (event->channel >= 0) {
        out["channel"] = event->channel + 1;
        out["value"] = JsonNumber(event->value);
        out["limit"] = JsonNumber(event->limit);
      }
    }
    out["text"] = TranslateMessage(text);
    return JsonText(out);
  }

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
  const bool readings_;
  const std::vector<std::unique_ptr<PollFeature>>& features_;
  const std::chrono::steady_clock::time_point start_;
  std::unordered_map<std::string, std::string> links_;  // device id -> link name; fixed at start
  std::atomic<bool> alive_{true};
  // The posting workers' shared state: one worker at a time folds its update in and queues its
  // lines, so a device's events come out in the order of its updates.
  std::mutex eventLock_;
  DeviceEventTracker tracker_;
  std::vector<DeviceEvent> events_;
  std::unordered_map<std::string, DownLink> downLinks_;
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<std::string> lines_;
  std::size_t dropped_ = 0;
  bool finishing_ = false;
  std::thread printer_;  // started once everything it uses exists
};

bool ParseSeconds(const std::string& text, int& seconds) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, seconds);
  return result.ec == std::errc() && result.ptr == end && seconds > 0;
}

// Waits until the time is up (never when seconds is 0) or the user or the system asks the
// program to end (SIGINT, SIGTERM; Ctrl+C on Windows); returns why it ended, as a core message.
std::string WaitForEnd(StopRequest& stop, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int step = 1000;
    if (seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        return "运行时间已到（--seconds " + std::to_string(seconds) + "）";
      }
      if (left < 1000) {
        step = static_cast<int>(left);
      }
    }
    if (stop.WaitFor(step)) {
      return "收到停止请求（" + stop.Cause() + "）";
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
    std::string usage = "poll CONFIG.ini [--seconds N] [--json] [--readings]";
    for (const auto& feature : features_) {
      usage += feature->Usage();
    }
    return usage;
  }

  std::string Help() const override {
    std::string help = TranslateMessage(
        "对 CONFIG.ini 中启用的设备运行采集，运行 N 秒或直到收到 SIGINT 或 SIGTERM。\n"
        "每个事件打印一行：开始和停止、链路的日志（启动、中断、重新打开；链路持续不可用时只打印一次）、\n"
        "链路恢复、设备上线和离线、报警产生和解除，以及记录和发布的状态；每次读数一行只在 --readings "
        "时打印。\n");
    for (const auto& feature : features_) {
      help += feature->Help();
    }
    return help;
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("运行结束（时间到或收到 SIGINT、SIGTERM）")},
            {kExitFailed, TranslateMessage("配置无法使用（无法载入或没有启用的设备）")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("CONFIG.ini", path_, TranslateMessage("站点的配置文件"))->required();
    secondsOption_ = app.add_option("--seconds", secondsText_,
                                    TranslateMessage("运行 N 秒后停止（默认一直运行到 SIGINT 或 SIGTERM）"))
                         ->type_name("N");
    app.add_flag("--json", json_,
                 TranslateMessage("每行输出一个 JSON 对象（type 为 event、log、update 或 stats）"));
    app.add_flag("--readings", readings_, TranslateMessage("每次读数也打印一行（设备、状态、消息、数值）"));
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
    auto printer = std::make_shared<PrintingReceiver>(json_, readings_, context.devices, features_);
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
      const auto enabled = std::count_if(context.devices.begin(), context.devices.end(),
                                         [](const DeviceConfig& device) { return device.Enabled != 0; });
      printer->PrintEvent("started", "开始采集，共 " + std::to_string(enabled) + " 台设备");
      AcquisitionSession session;
      session.Start(context.devices, std::make_shared<MessageFanout>(std::move(receivers)));
      const std::string reason = WaitForEnd(stop, seconds_);
      for (const auto& feature : features_) {
        feature->Stopping(reason);
      }

      session.ClearRunning();
      session.CloseAllLinks();
      session.WaitForWorkers();
      session.ClearReceiver();
      printer->PrintEvent("stopped", "停止采集");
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
  bool readings_ = false;
};

const CommandRegistration cmdPollRegistration(RegisterCommand<PollCommand>("poll"));

}  // namespace

}  // namespace velmora::cli
