#include "ingest_runner.h"

#include <poll.h>

#include <algorithm>

namespace velmora::ingest {

namespace {

constexpr int kKeepAliveSeconds = 60;
constexpr int kMaxInFlight = 100;
constexpr std::int64_t kFirstRetryMs = 1000;
constexpr std::int64_t kMaxRetryMs = 5000;
constexpr std::int64_t kReportIntervalMs = 10000;
// Batches waiting for the writer before the broker is no longer read.
constexpr std::size_t kMaxPendingBatches = 2;

std::int64_t RetryDelay(int failures) {
  return std::min(kMaxRetryMs, kFirstRetryMs << std::min(failures, 6));
}

}  // namespace

IngestRunner::IngestRunner(IngestOptions options, LogSink log)
    : options_(std::move(options)), log_(std::move(log)) {}

IngestRunner::~IngestRunner() {
  std::fill(options_.broker.password.begin(), options_.broker.password.end(), '\0');
}

void IngestRunner::Run(const std::atomic<bool>& stop, int stopFd) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    finishing_ = false;
  }
  std::thread writer([this] { WriteBatches(); });
  while (!stop.load()) {
    const std::int64_t now = SteadyNowMs();
    const bool databaseUp = databaseUp_.load();
    // Messages are taken from the broker only while they can be written.
    if (!databaseUp && connection_ != nullptr) {
      connection_->Disconnect(1000);
      connection_.reset();
      paused_ = true;
    }
    if (databaseUp && connection_ == nullptr && now >= nextBrokerAttemptMs_) ConnectBroker();
    bool room = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      room = pending_.size() < kMaxPendingBatches;
    }

    pollfd fds[2] = {{stopFd, POLLIN, 0}, {-1, 0, 0}};
    if (connection_ != nullptr && connection_->Socket() >= 0) {
      short events = connection_->PollEvents();
      if (!room) events = static_cast<short>(events & ~POLLIN);
      fds[1] = {connection_->Socket(), events, 0};
    }
    int timeout = room ? 50 : 10;
    if (!batch_.Empty()) {
      timeout =
          static_cast<int>(std::clamp<std::int64_t>(firstPendingMs_ + options_.flushMs - now, 0, timeout));
    }
    ::poll(fds, 2, timeout);
    if ((fds[0].revents & POLLIN) != 0) break;

    if (connection_ != nullptr) {
      connection_->Service(room ? fds[1].revents : static_cast<short>(fds[1].revents & ~POLLIN));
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
        paused_ = false;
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
    if (!batch_.Empty() && (batch_.Size() >= options_.batchRows ||
                            (writerIdle && SteadyNowMs() - firstPendingMs_ >= options_.flushMs))) {
      HandOver();
    }
    ReportTotals(false);
  }
  // What was received is written before leaving; the broker keeps the rest for the session.
  if (connection_ != nullptr) connection_->Disconnect(1000);
  connection_.reset();
  if (!batch_.Empty()) HandOver();
  {
    std::lock_guard<std::mutex> lock(lock_);
    finishing_ = true;
  }
  changed_.notify_all();
  writer.join();
  ReportTotals(true);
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
  connection_ = std::make_unique<MqttConnection>(*this);
  justConnected_ = false;
  if (!connection_->Open(options_.broker, false, nullptr, kKeepAliveSeconds, kMaxInFlight)) BrokerLost();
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
    log_(text + "；" + std::to_string((delay + 999) / 1000) + " 秒后重试");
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
  const bool added = AddStationMessage(topic, payload, batch_, reason);
  std::lock_guard<std::mutex> lock(lock_);
  ++totals_.messages;
  if (added) return;
  ++totals_.malformed;
  const std::int64_t now = SteadyNowMs();
  if (now - lastMalformedLogMs_ >= kReportIntervalMs) {
    lastMalformedLogMs_ = now;
    log_("跳过无法识别的消息（主题 " + std::string(topic) + "）：" + reason);
  }
}

bool IngestRunner::ConnectDatabase() {
  std::string message;
  if (store_.Connect(options_.conninfo, options_.store, message)) {
    dbFailures_ = 0;
    lastDbError_.clear();
    log_(std::string("已连接到 PostgreSQL") + (store_.UsesTimescale() ? "（TimescaleDB 超表）" : ""));
    databaseUp_.store(true);
    return true;
  }
  if (message != lastDbError_) {
    log_(message + "；" + std::to_string((RetryDelay(dbFailures_) + 999) / 1000) + " 秒后重试");
    lastDbError_ = message;
  }
  return false;
}

void IngestRunner::WriteBatches() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (!store_.Connected()) {
      const bool giveUp = finishing_;
      lock.unlock();
      const bool connected = ConnectDatabase();
      lock.lock();
      if (!connected) {
        if (giveUp) break;
        const auto delay = std::chrono::milliseconds(RetryDelay(dbFailures_++));
        changed_.wait_for(lock, delay, [this] { return finishing_; });
        continue;
      }
    }
    changed_.wait(lock, [this] { return finishing_ || !pending_.empty(); });
    if (pending_.empty()) break;  // finishing, and everything is written

    // The batch stays first in line until it is written.
    const IngestBatch& batch = pending_.front();
    writing_ = true;
    lock.unlock();
    WriteCounts counts;
    std::string message;
    const bool written = store_.Write(batch, counts, message);
    const bool connectionLost = !written && !store_.Connected();
    if (connectionLost) {
      store_.Close();
      databaseUp_.store(false);
      log_("PostgreSQL 连接中断：" + message + "；暂停接收，已收到的消息留在内存中，稍后补写");
    } else if (!written) {
      log_("PostgreSQL 拒绝写入 " + std::to_string(batch.Size()) + " 条消息：" + message);
    }
    lock.lock();
    writing_ = false;
    if (connectionLost) continue;
    if (written) {
      totals_.readings += counts.readings;
      totals_.states += counts.states;
      totals_.alarms += counts.alarms;
      totals_.deviceLists += counts.deviceLists;
    } else {
      totals_.lost += static_cast<std::int64_t>(pending_.front().Size());
    }
    pending_.pop_front();
  }
  std::size_t left = 0;
  for (const IngestBatch& b : pending_) left += b.Size();
  if (left > 0) log_(std::to_string(left) + " 条已收到的消息未能写入 PostgreSQL");
  lock.unlock();
  store_.Close();
}

void IngestRunner::ReportTotals(bool force) {
  const std::int64_t now = SteadyNowMs();
  if (!force && now - lastReportMs_ < kReportIntervalMs) return;
  lastReportMs_ = now;
  IngestTotals t;
  {
    std::lock_guard<std::mutex> lock(lock_);
    t = totals_;
  }
  if (t.messages == reportedMessages_ && !force) return;
  reportedMessages_ = t.messages;
  log_("已收到 " + std::to_string(t.messages) + " 条消息，写入读数 " + std::to_string(t.readings) +
       " 条、状态 " + std::to_string(t.states) + " 条、报警 " + std::to_string(t.alarms) + " 条、设备列表 " +
       std::to_string(t.deviceLists) + " 条；无法识别 " + std::to_string(t.malformed) + " 条");
}

}  // namespace velmora::ingest
