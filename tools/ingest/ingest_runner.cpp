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

std::int64_t RetryDelay(int failures) { return std::min(kMaxRetryMs, kFirstRetryMs << std::min(failures, 6)); }

}  // namespace

IngestRunner::IngestRunner(IngestOptions options, LogSink log) : options_(std::move(options)), log_(std::move(log)) {}

IngestRunner::~IngestRunner() { std::fill(options_.broker.password.begin(), options_.broker.password.end(), '\0'); }

void IngestRunner::Run(const std::atomic<bool>& stop, int stopFd) {
  while (!stop.load()) {
    const std::int64_t now = SteadyNowMs();
    if (!store_.Connected() && now >= nextDbAttemptMs_) ConnectDatabase();
    // Messages are taken from the broker only while they can be written.
    if (store_.Connected() && connection_ == nullptr && now >= nextBrokerAttemptMs_) ConnectBroker();

    pollfd fds[2] = {{stopFd, POLLIN, 0}, {-1, 0, 0}};
    if (connection_ != nullptr && connection_->Socket() >= 0) {
      fds[1] = {connection_->Socket(), connection_->PollEvents(), 0};
    }
    int timeout = 200;
    if (!batch_.Empty()) {
      timeout = static_cast<int>(std::clamp<std::int64_t>(firstPendingMs_ + options_.flushMs - now, 0, 200));
    }
    ::poll(fds, 2, timeout);
    if ((fds[0].revents & POLLIN) != 0) break;

    if (connection_ != nullptr) {
      connection_->Service(fds[1].revents);
      if (justConnected_) {
        justConnected_ = false;
        const std::string filter =
            options_.shareGroup.empty() ? options_.topic : "$share/" + options_.shareGroup + "/" + options_.topic;
        connection_->Subscribe(filter, 1);
        log_("已连接到 MQTT 服务器 " + connection_->Address() + "，订阅 " + filter +
             (sessionPresent_ ? "（继续原有会话）" : "（新会话）"));
        brokerWasUp_ = true;
        brokerFailures_ = 0;
        lastBrokerError_.clear();
      }
      if (connection_->state() == MqttConnection::State::Closed) BrokerLost();
    }
    if (!batch_.Empty() && store_.Connected() &&
        (batch_.Size() >= options_.batchRows || SteadyNowMs() - firstPendingMs_ >= options_.flushMs)) {
      Flush();
    }
    ReportTotals(false);
  }
  // What was received is written before leaving; the broker keeps the rest for the session.
  if (!batch_.Empty() && store_.Connected()) Flush();
  if (!batch_.Empty()) log_(std::to_string(batch_.Size()) + " 条已收到的消息未能写入 PostgreSQL");
  if (connection_ != nullptr) connection_->Disconnect(1000);
  connection_.reset();
  ReportTotals(true);
  store_.Close();
}

void IngestRunner::ConnectDatabase() {
  std::string message;
  if (store_.Connect(options_.conninfo, options_.store, message)) {
    dbFailures_ = 0;
    lastDbError_.clear();
    dbWasUp_ = true;
    log_(std::string("已连接到 PostgreSQL") + (store_.UsesTimescale() ? "（TimescaleDB 超表）" : ""));
    if (!batch_.Empty()) Flush();
    return;
  }
  const std::int64_t delay = RetryDelay(dbFailures_++);
  nextDbAttemptMs_ = SteadyNowMs() + delay;
  if (message != lastDbError_) {
    log_(message + "；" + std::to_string((delay + 999) / 1000) + " 秒后重试");
    lastDbError_ = message;
  }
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
  ++totals_.messages;
  if (batch_.Empty()) firstPendingMs_ = SteadyNowMs();
  std::string reason;
  if (!AddStationMessage(topic, payload, batch_, reason)) {
    ++totals_.malformed;
    const std::int64_t now = SteadyNowMs();
    if (now - lastMalformedLogMs_ >= kReportIntervalMs) {
      lastMalformedLogMs_ = now;
      log_("跳过无法识别的消息（主题 " + std::string(topic) + "）：" + reason);
    }
  }
}

void IngestRunner::Flush() {
  WriteCounts counts;
  std::string message;
  if (store_.Write(batch_, counts, message)) {
    totals_.readings += counts.readings;
    totals_.states += counts.states;
    totals_.alarms += counts.alarms;
    totals_.deviceLists += counts.deviceLists;
    batch_.Clear();
    return;
  }
  if (!store_.Connected()) {
    // Keep the batch; stop taking messages so the broker holds them until the database is back.
    log_("PostgreSQL 连接中断：" + message + "；暂停接收，" + std::to_string(batch_.Size()) +
         " 条消息留在内存中，稍后补写");
    store_.Close();
    dbFailures_ = 0;
    nextDbAttemptMs_ = SteadyNowMs() + kFirstRetryMs;
    if (connection_ != nullptr) connection_->Disconnect(1000);
    connection_.reset();
    return;
  }
  totals_.lost += static_cast<std::int64_t>(batch_.Size());
  log_("PostgreSQL 拒绝写入 " + std::to_string(batch_.Size()) + " 条消息：" + message);
  batch_.Clear();
}

void IngestRunner::ReportTotals(bool force) {
  const std::int64_t now = SteadyNowMs();
  if (!force && now - lastReportMs_ < kReportIntervalMs) return;
  lastReportMs_ = now;
  const IngestTotals& t = totals_;
  if (t.messages == reported_.messages && !force) return;
  log_("已收到 " + std::to_string(t.messages) + " 条消息，写入读数 " + std::to_string(t.readings) + " 条、状态 " +
       std::to_string(t.states) + " 条、报警 " + std::to_string(t.alarms) + " 条、设备列表 " +
       std::to_string(t.deviceLists) + " 条；无法识别 " + std::to_string(t.malformed) + " 条");
  reported_ = t;
}

}  // namespace velmora::ingest
