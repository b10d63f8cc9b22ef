/*
 * Runs one background thread that turns device updates and station-wide events into notifications.
 * Posters only append to items_ under lock_ and signal wake_; Run swaps the whole queue into a
 * local batch, feeds device updates through tracker_ to get device events, offers every event to
 * rules_ and fans each approved notification out to every channel's DeliveryQueue. Start must
 * succeed before any post is accepted, because alive_ stays false until then. Finish sets one
 * steady-clock deadline, and Run, once drained, stops all queues against it. Delivery records come
 * back from the queue threads through Record, which writes the delivery log, throttles failure
 * lines and calls the delivered callback.
 */
#include "notify/notifier.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace velmora {

namespace {

// Device updates waiting for the notifier's thread; beyond, further ones are dropped (the
// thread only follows states, so this is minutes of a large station).
constexpr std::size_t kMaxQueuedItems = 20000;
// The notifier's thread looks at the minimum-duration timers at least this often.
constexpr int kTickMs = 200;

// Start's message when the settings build no channel at all.
constexpr const char* kNoChannel = "通知已启用，但没有设置任何通知渠道";

// A channel's failures reach the log as one line per this time, with the count of the others.
constexpr std::int64_t kFailureLineMs = 60000;

// Only these two kinds are pushed to the queues with the urgent flag; device alarms, test and
// summary messages wait their turn.
bool Urgent(NotifyEventKind kind) {
  return kind == NotifyEventKind::StationStopped || kind == NotifyEventKind::RecordingStopped;
}

}  // namespace

// A caller's shared rules are used when given, so their state survives a new Notifier; otherwise
// rules are built from the settings. devices_ indexes the devices by Id for Run's name lookup, and
// a repeated Id keeps the first entry because emplace does not overwrite.
Notifier::Notifier(NotifierOptions options, std::vector<DeviceConfig> devices)
    : options_(std::move(options)),
      deviceList_(std::move(devices)),
      rules_(options_.rules ? options_.rules : std::make_shared<NotifyRules>(options_.settings)) {
  for (const DeviceConfig& d : deviceList_) devices_.emplace(d.Id, d);
  station_ = options_.station.empty() ? NotifyStationName() : options_.station;
  // The retry count always comes from the settings, replacing whatever options.delivery held.
  options_.delivery.retries = options_.settings.retries;
}

// Stop(0) gives the channels no further time, so anything still queued has only until now.
Notifier::~Notifier() { Stop(0); }

// Wall time for the rules, from the given clock when set; failure throttling and stop deadlines
// use NotifySteadyMs instead.
std::int64_t Notifier::Now() const { return options_.clock ? options_.clock() : UtcNowMs(); }

// Fails before any thread exists when a channel cannot be built or none is configured, leaving
// alive_ false so posts are refused. Each channel gets its own DeliveryQueue, whose records reach
// Record on that queue's thread.
bool Notifier::Start(std::string& message) {
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  if (!MakeNotifyChannels(options_.settings, options_.configPath, channels, message)) return false;
  if (channels.empty()) {
    message = kNoChannel;
    return false;
  }
  if (!options_.historyPath.empty())
    log_ = std::make_unique<DeliveryLog>(options_.historyPath, options_.keepDays);
  for (auto& channel : channels) {
    queues_.push_back(std::make_unique<DeliveryQueue>(std::move(channel), options_.delivery,
                                                      [this](const DeliveryRecord& r) { Record(r); }));
  }
  for (auto& queue : queues_) queue->Start();
  // The tracker is reset to the configured devices and the rules told of a new run before the
  // thread can touch them.
  tracker_.Reset(deviceList_);
  rules_->NewRun();
  // Set before the thread starts, so posts arriving at once are queued rather than refused.
  alive_.store(true);
  thread_ = std::thread([this] {
    // Linux limits thread names to 15 characters; this one fits.
    pthread_setname_np(pthread_self(), "velmora-notify");
    Run();
  });
  return true;
}

std::vector<std::string> Notifier::ChannelNames() const {
  std::vector<std::string> names;
  for (const auto& queue : queues_) names.emplace_back(queue->Name());
  return names;
}

// Returns false once Finish has run or before Start. At kMaxQueuedItems only device updates are
// dropped and counted, still returning true; station events are appended past the limit.
bool Notifier::Post(Item item) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (finishing_ || !alive_.load()) return false;
    if (items_.size() >= kMaxQueuedItems && std::holds_alternative<std::unique_ptr<DeviceStatus>>(item)) {
      ++dropped_;
      return true;
    }
    items_.push_back(std::move(item));
  }
  wake_.notify_one();
  return true;
}

bool Notifier::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) { return Post(std::move(status)); }

// The line is discarded; the result only reports whether the notifier is running.
bool Notifier::PostLogLine(std::unique_ptr<std::string> line) {
  (void)line;
  return alive_.load();
}

void Notifier::StationStopped(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // stopTold_ is set before posting, so a second call does nothing even when the first post was
    // refused.
    if (stopTold_) return;
    stopTold_ = true;
  }
  NotifyEvent e;
  e.kind = NotifyEventKind::StationStopped;
  e.timeMs = UtcNowMs();
  e.message = reason;
  Post(std::move(e));
}

void Notifier::RecordingStopped(const std::string& reason) {
  NotifyEvent e;
  e.kind = NotifyEventKind::RecordingStopped;
  e.timeMs = UtcNowMs();
  e.message = reason;
  Post(std::move(e));
}

// When nothing is queued each pass waits at most kTickMs, then handles the whole batch without the
// lock, so posters never wait on rule work or composing.
void Notifier::Run() {
  std::deque<Item> batch;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (items_.empty() && !finishing_) wake_.wait_for(lock, std::chrono::milliseconds(kTickMs));
    batch.swap(items_);
    // Read under the same lock as the swap, so the loop ends only after a pass that saw finishing
    // and then found no new items.
    const bool finishing = finishing_;
    const std::uint64_t dropped = dropped_;
    dropped_ = 0;
    lock.unlock();
    if (dropped > 0) Log("通知：设备状态来得太快，已丢弃 " + std::to_string(dropped) + " 条");
    for (Item& item : batch) {
      // Read per item, so a long batch advances the rules' clock item by item.
      const std::int64_t now = Now();
      if (auto* update = std::get_if<std::unique_ptr<DeviceStatus>>(&item)) {
        events_.clear();
        tracker_.Apply(**update, events_);
        for (const DeviceEvent& event : events_) {
          const auto found = devices_.find(event.deviceId);
          // A device missing from the configuration still notifies, with an empty name that
          // ComposeNotification replaces by its id.
          Handle(MakeNotifyEvent(event, found == devices_.end() ? nullptr : &found->second), now);
        }
      } else {
        Handle(std::get<NotifyEvent>(item), now);
      }
    }
    batch.clear();
    std::vector<RuleOutcome> outcomes;
    // Ticks after every pass, so timed rules fire even when no input arrives.
    rules_->Tick(Now(), outcomes);
    Dispatch(outcomes);
    lock.lock();
    if (finishing && items_.empty()) break;
  }
  // Tells a later Stop that the queues already hold a deadline and need any closer one handed to
  // them directly.
  queuesStopping_ = true;
  const std::int64_t deadline = deadlineMs_;
  lock.unlock();
  // The channels deliver side by side until the one deadline of the stop.
  for (auto& queue : queues_) queue->BeginStop(deadline);
  for (auto& queue : queues_) queue->Join();
  // Writes the counts of failures that never got their own line because their minute had not
  // passed.
  LogFailuresLeft();
  done_.store(true);
}

void Notifier::Handle(const NotifyEvent& event, std::int64_t nowMs) {
  std::vector<RuleOutcome> outcomes;
  rules_->Offer(event, nowMs, outcomes);
  Dispatch(outcomes);
}

void Notifier::Dispatch(const std::vector<RuleOutcome>& outcomes) {
  for (const RuleOutcome& outcome : outcomes) {
    const Notification n = ComposeNotification(outcome.event, station_, options_.translate);
    // A held outcome is not sent but is still recorded as Held with the rules' reason, so the
    // delivery log and callback see it.
    if (!outcome.send) {
      DeliveryRecord held;
      held.notification = n;
      held.status = DeliveryStatus::Held;
      held.detail = outcome.reason;
      held.timeMs = UtcNowMs();
      Record(held);
      continue;
    }
    for (auto& queue : queues_) queue->Push(n, Urgent(n.event.kind));
  }
}

// Runs on delivery threads and, for held messages, on the notifier's thread; the failure map has
// its own lock and the log-failed flag is atomic.
void Notifier::Record(const DeliveryRecord& record) {
  if (record.status == DeliveryStatus::Failed) LogFailure(record);
  if (log_) {
    std::string message;
    if (!log_->Write(record, message)) {
      // Told once; the deliveries go on without their log.
      if (!logFailed_.exchange(true)) Log("无法记录通知日志：" + message);
    }
  }
  if (options_.delivered) options_.delivered(record);
}

// At most one line per channel and kFailureLineMs: failures at 0 s, 10 s and 30 s write a line at
// 0 s and count two; one at 65 s writes a line mentioning those two and resets the count.
void Notifier::LogFailure(const DeliveryRecord& record) {
  const std::int64_t now = NotifySteadyMs();
  int untold = 0;
  {
    std::lock_guard<std::mutex> lock(failuresLock_);
    FailureLines& lines = failures_[record.channel];
    if (lines.lastMs != 0 && now - lines.lastMs < kFailureLineMs) {
      ++lines.untold;
      return;
    }
    lines.lastMs = now;
    untold = std::exchange(lines.untold, 0);
  }
  std::string line = "通知发送失败（" + ChannelDisplayName(record.channel) + "）：" + record.notification.subject +
                     "：" + record.detail;
  if (untold > 0) line += "（此前一分钟内另有 " + std::to_string(untold) + " 条发送失败，详见通知日志）";
  Log(line);
}

void Notifier::LogFailuresLeft() {
  std::vector<std::pair<std::string, int>> left;
  {
    std::lock_guard<std::mutex> lock(failuresLock_);
    for (auto& [channel, lines] : failures_) {
      if (lines.untold > 0) left.emplace_back(channel, std::exchange(lines.untold, 0));
    }
  }
  // Sorted by channel name, so the closing lines come in a fixed order.
  std::sort(left.begin(), left.end());
  for (const auto& [channel, untold] : left) {
    Log("通知发送失败（" + ChannelDisplayName(channel) + "）：另有 " + std::to_string(untold) +
        " 条通知发送失败，详见通知日志");
  }
}

// Only the first call sets the deadline; a negative waitMs counts as zero.
void Notifier::Finish(int waitMs) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (finishing_) return;
    finishing_ = true;
    deadlineMs_ = NotifySteadyMs() + std::max(waitMs, 0);
  }
  alive_.store(false);
  wake_.notify_one();
}

// After the thread is joined, Stop(0) ends every queue without further wait.
void Notifier::Stop(int waitMs) {
  Finish(waitMs);
  {
    // A shorter wait than Finish gave brings the deadline closer.
    std::lock_guard<std::mutex> lock(lock_);
    const std::int64_t deadline = NotifySteadyMs() + std::max(waitMs, 0);
    if (deadline < deadlineMs_) {
      deadlineMs_ = deadline;
      // Once Run has handed its deadline to the queues, a closer one must be passed to them again;
      // before that Run reads deadlineMs_ itself.
      if (queuesStopping_) {
        for (auto& queue : queues_) queue->BeginStop(deadline);
      }
    }
  }
  if (thread_.joinable()) thread_.join();
  for (auto& queue : queues_) queue->Stop(0);
}

// Builds fresh channels, apart from any running Notifier, and sends on the caller's thread one
// channel after another. cancel stays false, so only each channel's time-out bounds the wait, and
// a failing channel does not stop the rest from being tried.
bool SendTestNotifications(const NotifySettings& settings, const std::string& configPath,
                           const std::string& station, const NotifyTranslate& translate,
                           std::vector<ChannelTestResult>& results, std::string& message) {
  results.clear();
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  if (!MakeNotifyChannels(settings, configPath, channels, message)) return false;
  if (channels.empty()) {
    message = "没有设置任何通知渠道";
    return false;
  }
  NotifyEvent event;
  event.kind = NotifyEventKind::Test;
  event.timeMs = UtcNowMs();
  const Notification n =
      ComposeNotification(event, station.empty() ? NotifyStationName() : station, translate);
  const std::atomic<bool> cancel{false};
  for (auto& channel : channels) {
    ChannelTestResult r;
    r.channel = channel->Name();
    r.sent = channel->Send(n, cancel, r.detail);
    results.push_back(std::move(r));
  }
  return true;
}

}  // namespace velmora
