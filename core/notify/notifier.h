#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "acquisition/device_events.h"
#include "acquisition/worker_messages.h"
#include "config/station_settings.h"
#include "model/device_config.h"
#include "notify/delivery_log.h"
#include "notify/delivery_queue.h"
#include "notify/notify_channel.h"
#include "notify/notify_rules.h"

namespace velmora {

struct NotifierOptions {
  NotifySettings settings;
  std::string configPath;                       // relative secret files are found beside it
  std::string historyPath;                      // the delivery log's database; empty: no delivery log
  int keepDays = 730;                           // delivery log rows are kept this long
  std::string station;                          // empty: the host name
  NotifyTranslate translate;                    // the language of the messages; empty: Chinese
  std::function<std::int64_t()> clock;          // wall time for the rules; empty: the system clock
  DeliveryOptions delivery;                     // retries come from the settings
  std::function<void(const std::string&)> log;  // failures and refusals, Chinese core texts
  std::function<void(const DeliveryRecord&)> delivered;  // every outcome, from a delivery thread
  // The rules, kept by the caller across runs so that cool-downs and the hourly count outlast a
  // Stop and Start; empty: rules of this notifier's own, made from the settings.
  std::shared_ptr<NotifyRules> rules;
};

// Tells people about the station's events over the channels of [Notify]. It is a worker message
// receiver behind the window's (through the fan-out): a post only appends to a bounded queue and
// wakes the notifier's thread, which follows the devices with the window's rules
// (DeviceEventTracker), applies the notification rules and hands each message to the delivery
// thread of every channel. Nothing it does waits for a network or the disk on the poster's thread.
class Notifier : public WorkerMessageReceiver {
 public:
  Notifier(NotifierOptions options, std::vector<DeviceConfig> devices);
  ~Notifier() override;  // Stop(0)
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Builds the channels (reading their secret files) and starts the threads. False with the
  // Chinese message when a channel cannot be used or none is configured.
  bool Start(std::string& message);

  // Station-wide events, queued in order with the device updates. Their messages go ahead of
  // every message waiting and outside the hourly ceiling; the station's stop is told once.
  void StationStopped(const std::string& reason);
  void RecordingStopped(const std::string& reason);

  // Refuses further posts, lets the notifier's thread hand out what is queued, gives the channels
  // until waitMs after this call to deliver it, side by side, then ends every thread (Finish
  // only asks for it and returns at once). A later Stop may bring that deadline closer.
  void Finish(int waitMs);
  void Stop(int waitMs);

  // True once the threads have ended after Finish (Stop then returns at once).
  bool Done() const { return done_.load(); }

  // The channels in use ("email", "webhook", ...).
  std::vector<std::string> ChannelNames() const;

  // WorkerMessageReceiver
  bool IsAlive() const override { return alive_.load(); }
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;  // taken; log lines do not notify

 private:
  using Item = std::variant<std::unique_ptr<DeviceStatus>, NotifyEvent>;

  bool Post(Item item);
  void Run();
  void Handle(const NotifyEvent& event, std::int64_t nowMs);
  void Dispatch(const std::vector<RuleOutcome>& outcomes);
  void Record(const DeliveryRecord& record);
  void LogFailure(const DeliveryRecord& record);
  void LogFailuresLeft();
  std::int64_t Now() const;
  void Log(const std::string& text) const {
    if (options_.log) options_.log(text);
  }

  NotifierOptions options_;
  std::unordered_map<std::string, DeviceConfig> devices_;
  std::vector<DeviceConfig> deviceList_;
  std::string station_;

  // Touched by the notifier's thread only.
  DeviceEventTracker tracker_;
  std::shared_ptr<NotifyRules> rules_;
  std::vector<DeviceEvent> events_;

  std::vector<std::unique_ptr<DeliveryQueue>> queues_;
  std::unique_ptr<DeliveryLog> log_;
  std::atomic<bool> logFailed_{false};

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  std::uint64_t dropped_ = 0;
  bool finishing_ = false;
  bool stopTold_ = false;
  bool queuesStopping_ = false;
  std::int64_t deadlineMs_ = 0;  // NotifySteadyMs: the end of the channels' delivery after Finish

  // The failure lines of the log, at most one per channel and minute; the rest are counted.
  struct FailureLines {
    std::int64_t lastMs = 0;  // NotifySteadyMs of the last line; 0: none yet
    int untold = 0;           // failures since, not written as lines
  };
  std::mutex failuresLock_;
  std::unordered_map<std::string, FailureLines> failures_;
  std::atomic<bool> alive_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The result of sending the test message to one channel.
struct ChannelTestResult {
  std::string channel;  // "email", "webhook", ...
  bool sent = false;
  std::string detail;  // why it failed

  friend bool operator==(const ChannelTestResult&, const ChannelTestResult&) = default;
};

// Sends the test message once to every channel [Notify] configures (whatever Enabled says),
// without retries. False with a message when the channels cannot be built or none is configured;
// otherwise each channel's result in results.
bool SendTestNotifications(const NotifySettings& settings, const std::string& configPath,
                           const std::string& station, const NotifyTranslate& translate,
                           std::vector<ChannelTestResult>& results, std::string& message);

}  // namespace velmora
