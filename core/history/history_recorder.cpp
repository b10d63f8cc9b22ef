/*
 * Records device readings, device events and log lines into the history database on one writer
 * thread, so no producer thread ever touches the database. PostDeviceUpdate and PostLogLine push
 * Messages into a bounded queue under queueLock_; when it is full the oldest message is dropped
 * and counted by kind. Writer::Run wakes on the commit interval, at half capacity or on Stop,
 * swaps the queue out, folds readings through ReadingFolder, turns status changes into events
 * through DeviceEventTracker, and writes each cycle in one transaction. A failed write closes the
 * store, discards pending data and retries the open later. Status and counters are shared with
 * callers under statusLock_.
 */
#include "history/history_recorder.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "acquisition/device_events.h"
#include "history/history_store.h"
#include "history/reading_folder.h"
#include "history/station_lock.h"

namespace velmora::history {

namespace {

// Milliseconds per day, used to turn rawDays and keepDays into pruning cutoffs.
constexpr std::int64_t kDayMs = 86400000;

// Reason passed to ClearActiveAlarms when a run finishes normally.
const char* const kStoppedByAcquisition = "采集停止";
// Reason passed to ClearAbandonedAlarms on the first open of a run, for alarms an earlier run left
// active.
const char* const kAbandoned = "记录中断";

// Station events belong to no device; value and limit are NaN so readers see them as absent rather
// than zero.
HistoryEvent StationEvent(EventKind kind, std::int64_t timeMs, std::string message) {
  HistoryEvent event;
  event.kind = kind;
  event.timeMs = timeMs;
  event.value = std::nan("");
  event.limit = std::nan("");
  event.message = std::move(message);
  return event;
}

// Only the alarm kinds carry channel, quantity, side, value and limit; Online and Offline events
// keep NaN value and limit.
HistoryEvent FromDeviceEvent(const DeviceEvent& e) {
  HistoryEvent event;
  event.timeMs = e.timeMs;
  event.deviceId = e.deviceId;
  event.message = e.message;
  event.value = std::nan("");
  event.limit = std::nan("");
  switch (e.kind) {
    case DeviceEventKind::Online:
      event.kind = EventKind::Online;
      break;
    case DeviceEventKind::Offline:
      event.kind = EventKind::Offline;
      break;
    case DeviceEventKind::AlarmRaised:
    case DeviceEventKind::AlarmCleared:
      event.kind = e.kind == DeviceEventKind::AlarmRaised ? EventKind::AlarmRaised : EventKind::AlarmCleared;
      event.channel = e.channel;
      event.quantity = e.quantity;
      event.side = e.side;
      event.value = e.value;
      event.limit = e.limit;
      break;
  }
  return event;
}

}  // namespace

// Takes only the path, record interval and retention days from the settings; every other option
// keeps the value RecorderOptions gives it.
RecorderOptions RecorderOptions::FromSettings(const std::string& configPath, const HistorySettings& settings) {
  RecorderOptions options;
  options.path = ProgramHistoryDatabasePath(configPath, settings);
  options.recordIntervalMs = settings.recordIntervalMs;
  options.rawDays = settings.rawDays;
  options.keepDays = settings.keepDays;
  return options;
}

// The recorder's thread: everything that touches the database happens here.
class HistoryRecorder::Writer {
  // An event waiting for the next commit, with the device event it came from when it changes the
  // alarm journal.
  struct Pending {
    HistoryEvent event;
    std::optional<DeviceEvent> device;  // device events also change the alarm journal
  };

 public:
  // The device list is copied, so the caller's vector may change after Start. index_ gives each Id
  // its position; folded rows carry that position as deviceKey until WritePending maps it to a
  // database key.
  Writer(HistoryRecorder& recorder, const std::vector<DeviceConfig>& devices, std::int64_t startMs)
      : r_(recorder),
        options_(recorder.options_),
        devices_(devices),
        startMs_(startMs),
        folder_(options_.recordIntervalMs, options_.holdMs, options_.minuteHoldMs) {
    tracker_.Reset(devices_);
    for (std::size_t i = 0; i < devices_.size(); ++i) index_.emplace(devices_[i].Id, static_cast<std::int64_t>(i));
  }

  void Run() {
    std::deque<Message> batch;
    for (;;) {
      bool stopping = false;
      std::uint64_t droppedUpdates = 0;
      std::uint64_t droppedLines = 0;
      std::int64_t firstDropMs = 0;
      {
        std::unique_lock<std::mutex> lock(r_.queueLock_);
        // Waits at most commitIntervalMs, and wakes earlier on Stop or once the queue holds half
        // its capacity (capacity 1000 wakes at 500).
        r_.wake_.wait_for(lock, std::chrono::milliseconds(options_.commitIntervalMs), [this] {
          return r_.stopping_ || r_.queue_.size() >= options_.queueCapacity / 2;
        });
        // Swapping takes the whole queue in one step, so producers are blocked only for the swap
        // and not for the writes; the cleared batch goes back as the next empty queue.
        batch.swap(r_.queue_);
        stopping = r_.stopping_;
        // exchange reports each drop once and restarts the count for the next cycle.
        droppedUpdates = std::exchange(r_.droppedUpdates_, 0);
        droppedLines = std::exchange(r_.droppedLines_, 0);
        firstDropMs = std::exchange(r_.firstDropMs_, 0);
      }
      const std::int64_t now = UtcNowMs();
      if (droppedUpdates + droppedLines > 0) {
        // Handled before the batch, so the gap event comes before the events that arrived after
        // the drops.
        NoteDropped(droppedUpdates, droppedLines, firstDropMs);
      }
      for (Message& message : batch) Take(message, now);
      batch.clear();
      // On Stop, Finish takes the place of the usual flush, write and prune.
      if (stopping) {
        Finish(now);
        return;
      }
      folder_.Flush(now, rows_);
      // Reopening is tried only after nextRetryMs_, so a lasting failure is not retried on every
      // cycle.
      if (!store_.IsOpen() && now >= nextRetryMs_) TryOpen(now);
      WritePending(now);
      Prune(now);
    }
  }

 private:
  // The gap event is timed at the first dropped message, not at the moment the drop is noticed.
  void NoteDropped(std::uint64_t updates, std::uint64_t lines, std::int64_t firstDropMs) {
    {
      std::lock_guard<std::mutex> lock(r_.statusLock_);
      r_.counters_.droppedUpdates += updates;
      r_.counters_.droppedLines += lines;
    }
    events_.push_back(Pending{StationEvent(EventKind::RecordingGap, firstDropMs,
                                           "记录队列已满：" + std::to_string(updates) + " 条读数和 " +
                                               std::to_string(lines) + " 条日志未记录"),
                              std::nullopt});
    Log("历史记录跟不上：" + std::to_string(updates) + " 条读数未记录");
  }

  // A log line becomes a Link event. An update for an Id not in the configuration is ignored;
  // otherwise it is folded by position, and each device event the tracker derives goes on as a
  // history event and as an alarm journal change.
  void Take(Message& message, std::int64_t now) {
    if (!message.update) {
      HistoryEvent event = StationEvent(EventKind::Link, message.timeMs, std::move(message.line));
      events_.push_back(Pending{std::move(event), std::nullopt});
      return;
    }
    const DeviceStatus& update = *message.update;
    const auto it = index_.find(update.deviceId);
    if (it == index_.end()) return;  // not a configured device
    folder_.Add(it->second, update, now, rows_);
    deviceEvents_.clear();
    tracker_.Apply(update, deviceEvents_);
    for (const DeviceEvent& e : deviceEvents_) events_.push_back(Pending{FromDeviceEvent(e), e});
  }

  // The station lock is taken only when it is not already held, so a retry keeps it. The
  // abandoned-alarm cleanup and the start event happen only on the first successful open of the
  // run; after a failure the gap event spans from failedSinceMs_ with the readings lost since. All
  // of this is one transaction, and the failure state is reset only after its commit, so a failed
  // commit leaves the gap to be written on the next try.
  void TryOpen(std::int64_t now) {
    std::string message;
    if (!lock_.Held() && lock_.Acquire(options_.path, message) != StationLock::Result::Acquired) {
      Fail(message, now);
      return;
    }
    std::string notice;
    if (store_.Open(options_.path, message, notice) != HistoryStore::OpenResult::Opened) {
      if (!notice.empty()) Log(notice);
      Fail(message, now);
      return;
    }
    if (!notice.empty()) Log(notice);
    std::unordered_map<std::string, std::int64_t> keys;
    int rc = store_.Begin();
    if (rc == SQLITE_OK && !started_) rc = store_.ClearAbandonedAlarms(kAbandoned);
    if (rc == SQLITE_OK) rc = store_.Reconcile(devices_, now, true, keys);
    if (rc == SQLITE_OK && !started_) {
      rc = store_.WriteEvent(StationEvent(EventKind::AcquisitionStarted, startMs_,
                                          "共 " + std::to_string(devices_.size()) + " 台设备"));
    }
    if (rc == SQLITE_OK && failedSinceMs_ != 0) {
      rc = store_.WriteEvent(StationEvent(EventKind::RecordingGap, failedSinceMs_,
                                          failure_ + "；" + std::to_string(lostSinceFailure_) + " 行读数未记录"));
    }
    if (rc == SQLITE_OK) rc = store_.Commit();
    if (rc != SQLITE_OK) {
      store_.Rollback();
      Fault(rc, now);
      return;
    }
    keys_.assign(devices_.size(), 0);
    for (std::size_t i = 0; i < devices_.size(); ++i) keys_[i] = keys[devices_[i].Id];
    const bool resumed = started_;
    started_ = true;
    failedSinceMs_ = 0;
    lostSinceFailure_ = 0;
    failure_.clear();
    SetStatus(RecorderState::Recording, "");
    // A healthy start is shown by the status alone; the log tells of trouble and its end.
    if (resumed) Log("历史记录已恢复：" + options_.path);
    // Pruning runs on the next cycle after an open.
    nextPruneMs_ = now;
  }

  // Every folded row and pending event goes into one transaction; the first failing write stops
  // the rest, and the whole cycle is rolled back and discarded. written counts readings only and
  // reaches the counters only after a successful commit.
  void WritePending(std::int64_t now) {
    if (rows_.Empty() && events_.empty()) return;
    if (!store_.IsOpen()) {
      Discard();
      return;
    }
    int rc = store_.Begin();
    std::uint64_t written = 0;
    for (const ReadingRow& row : rows_.readings) {
      if (rc != SQLITE_OK) break;
      ReadingRow stored = row;
      // Replaces the device position with the key Reconcile returned for that device.
      stored.deviceKey = keys_[static_cast<std::size_t>(row.deviceKey)];
      rc = store_.WriteReading(stored);
      ++written;
    }
    for (const MinuteRow& row : rows_.minutes) {
      if (rc != SQLITE_OK) break;
      MinuteRow stored = row;
      stored.deviceKey = keys_[static_cast<std::size_t>(row.deviceKey)];
      rc = store_.WriteMinute(stored);
    }
    for (const FailureRow& row : rows_.failures) {
      if (rc != SQLITE_OK) break;
      FailureRow stored = row;
      stored.deviceKey = keys_[static_cast<std::size_t>(row.deviceKey)];
      rc = store_.WriteFailures(stored);
    }
    for (const Pending& pending : events_) {
      if (rc != SQLITE_OK) break;
      rc = WriteEvent(pending);
    }
    if (rc == SQLITE_OK) rc = store_.Commit();
    if (rc != SQLITE_OK) {
      store_.Rollback();
      Fault(rc, now);
      Discard();
      return;
    }
    std::lock_guard<std::mutex> lock(r_.statusLock_);
    r_.counters_.rowsWritten += written;
    ++r_.counters_.commits;
    rows_.Clear();
    events_.clear();
  }

  // The event row is written first; a device event then updates the journal: Offline raises an
  // offline alarm and Online clears it, while the alarm kinds raise or clear a channel alarm.
  int WriteEvent(const Pending& pending) {
    int rc = store_.WriteEvent(pending.event);
    if (rc != SQLITE_OK || !pending.device) return rc;
    const DeviceEvent& e = *pending.device;
    switch (e.kind) {
      case DeviceEventKind::AlarmRaised:
        return store_.RaiseChannelAlarm(e);
      case DeviceEventKind::AlarmCleared:
        return store_.ClearChannelAlarm(e);
      case DeviceEventKind::Offline:
        return store_.RaiseOfflineAlarm(e.deviceId, e.timeMs, e.message);
      case DeviceEventKind::Online:
        return store_.ClearOfflineAlarm(e.deviceId, e.timeMs);
    }
    return rc;
  }

  // Only readings count as lost; minute, failure and event rows are dropped without a count.
  void Discard() {
    lostSinceFailure_ += rows_.readings.size();
    {
      std::lock_guard<std::mutex> lock(r_.statusLock_);
      r_.counters_.rowsLost += rows_.readings.size();
    }
    rows_.Clear();
    events_.clear();
  }

  // Deletes at most pruneStepRows per cycle: raw readings older than rawDays and all data older
  // than keepDays (rawDays 7 gives a cutoff of now - 604800000). A full step suggests more rows
  // remain, so the next cycle prunes again; otherwise it waits pruneIntervalMs.
  void Prune(std::int64_t now) {
    if (!store_.IsOpen() || now < nextPruneMs_) return;
    int deleted = 0;
    const int rc = store_.PruneStep(now - options_.rawDays * kDayMs, now - options_.keepDays * kDayMs,
                                    options_.pruneStepRows, deleted);
    if (rc != SQLITE_OK) {
      Fault(rc, now);
      return;
    }
    nextPruneMs_ = deleted >= options_.pruneStepRows ? now : now + options_.pruneIntervalMs;
  }

  // A write failed: recording stops until the database can be opened again.
  void Fault(int rc, std::int64_t now) {
    // The message is taken before the store is closed.
    const std::string message = store_.DescribeFailure(rc);
    const bool damaged = HistoryStore::IsDamage(rc);
    if (damaged) {
      store_.CloseDamaged();
    } else {
      store_.Close();
    }
    Fail(message, now);
    if (damaged) {
      std::string movedTo;
      // When the damaged file is moved aside, the open is retried at once instead of after
      // retryIntervalMs, which Fail has just set.
      if (HistoryStore::MoveAside(options_.path, movedTo)) {
        Log("历史数据库已损坏，已改名为 " + movedTo + "，并新建数据库");
        nextRetryMs_ = now;
      }
    }
  }

  // failedSinceMs_ keeps the first failure time until an open succeeds. A repeated message changes
  // neither the status nor the log, so a lasting fault is reported once.
  void Fail(const std::string& message, std::int64_t now) {
    nextRetryMs_ = now + options_.retryIntervalMs;
    if (failedSinceMs_ == 0) failedSinceMs_ = now;
    if (failure_ == message) return;
    failure_ = message;
    SetStatus(RecorderState::Failed, message);
    Log("历史记录已停止：" + message);
  }

  // FlushAll emits every folded row whatever its hold time, and one last open is tried. The stop
  // event and the pending rows are written first; active alarms are then cleared in their own
  // transaction. With no open store everything is discarded. The lock is released only after the
  // store is closed.
  void Finish(std::int64_t now) {
    folder_.FlushAll(rows_);
    if (!store_.IsOpen()) TryOpen(now);
    if (store_.IsOpen()) {
      events_.push_back(Pending{StationEvent(EventKind::AcquisitionStopped, now, ""), std::nullopt});
      WritePending(now);
      if (store_.IsOpen()) {
        int rc = store_.Begin();
        if (rc == SQLITE_OK) rc = store_.ClearActiveAlarms(now, kStoppedByAcquisition);
        if (rc == SQLITE_OK) rc = store_.Commit();
        if (rc != SQLITE_OK) store_.Rollback();
      }
    } else {
      Discard();
    }
    store_.Close();
    lock_.Release();
    SetStatus(RecorderState::Idle, "");
  }

  // Listeners hear only real changes; the callback runs on the writer thread, outside statusLock_.
  void SetStatus(RecorderState state, const std::string& message) {
    RecorderStatus status;
    status.state = state;
    status.message = message;
    status.path = options_.path;
    {
      std::lock_guard<std::mutex> lock(r_.statusLock_);
      if (r_.status_ == status) return;
      r_.status_ = status;
    }
    if (r_.onStatus_) r_.onStatus_(status);
  }

  // Runs on the writer thread.
  void Log(const std::string& line) {
    if (r_.onLog_) r_.onLog_(line);
  }

  HistoryRecorder& r_;
  const RecorderOptions& options_;
  const std::vector<DeviceConfig> devices_;
  const std::int64_t startMs_;
  std::unordered_map<std::string, std::int64_t> index_;  // Id -> position in devices_
  std::vector<std::int64_t> keys_;                      // position -> devices.key
  ReadingFolder folder_;
  DeviceEventTracker tracker_;
  std::vector<DeviceEvent> deviceEvents_;
  FoldedRows rows_;
  std::vector<Pending> events_;
  StationLock lock_;
  HistoryStore store_;
  bool started_ = false;  // the start of the run is recorded
  // Zero lets the first cycle try the open at once.
  std::int64_t nextRetryMs_ = 0;
  std::int64_t nextPruneMs_ = 0;
  // Zero while recording works.
  std::int64_t failedSinceMs_ = 0;
  // Readings discarded since failedSinceMs_, reported in the gap event once the database opens
  // again.
  std::uint64_t lostSinceFailure_ = 0;
  // The current failure message; empty while recording works.
  std::string failure_;
};

// Status() shows the path even before Start.
HistoryRecorder::HistoryRecorder(RecorderOptions options) : options_(std::move(options)) {
  status_.path = options_.path;
}

// Stop sets stopping_ and waits for the writer thread, whose Finish writes what is pending.
HistoryRecorder::~HistoryRecorder() { Stop(); }

void HistoryRecorder::SetListener(std::function<void(const RecorderStatus&)> onStatus,
                                  std::function<void(const std::string&)> onLog) {
  onStatus_ = std::move(onStatus);
  onLog_ = std::move(onLog);
}

// A second Start is ignored while a writer exists. The writer's start time is taken here, before
// the thread runs.
void HistoryRecorder::Start(const std::vector<DeviceConfig>& devices) {
  if (writer_) return;
  writer_ = std::make_unique<Writer>(*this, devices, UtcNowMs());
  // Posts are accepted from here on; they wait in the queue until the thread starts.
  accepting_.store(true);
  thread_ = std::thread([this] { writer_->Run(); });
}

void HistoryRecorder::Stop() {
  accepting_.store(false);
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Set under queueLock_ so the writer's wait predicate and the producers' check see it
    // together.
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool HistoryRecorder::IsAlive() const { return accepting_.load(std::memory_order_relaxed); }

// When the queue is full, the oldest message is dropped, whatever its kind, and counted by that
// kind. Only the push that reaches exactly half capacity notifies; later pushes rely on the
// writer's wait predicate.
bool HistoryRecorder::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  Message message;
  message.timeMs = status->timeMs;
  message.update = std::move(status);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (stopping_ || !accepting_.load(std::memory_order_relaxed)) return false;
    if (queue_.size() >= options_.queueCapacity) {
      (queue_.front().update ? droppedUpdates_ : droppedLines_) += 1;
      if (firstDropMs_ == 0) firstDropMs_ = queue_.front().timeMs;
      queue_.pop_front();
    }
    queue_.push_back(std::move(message));
    wake = queue_.size() == options_.queueCapacity / 2;
  }
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    ++counters_.updates;
  }
  if (wake) wake_.notify_one();
  return true;
}

// Same queue rule as PostDeviceUpdate, but log lines are not counted in counters_.updates.
bool HistoryRecorder::PostLogLine(std::unique_ptr<std::string> line) {
  Message message;
  message.timeMs = UtcNowMs();  // log lines carry no time: they are stamped on arrival
  message.line = std::move(*line);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (stopping_ || !accepting_.load(std::memory_order_relaxed)) return false;
    if (queue_.size() >= options_.queueCapacity) {
      (queue_.front().update ? droppedUpdates_ : droppedLines_) += 1;
      if (firstDropMs_ == 0) firstDropMs_ = queue_.front().timeMs;
      queue_.pop_front();
    }
    queue_.push_back(std::move(message));
    wake = queue_.size() == options_.queueCapacity / 2;
  }
  if (wake) wake_.notify_one();
  return true;
}

RecorderStatus HistoryRecorder::Status() const {
  std::lock_guard<std::mutex> lock(statusLock_);
  return status_;
}

RecorderCounters HistoryRecorder::Counters() const {
  std::lock_guard<std::mutex> lock(statusLock_);
  return counters_;
}

// Updates the device rows in the database without a running recorder. Returns false with the
// lock's message when the station lock cannot be taken.
bool HistoryRecorder::RecordConfiguration(const RecorderOptions& options, const std::vector<DeviceConfig>& devices,
                                          std::string& message) {
  StationLock lock;
  if (lock.Acquire(options.path, message) != StationLock::Result::Acquired) return false;
  HistoryStore store;
  std::string notice;
  // Called from the window's thread after an edit: a full page check of a large file would hold
  // the window for seconds, and the recorder checks the whole file when it starts.
  if (store.Open(options.path, message, notice, HistoryStore::Check::Quick) != HistoryStore::OpenResult::Opened) {
    return false;
  }
  std::unordered_map<std::string, std::int64_t> keys;
  int rc = store.Begin();
  if (rc == SQLITE_OK) rc = store.Reconcile(devices, UtcNowMs(), true, keys);
  if (rc == SQLITE_OK) rc = store.Commit();
  if (rc != SQLITE_OK) {
    store.Rollback();
    message = store.DescribeFailure(rc);
    return false;
  }
  return true;
}

}  // namespace velmora::history
