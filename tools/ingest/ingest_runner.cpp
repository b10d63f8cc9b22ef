#include "ingest_runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "batch_write.h"

namespace velmora::ingest {

namespace {

constexpr int kKeepAliveSeconds = 60;
constexpr std::int64_t kFirstRetryMs = 1000;
constexpr std::int64_t kMaxRetryMs = 5000;
// Batches waiting for the writer before the broker is no longer read.
constexpr std::size_t kMaxPendingBatches = 2;
// Messages taken from the spool for one transaction.
constexpr int kDrainMessages = 20000;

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
    if (!spool_.Open(options_.spoolPath, options_.spoolCapacity, message)) {
      log_(message);
      return false;
    }
    if (spool_.Count() > 0) {
      log_("本地缓存中有 " + std::to_string(spool_.Count()) + " 条消息待写入 PostgreSQL");
    }
    std::lock_guard<std::mutex> lock(lock_);
    totals_.spooled = spool_.Count();
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    finishing_ = false;
  }
  // Without a spool, messages are taken only once they can be written.
  accepting_.store(spool_.IsOpen());
  std::thread writer([this] { WriteBatches(); });
  while (!stop.load()) {
    const std::int64_t now = SteadyNowMs();
    // Messages are taken from the broker only while they can be kept.
    const bool accepting = accepting_.load();
    if (!accepting && connection_ != nullptr) {
      connection_->Disconnect(1000);
      connection_.reset();
    }
    if (accepting && connection_ == nullptr && now >= nextBrokerAttemptMs_) ConnectBroker();
    bool room = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      room = pending_.size() < kMaxPendingBatches;
    }

    pollfd fds[3] = {{stopFd, POLLIN, 0}, {statusFd, POLLIN, 0}, {-1, 0, 0}};
    if (connection_ != nullptr && connection_->Socket() >= 0) {
      short events = connection_->PollEvents();
      if (!room) events = static_cast<short>(events & ~POLLIN);
      fds[2] = {connection_->Socket(), events, 0};
    }
    int timeout = room ? 50 : 10;
    if (!batch_.Empty()) {
      timeout =
          static_cast<int>(std::clamp<std::int64_t>(firstPendingMs_ + options_.flushMs - now, 0, timeout));
    }
    ::poll(fds, 3, timeout);
    if ((fds[0].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(statusFd, drain, sizeof drain) > 0) {
      }
      ReportStatus(true, false);
    }

    if (connection_ != nullptr) {
      connection_->Service(room ? fds[2].revents : static_cast<short>(fds[2].revents & ~POLLIN));
      if (justConnected_) {
        justConnected_ = false;
        const std::string filter = options_.shareGroup.empty()
                                       ? options_.topic
                                       : "$share/" + options_.shareGroup + "/" + options_.topic;
        connection_->Subscribe(filter, 1);
        log_("已连接到 MQTT 服务器 " + connection_->Address() + "，订阅 " + filter +
             (sessionPresent_ ? "（继续原有会话）" : "（新会话）"));
        brokerWasUp_ = true;
        brokerFailures_ = 0;
        lastBrokerError_.clear();
      }
      if (connection_->state() == MqttConnection::State::Closed) BrokerLost();
    }
    // A batch goes to the writer when it is full, or when it has waited long enough and the
    // writer is idle; while the writer is busy it keeps growing, so a busy database gets fewer,
    // larger transactions.
    bool writerIdle = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      writerIdle = pending_.empty() && !writing_;
    }
    if (!batch_.Empty() && (batch_.sources.size() >= options_.batchRows ||
                            (writerIdle && SteadyNowMs() - firstPendingMs_ >= options_.flushMs))) {
      HandOver();
    }
    ReportStatus(false, false);
    limited_.Flush(SteadyNowMs());
  }
  // What was received is written (or spooled) before leaving; the broker keeps the rest for the
  // session.
  if (connection_ != nullptr) connection_->Disconnect(1000);
  connection_.reset();
  if (!batch_.Empty()) HandOver();
  {
    std::lock_guard<std::mutex> lock(lock_);
    finishing_ = true;
  }
  changed_.notify_all();
  writer.join();
  spool_.Close();
  ReportStatus(true, true);
  return true;
}

void IngestRunner::HandOver() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    pending_.push_back(std::move(batch_));
  }
  batch_.Clear();
  changed_.notify_all();
}

void IngestRunner::ConnectBroker() {
  connection_ = MakeBrokerLink(options_.broker, *this);
  justConnected_ = false;
  if (!connection_->Open(options_.broker, false, kKeepAliveSeconds)) BrokerLost();
}

void IngestRunner::BrokerLost() {
  const std::string text = connection_->FailureText();
  const bool ownClose = connection_->Failure() == MqttFailure::None;
  connection_.reset();
  justConnected_ = false;
  if (ownClose) return;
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
  if (batch_.Empty()) firstPendingMs_ = SteadyNowMs();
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
        "跳过无法识别的消息（主题 " + std::string(topic) + "）：" + reason + "；已存入 velmora.rejected",
        SteadyNowMs());
  }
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
    log_(message + "；" + Seconds(delay) + " 秒后重试");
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
                          " 条消息，已存入 velmora.rejected：" + message,
                      now);
      }
      return true;
    }
    case WriteOutcome::ConnectionLost:
      store_.Close();
      nextDbAttemptMs_ = now;
      log_("PostgreSQL 连接中断：" + message +
           (spool_.IsOpen() ? "；消息暂存到本地缓存，稍后补写"
                            : "；暂停接收，已收到的消息留在内存中，稍后补写"));
      return false;
    case WriteOutcome::RefusedAll: {
      const std::int64_t delay = RetryDelay(refusals_++);
      refusingUntilMs_ = now + delay;
      limited_.Note("refused",
                    "PostgreSQL 拒绝写入 " + std::to_string(batch.sources.size()) + " 条消息：" + message +
                        (spool_.IsOpen() ? "；消息暂存到本地缓存，" : "；") + Seconds(delay) + " 秒后重试",
                    now);
      return false;
    }
  }
  return false;
}

bool IngestRunner::SpoolBatch(const IngestBatch& batch) {
  if (!spool_.IsOpen()) return false;
  // What was received is always kept; the capacity bounds what is taken from the broker, so
  // the spool grows beyond it by at most the batches already in memory.
  const std::int64_t before = spool_.Count();
  bool ok = true;
  for (const SourceMessage& m : batch.sources) ok = ok && spool_.Append(m.topic, m.payload, false);
  ok = spool_.Commit() && ok;
  spool_.TakeDropped();
  const std::int64_t beyond = std::max<std::int64_t>(0, spool_.Count() - std::max(before, spool_.Capacity()));
  {
    std::lock_guard<std::mutex> lock(lock_);
    totals_.spooled = spool_.Count();
    totals_.spoolOverflow += beyond;
  }
  if (!ok) limited_.Note("spool-error", "无法写入本地缓存：" + spool_.LastError(), SteadyNowMs());
  if (ok && SpoolFull()) {
    limited_.Note(
        "spool-full",
        "本地缓存已满（" + std::to_string(spool_.Count()) + " 条消息）；暂停接收，新消息留在 MQTT 服务器",
        SteadyNowMs());
  }
  return ok;
}

bool IngestRunner::Accepting() const { return spool_.IsOpen() ? !SpoolFull() : store_.Connected(); }

bool IngestRunner::SpoolFull() const { return spool_.IsOpen() && spool_.Count() >= spool_.Capacity(); }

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
  if (!ok) limited_.Note("spool-error", "无法写入本地缓存：" + spool_.LastError(), SteadyNowMs());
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
    lock.unlock();
    if (!store_.Connected() && SteadyNowMs() >= nextDbAttemptMs_) ConnectDatabase();
    lock.lock();

    if (!pending_.empty()) {
      const IngestBatch& batch = pending_.front();
      writing_ = true;
      const bool finishing = finishing_;
      lock.unlock();
      // While the spool holds messages, new ones join its end, so that they are written in order.
      bool kept = CanWrite() && !spoolHolds && WriteToDatabase(batch);
      if (!kept) kept = SpoolBatch(batch);
      if (!kept && finishing) {
        log_(std::to_string(batch.sources.size()) + " 条已收到的消息未能写入 PostgreSQL");
        std::lock_guard<std::mutex> relock(lock_);
        totals_.lost += static_cast<std::int64_t>(batch.sources.size());
        kept = true;
      }
      lock.lock();
      writing_ = false;
      if (kept) {
        pending_.pop_front();
        accepting_.store(Accepting());
      } else {
        // Nothing can keep the batch now: the broker holds what comes next until there is room.
        accepting_.store(false);
        changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return finishing_; });
      }
      continue;
    }
    if (spoolHolds && CanWrite()) {
      lock.unlock();
      DrainSpool();
      lock.lock();
    }
    if (pending_.empty()) accepting_.store(Accepting());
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
