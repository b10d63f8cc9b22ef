#include "ingest_runner.h"

#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "batch_write.h"
#include "log_text.h"

namespace velmora::ingest {

namespace {

constexpr int kKeepAliveSeconds = 60;
constexpr std::int64_t kFirstRetryMs = 1000;
constexpr std::int64_t kMaxRetryMs = 5000;
// A broker connection that stayed up this long was a good one: the retry delay starts again from
// the first. One that is accepted and then broken sooner (a broker breaking the protocol) does
// not reset it.
constexpr std::int64_t kStableConnectionMs = 10000;
// Batches waiting for the writer before the broker is no longer read.
constexpr std::size_t kMaxPendingBatches = 2;
// Messages taken from the spool for one transaction.
constexpr int kDrainMessages = 20000;
// A batch goes to an idle writer once the broker has sent nothing for this long: a broker that
// waits for acknowledgements (its in-flight window is full) sends nothing more until then.
constexpr std::int64_t kQuietMs = 20;
// The spool does its own counting: its file never drops a message.
constexpr std::int64_t kSpoolFileCapacity = std::int64_t{1} << 62;

std::int64_t RetryDelay(int failures) {
  return std::min(kMaxRetryMs, kFirstRetryMs << std::min(failures, 6));
}

std::string Seconds(std::int64_t ms) { return std::to_string((ms + 999) / 1000); }

}  // namespace

IngestRunner::IngestRunner(IngestOptions options, LogSink log, StatusSink status)
    : options_(std::move(options)), log_(std::move(log)), status_(std::move(status)), limited_(log_) {}

IngestRunner::~IngestRunner() {
  std::fill(options_.broker.password.begin(), options_.broker.password.end(), '\0');
}

IngestTotals IngestRunner::Totals() const {
  std::lock_guard<std::mutex> lock(lock_);
  return totals_;
}

bool IngestRunner::Run(const std::atomic<bool>& stop, int stopFd, int statusFd) {
  if (!options_.spoolPath.empty() && !spool_.IsOpen()) {
    std::string message;
    if (!spool_.Open(options_.spoolPath, kSpoolFileCapacity, message)) {
      log_(message);
      return false;
    }
    if (spool_.Count() > 0) {
      log_("本地缓存中有 " + std::to_string(spool_.Count()) + " 条消息待写入 PostgreSQL");
    }
    std::lock_guard<std::mutex> lock(lock_);
    totals_.spooled = spool_.Count();
  }
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    log_("无法创建管道");
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  {
    std::lock_guard<std::mutex> lock(lock_);
    finishing_ = false;
  }
  abandoning_.store(false);
  // Without a spool, messages are taken only once they can be written.
  accepting_.store(spool_.IsOpen());
  std::thread writer([this] { WriteBatches(); });
  while (!stop.load()) {
    const std::int64_t now = SteadyNowMs();
    Acknowledge();
    // Messages are taken from the broker only while they can be kept.
    const bool accepting = accepting_.load();
    if (!accepting && connection_ != nullptr) {
      connection_->Disconnect(1000);
      connection_.reset();
    }
    if (accepting && connection_ == nullptr && now >= nextBrokerAttemptMs_) ConnectBroker();
    bool room = false;
    bool writerIdle = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      room = pending_.size() < kMaxPendingBatches;
      writerIdle = pending_.empty() && !writing_;
    }

    pollfd fds[4] = {{stopFd, POLLIN, 0}, {statusFd, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {-1, 0, 0}};
    if (connection_ != nullptr && connection_->Socket() >= 0) {
      short events = connection_->PollEvents();
      if (!room) events = static_cast<short>(events & ~POLLIN);
      fds[3] = {connection_->Socket(), events, 0};
    }
    std::int64_t timeout = room ? 50 : 10;
    if (!batch_.Empty()) {
      std::int64_t due = firstPendingMs_ + options_.flushMs;
      if (writerIdle) due = std::min(due, lastMessageMs_ + kQuietMs);
      timeout = std::clamp<std::int64_t>(due - now, 0, timeout);
    }
    ::poll(fds, 4, static_cast<int>(timeout));
    if ((fds[0].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(statusFd, drain, sizeof drain) > 0) {
      }
      ReportStatus(true, false);
    }
    if ((fds[2].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    Acknowledge();
    if (connection_ != nullptr) ServiceBroker(room ? fds[3].revents : static_cast<short>(fds[3].revents & ~POLLIN));
    // A batch goes to the writer when it is full, or when the writer is idle and the batch has
    // waited long enough or the broker has paused; while the writer is busy it keeps growing, so
    // a busy database gets fewer, larger transactions.
    {
      std::lock_guard<std::mutex> lock(lock_);
      writerIdle = pending_.empty() && !writing_;
    }
    const std::int64_t after = SteadyNowMs();
    if (!batch_.Empty() && (batch_.sources.size() >= options_.batchRows ||
                            (writerIdle && (after - firstPendingMs_ >= options_.flushMs ||
                                            after - lastMessageMs_ >= kQuietMs)))) {
      HandOver();
    }
    WatchDatabase();
    ReportStatus(false, false);
    limited_.Flush(SteadyNowMs());
  }
  Finish();
  writer.join();
  Acknowledge();
  if (connection_ != nullptr) connection_->Disconnect(1000);
  connection_.reset();
  spool_.Close();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
  ReportStatus(true, true);
  return true;
}

void IngestRunner::Finish() {
  // Nothing more is read; what was received is kept within the grace time and acknowledged.
  if (!batch_.Empty()) HandOver();
  {
    std::lock_guard<std::mutex> lock(lock_);
    finishing_ = true;
  }
  changed_.notify_all();
  const std::int64_t deadline = SteadyNowMs() + options_.stopGraceMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (pending_.empty() && !writing_) break;
    }
    if (SteadyNowMs() >= deadline) {
      // The statement under way is broken off (again, should the writer be connecting: that
      // ends within the connection time-out); what is not kept stays with the broker.
      abandoning_.store(true);
      store_.Abort();
      changed_.notify_all();
    }
    Acknowledge();
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {-1, 0, 0}};
    if (connection_ != nullptr && connection_->Socket() >= 0) {
      fds[1] = {connection_->Socket(), static_cast<short>(connection_->PollEvents() & ~POLLIN), 0};
    }
    ::poll(fds, 2, 50);
    if ((fds[0].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    if (connection_ != nullptr) {
      connection_->Service(static_cast<short>(fds[1].revents & ~POLLIN));
      if (connection_->state() == MqttConnection::State::Closed) connection_.reset();
    }
  }
}

void IngestRunner::Wake() {
  if (wakeWrite_ < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  const ssize_t written = ::write(wakeWrite_, &byte, 1);
  (void)written;
}

void IngestRunner::Acknowledge() {
  if (connection_ == nullptr) return;
  std::uint64_t kept = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (keptLink_ != link_) return;
    kept = keptDelivered_;
  }
  if (kept <= acknowledged_) return;
  connection_->Acknowledge(kept);
  acknowledged_ = kept;
}

void IngestRunner::ServiceBroker(short revents) {
  connection_->Service(revents);
  if (justConnected_) {
    justConnected_ = false;
    connectedAtMs_ = SteadyNowMs();
    const std::string filter =
        options_.shareGroup.empty() ? options_.topic : "$share/" + options_.shareGroup + "/" + options_.topic;
    connection_->Subscribe(filter, 1);
    log_("已连接到 MQTT 服务器 " + connection_->Address() + "，订阅 " + LogText(filter) +
         (sessionPresent_ ? "（继续原有会话）" : "（新会话）"));
    brokerWasUp_ = true;
    lastBrokerError_.clear();
  }
  if (connection_->state() == MqttConnection::State::Closed) BrokerLost();
}

void IngestRunner::WatchDatabase() {
  const std::int64_t since = store_.WaitingSinceMs();
  if (since == 0) {
    silenceLogged_ = 0;
    silenceBroken_ = false;
    return;
  }
  const std::int64_t silentMs = SteadyNowMs() - since;
  const std::int64_t interval = std::max(1000, options_.silenceLogMs);
  if (silentMs / interval > silenceLogged_) {
    silenceLogged_ = silentMs / interval;
    log_("PostgreSQL 已 " + std::to_string(silenceLogged_ * interval / 1000) + " 秒没有应答");
  }
  if (silentMs >= options_.answerBoundMs && !silenceBroken_) {
    silenceBroken_ = true;
    log_("PostgreSQL 已 " + std::to_string(silentMs / 1000) + " 秒没有应答；断开连接，消息暂存后重试");
    store_.Abort();
  }
}

void IngestRunner::HandOver() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    pending_.push_back({std::move(batch_), batchLink_, batchDelivered_});
  }
  batch_.Clear();
  changed_.notify_all();
}

void IngestRunner::ConnectBroker() {
  connection_ = MakeBrokerLink(options_.broker, *this, options_.maxPacketBytes);
  ++link_;
  acknowledged_ = 0;
  connectedAtMs_ = 0;
  justConnected_ = false;
  if (!connection_->Open(options_.broker, false, kKeepAliveSeconds)) BrokerLost();
}

void IngestRunner::BrokerLost() {
  const std::string text = connection_->FailureText();
  const bool ownClose = connection_->Failure() == MqttFailure::None;
  connection_.reset();
  justConnected_ = false;
  if (ownClose) return;
  if (connectedAtMs_ > 0 && SteadyNowMs() - connectedAtMs_ >= kStableConnectionMs) brokerFailures_ = 0;
  connectedAtMs_ = 0;
  const std::int64_t delay = RetryDelay(brokerFailures_++);
  nextBrokerAttemptMs_ = SteadyNowMs() + delay;
  if (brokerWasUp_ || text != lastBrokerError_) {
    log_(text + "；" + Seconds(delay) + " 秒后重试");
    lastBrokerError_ = text;
  }
  brokerWasUp_ = false;
}

void IngestRunner::OnConnected(bool sessionPresent) {
  justConnected_ = true;
  sessionPresent_ = sessionPresent;
}

void IngestRunner::OnMessage(std::string_view topic, std::string_view payload, int /*qos*/, bool /*retain*/) {
  lastMessageMs_ = SteadyNowMs();
  if (batch_.Empty()) firstPendingMs_ = lastMessageMs_;
  batchLink_ = link_;
  batchDelivered_ = connection_ != nullptr ? connection_->Delivered() : 0;
  std::string reason;
  const bool added = AddSourceMessage(std::string(topic), std::string(payload), batch_, reason);
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++totals_.messages;
    if (!added) ++totals_.malformed;
  }
  if (!added) {
    limited_.Note(
        "malformed",
        "跳过无法识别的消息（主题 " + LogText(topic) + "）：" + LogText(reason) + "；已存入 velmora.rejected",
        SteadyNowMs());
  }
}

void IngestRunner::OnOversized(std::string_view topic, std::size_t packetBytes, std::size_t limit) {
  lastMessageMs_ = SteadyNowMs();
  if (batch_.Empty()) firstPendingMs_ = lastMessageMs_;
  batchLink_ = link_;
  batchDelivered_ = connection_ != nullptr ? connection_->Delivered() : 0;
  // The packet was skipped unread: its topic and size go into velmora.rejected, in turn.
  const std::string reason =
      "消息过大：" + std::to_string(packetBytes) + " 字节，上限 " + std::to_string(limit) + " 字节";
  batch_.rejected.push_back({std::string(topic), std::string(), reason});
  batch_.sources.push_back({std::string(topic), std::string()});
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++totals_.messages;
    ++totals_.oversized;
  }
  limited_.Note("oversized", "跳过过大的消息（主题 " + LogText(topic) + "）：" + reason + "；已存入 velmora.rejected",
                SteadyNowMs());
}

bool IngestRunner::ConnectDatabase() {
  std::string message;
  if (store_.Connect(options_.conninfo, options_.store, message)) {
    dbFailures_ = 0;
    lastDbError_.clear();
    log_(std::string("已连接到 PostgreSQL") + (store_.UsesTimescale() ? "（TimescaleDB 超表）" : ""));
    return true;
  }
  const std::int64_t delay = RetryDelay(dbFailures_++);
  nextDbAttemptMs_ = SteadyNowMs() + delay;
  if (message != lastDbError_) {
    log_(LogText(message) + "；" + Seconds(delay) + " 秒后重试");
    lastDbError_ = message;
  }
  return false;
}

bool IngestRunner::CanWrite() const { return store_.Connected() && SteadyNowMs() >= refusingUntilMs_; }

void IngestRunner::Account(const IngestBatch& batch, const WriteCounts& counts) {
  std::int64_t newest = 0;
  for (const ReadingRow& r : batch.readings) newest = std::max(newest, r.timeMs);
  std::lock_guard<std::mutex> lock(lock_);
  totals_.readings += counts.readings;
  totals_.states += counts.states;
  totals_.alarms += counts.alarms;
  totals_.deviceLists += counts.deviceLists;
  totals_.rejected += counts.rejected;
  totals_.newestReadingMs = std::max(totals_.newestReadingMs, newest);
}

bool IngestRunner::WriteToDatabase(const IngestBatch& batch) {
  WriteCounts counts;
  std::string message;
  const WriteOutcome outcome = WriteSplitting(store_, batch, counts, message);
  const std::int64_t now = SteadyNowMs();
  switch (outcome) {
    case WriteOutcome::Written: {
      refusals_ = 0;
      Account(batch, counts);
      const std::int64_t refusedByServer = counts.rejected - static_cast<std::int64_t>(batch.rejected.size());
      if (refusedByServer > 0) {
        limited_.Note("rejected",
                      "PostgreSQL 拒收 " + std::to_string(refusedByServer) +
                          " 条消息，已存入 velmora.rejected：" + LogText(message),
                      now);
      }
      return true;
    }
    case WriteOutcome::ConnectionLost:
      store_.Close();
      nextDbAttemptMs_ = now;
      log_("PostgreSQL 连接中断：" + LogText(message) +
           (spool_.IsOpen() ? "；消息暂存到本地缓存，稍后补写"
                            : "；暂停接收，已收到的消息留在内存中，稍后补写"));
      return false;
    case WriteOutcome::RefusedAll: {
      const std::int64_t delay = RetryDelay(refusals_++);
      refusingUntilMs_ = now + delay;
      limited_.Note("refused",
                    "PostgreSQL 拒绝写入 " + std::to_string(batch.sources.size()) + " 条消息：" + LogText(message) +
                        (spool_.IsOpen() ? "；消息暂存到本地缓存，" : "；") + Seconds(delay) + " 秒后重试",
                    now);
      return false;
    }
  }
  return false;
}

bool IngestRunner::SpoolBatch(const IngestBatch& batch) {
  if (!spool_.IsOpen()) return false;
  // A full spool takes nothing more: the batch stays unacknowledged (the broker keeps it) until
  // the spool has room. One with room takes the whole batch, so it holds at most one batch more
  // than its capacity; that excess is counted.
  if (SpoolFull()) {
    limited_.Note(
        "spool-full",
        "本地缓存已满（" + std::to_string(spool_.Count()) + " 条消息）；暂停接收，新消息留在 MQTT 服务器",
        SteadyNowMs());
    return false;
  }
  const std::int64_t before = spool_.Count();
  bool ok = true;
  for (const SourceMessage& m : batch.sources) ok = ok && spool_.Append(m.topic, m.payload, false);
  ok = spool_.Commit() && ok;
  const std::int64_t dropped = spool_.TakeDropped();
  if (!ok || dropped > 0) {
    // A write error undoes the appends: nothing of the batch counts as kept.
    limited_.Note("spool-error", "无法写入本地缓存：" + LogText(spool_.LastError()), SteadyNowMs());
    std::lock_guard<std::mutex> lock(lock_);
    totals_.spooled = spool_.Count();
    return false;
  }
  const std::int64_t beyond =
      std::max<std::int64_t>(0, spool_.Count() - std::max(before, options_.spoolCapacity));
  {
    std::lock_guard<std::mutex> lock(lock_);
    totals_.spooled = spool_.Count();
    totals_.spoolOverflow += beyond;
  }
  if (SpoolFull()) {
    limited_.Note(
        "spool-full",
        "本地缓存已满（" + std::to_string(spool_.Count()) + " 条消息）；暂停接收，新消息留在 MQTT 服务器",
        SteadyNowMs());
  }
  return true;
}

bool IngestRunner::Accepting() const { return spool_.IsOpen() ? !SpoolFull() : store_.Connected(); }

bool IngestRunner::SpoolFull() const { return spool_.IsOpen() && spool_.Count() >= options_.spoolCapacity; }

bool IngestRunner::KeepBatch(const IngestBatch& batch, bool spoolHolds) {
  // While the spool holds messages, new ones join its end, so that they are written in order.
  if (!abandoning_.load() && CanWrite() && !spoolHolds && WriteToDatabase(batch)) return true;
  return SpoolBatch(batch);
}

void IngestRunner::DrainSpool() {
  std::vector<OutboxMessage> messages;
  if (!spool_.Fetch(0, kDrainMessages, messages) || messages.empty()) return;
  IngestBatch batch;
  std::string reason;
  for (OutboxMessage& m : messages) AddSourceMessage(std::move(m.topic), std::move(m.payload), batch, reason);
  if (!WriteToDatabase(batch)) return;
  bool ok = true;
  for (const OutboxMessage& m : messages) ok = ok && spool_.Remove(m.id);
  ok = spool_.Commit() && ok;
  {
    std::lock_guard<std::mutex> lock(lock_);
    totals_.spooled = spool_.Count();
  }
  if (!ok) limited_.Note("spool-error", "无法写入本地缓存：" + LogText(spool_.LastError()), SteadyNowMs());
  if (spool_.Count() == 0) log_("本地缓存中的消息已全部写入 PostgreSQL");
}

void IngestRunner::WriteBatches() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    const bool spoolHolds = spool_.IsOpen() && spool_.Count() > 0;
    const auto ready = [this] { return finishing_ || !pending_.empty(); };
    if (!ready() && !(spoolHolds && CanWrite())) {
      changed_.wait_for(lock, std::chrono::milliseconds(200), ready);
    }
    if (finishing_ && pending_.empty()) break;
    const bool finishing = finishing_;
    lock.unlock();
    // On stop, no new connection is tried: that could outlast the stop's bound.
    if (!finishing && !store_.Connected() && SteadyNowMs() >= nextDbAttemptMs_) ConnectDatabase();
    // The spool is written first, so that what waits there stays ahead of what comes after.
    if (!finishing && spoolHolds && CanWrite()) DrainSpool();
    lock.lock();
    if (pending_.empty()) {
      accepting_.store(Accepting());
      continue;
    }
    PendingBatch& next = pending_.front();  // only this thread removes batches
    writing_ = true;
    lock.unlock();
    bool kept = KeepBatch(next.batch, spool_.IsOpen() && spool_.Count() > 0);
    bool done = kept;
    if (!kept && (finishing || abandoning_.load())) {
      // Unacknowledged: the broker sends these again on the next connection.
      log_(std::to_string(next.batch.sources.size()) + " 条未能写入的消息留在 MQTT 服务器，下次连接时重发");
      done = true;
    }
    lock.lock();
    writing_ = false;
    if (done) {
      if (kept) {
        keptLink_ = next.link;
        keptDelivered_ = next.delivered;
      }
      pending_.pop_front();
      accepting_.store(Accepting());
      lock.unlock();
      Wake();
      lock.lock();
    } else {
      // Nothing can keep the batch now: the broker holds what comes next until there is room.
      accepting_.store(false);
      changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return finishing_; });
    }
  }
  lock.unlock();
  store_.Close();
}

void IngestRunner::ReportStatus(bool force, bool final) {
  const std::int64_t now = SteadyNowMs();
  if (!force && now - lastReportMs_ < options_.statusIntervalMs) return;
  lastReportMs_ = now;
  const IngestTotals t = Totals();
  if (!force && t.messages == reportedMessages_ && t.Written() == reportedWritten_) return;
  reportedMessages_ = t.messages;
  reportedWritten_ = t.Written();
  if (status_) status_(t, final);
}

}  // namespace velmora::ingest
