/*
 * Runs the MQTT publisher on a thread of its own. Worker threads post device updates, alarm
 * acknowledgements and device lists into a locked deque, and the Worker drains it each pass,
 * turning the items into topics and payloads. A message goes straight to the broker while the
 * connection is up and nothing older waits. Otherwise it is appended to the Outbox file, which
 * Pump later sends in id order. Broker acknowledgements remove queued rows, and a lost connection
 * writes unacknowledged straight sends back into the file, so the order holds. Status and log
 * lines reach the owner through hooks, with reports of drops and queue length rate-limited.
 */
#include "publish/publisher.h"

#include <pthread.h>

#include <algorithm>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/file_ops.h"
#include "platform/socket_poll.h"

namespace velmora {

namespace {

constexpr const char* kOutboxFileName = "VelmoraOutbox.db";

// Messages handed over by the workers and not yet taken by the publisher's thread; beyond this
// (about six seconds of 256 devices every 80 ms) further updates are dropped and counted.
constexpr std::size_t kMaxQueuedItems = 20000;
// Messages sent and not yet acknowledged by the broker.
constexpr int kMaxInFlight = 500;
// Rows read from the queue file at a time while it is being emptied.
constexpr int kFetchBatch = 250;
constexpr int kKeepAliveSeconds = 30;
constexpr int kConnectTimeoutMs = 10000;
constexpr std::int64_t kFirstRetryMs = 1000;
// Pauses between attempts double up to a few seconds, so a restarted broker is found again soon;
// a broker that refuses the login or the TLS handshake is asked far less often.
constexpr std::int64_t kMaxRetryMs = 5000;
constexpr std::int64_t kMaxRefusedRetryMs = 60000;
// Dropped messages are logged at most this often.
constexpr std::int64_t kDropLogIntervalMs = 10000;
// The status hook hears about a changed queue length at most this often.
constexpr std::int64_t kStatusIntervalMs = 1000;
constexpr int kGoodbyeWaitMs = 1000;
// The shortest time between two passes of the publisher's thread while messages flow.
constexpr int kCycleMs = 10;

}  // namespace

// The queue file sits in the folder of the history database, or in "." when that path has no
// separator.
std::string OutboxPath(const std::string& configPath, const HistorySettings& history) {
  const std::string database = ProgramHistoryDatabasePath(configPath, history);
  const std::size_t slash = LastPathSeparator(database);
  const std::string folder = slash == std::string::npos ? std::string(".") : database.substr(0, slash);
  return folder + "/" + kOutboxFileName;
}

// Sizes the queue to hold queueHours (at least one) of readings from every enabled device at its
// effective pace, plus a tenth rounded up and 1000 more. For example, one device whose largest
// interval is 1000 ms over one hour gives 3600 readings; (3600·11+9)/10 is 3960, and 4960 in all.
std::int64_t OutboxCapacity(const std::vector<DeviceConfig>& devices, const MqttSettings& mqtt) {
  const std::int64_t spanMs = 3600000LL * std::max(mqtt.queueHours, 1);
  std::int64_t readings = 0;
  for (const DeviceConfig& d : devices) {
    if (d.Enabled == 0) continue;
    // The largest of the device interval, the publish interval and kIntervalMin sets the pace.
    // Dividing with rounding up counts a partial interval as a full reading.
    const std::int64_t interval = std::max({d.Interval, mqtt.publishIntervalMs, kIntervalMin});
    readings += (spanMs + interval - 1) / interval;
  }
  return (readings * 11 + 9) / 10 + 1000;
}

// The publisher's thread and everything only it touches.
class Publisher::Worker : public MqttConnectionListener {
 public:
  // The prefix is used as configured, while the station name is turned into a valid level.
  Worker(Publisher& owner, BrokerLogin login, std::vector<DeviceConfig> devices)
      : owner_(owner), login_(std::move(login)), qos_(owner.settings_.qos) {
    root_.prefix = owner.settings_.topicPrefix;
    root_.station = TopicLevel(EffectiveStation(owner.settings_));
    statusTopic_ = StatusTopic(root_);
    SetDevices(std::move(devices));
  }

  ~Worker() override {
    // The login holds the password: it is not left behind in freed memory.
    std::fill(login_.password.begin(), login_.password.end(), '\0');
  }

  Outbox& outbox() { return outbox_; }

  void Run();

  // MqttConnectionListener
  void OnConnected(bool /*sessionPresent*/) override { justConnected_ = true; }
  void OnPublished(int mid) override;

 private:
  // Per-device topic strings built once, together with the pacing state for readings.
  struct DeviceTopics {
    DeviceConfig config;
    const ModelInfo* model = nullptr;
    std::string reading;
    std::string state;
    std::string alarm;
    std::int64_t lastReadingMs = 0;
    bool published = false;
  };
  // A message handed to the connection and awaiting the broker's acknowledgement, keyed by mid in
  // inFlight_. order records the send sequence so requeuing can restore it.
  struct InFlight {
    std::int64_t outboxId = 0;  // 0: sent straight away, not from the queue file
    std::uint64_t order = 0;
    bool requeue = true;  // false for status and device list, which every connect sends anew
    std::string topic;
    std::string payload;
    bool retain = false;
  };

  void SetDevices(std::vector<DeviceConfig> devices);
  void Process(Item& item);
  void ProcessUpdate(const DeviceStatus& update);
  void Emit(const std::string& topic, std::string payload, bool retain);
  bool Send(const std::string& topic, const std::string& payload, bool retain, std::int64_t outboxId,
            bool requeue);
  bool CanSendStraight() const;
  void Pump();
  void Connect();
  void AfterConnect();
  void AfterLoss();
  void RequeueUnacknowledged();
  void Goodbye();
  void ReportDrops(bool force);
  void UpdateStatus(BrokerState state, bool force);
  void Log(const std::string& text) const {
    if (owner_.hooks_.log) owner_.hooks_.log(text);
  }
  // The delay is 1000 ms doubled once per earlier failure, up to the cap. With failures_ of 0, 1,
  // 2 and 3 it is 1000, 2000, 4000, then 5000. Login, TLS and other refusals go on to 8000, 16000
  // and 32000, and at most 60000, since the shift stops at 6.
  std::int64_t RetryDelayMs(MqttFailure failure) const {
    const bool refused = failure == MqttFailure::LoginRefused || failure == MqttFailure::Tls ||
                         failure == MqttFailure::Refused;
    return std::min(refused ? kMaxRefusedRetryMs : kMaxRetryMs, kFirstRetryMs << std::min(failures_, 6));
  }

  Publisher& owner_;
  BrokerLogin login_;
  const int qos_;
  TopicRoot root_;
  std::string statusTopic_;
  std::vector<DeviceConfig> devices_;
  std::unordered_map<std::string, DeviceTopics> topics_;
  DeviceEventTracker tracker_;
  std::vector<DeviceEvent> events_;

  Outbox outbox_;
  std::unique_ptr<MqttConnection> connection_;
  bool justConnected_ = false;
  bool wasConnected_ = false;
  std::unordered_map<int, InFlight> inFlight_;
  std::uint64_t sendOrder_ = 0;
  std::int64_t cursor_ = 0;  // the newest queue row sent on this connection
  int failures_ = 0;
  std::int64_t nextAttemptMs_ = 0;
  std::string lastLoggedFailure_;
  BrokerState state_ = BrokerState::Connecting;
  std::int64_t queueDrops_ = 0;    // not yet logged
  std::int64_t handoffDrops_ = 0;  // not yet logged
  std::int64_t droppedTotal_ = 0;
  std::int64_t lastDropLogMs_ = 0;
  std::int64_t lastStatusMs_ = 0;
  bool drainAnnounced_ = false;
  std::vector<OutboxMessage> fetched_;
};

void Publisher::Worker::SetDevices(std::vector<DeviceConfig> devices) {
  devices_ = std::move(devices);
  std::unordered_map<std::string, DeviceTopics> topics;
  for (const DeviceConfig& d : devices_) {
    DeviceTopics t;
    t.config = d;
    t.model = &FindModelById(d.Model);
    t.reading = DeviceTopic(root_, d.Id, "reading");
    t.state = DeviceTopic(root_, d.Id, "state");
    t.alarm = DeviceTopic(root_, d.Id, "alarm");
    // A device that keeps its settings keeps its publishing pace.
    const auto old = topics_.find(d.Id);
    // Carrying lastReadingMs over keeps the publish interval across a change of the device list.
    if (old != topics_.end()) t.lastReadingMs = old->second.lastReadingMs;
    topics.emplace(d.Id, std::move(t));
  }
  topics_ = std::move(topics);
  // The tracker starts over for the new list.
  tracker_.Reset(devices_);
}

void Publisher::Worker::Run() {
  const int wakeFd = owner_.wake_.Descriptor();
  std::vector<Item> batch;
  bool stopping = false;
  std::int64_t stopDeadline = 0;
  for (;;) {
    const std::int64_t now = SteadyNowMs();
    // Reconnects only once the retry delay has passed, and never while stopping.
    if (connection_ == nullptr && !stopping && now >= nextAttemptMs_) Connect();

    SocketPoll fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    const int socket = connection_ != nullptr ? connection_->Socket() : -1;
    if (socket >= 0) fds[1] = {socket, connection_->PollEvents(), 0};
    // Polls at least once a second so keep-alive and the connect timeout are checked. Without a
    // connection, the wait ends at the next attempt time.
    int timeout = 1000;
    if (connection_ == nullptr && !stopping) {
      timeout = static_cast<int>(std::clamp<std::int64_t>(nextAttemptMs_ - now, 0, 1000));
    }
    // While stopping, or without a wake descriptor, a pass runs at least every 20 ms, so the stop
    // deadline and posted items are not missed.
    if (stopping || wakeFd < 0) timeout = std::min(timeout, 20);
    PollSockets(fds, 2, timeout);

    // The wake signal is reset before the queue is taken under the lock, so any post after this
    // point wakes the next poll.
    owner_.wake_.Reset();
    {
      std::lock_guard<std::mutex> lock(owner_.lock_);
      while (!owner_.items_.empty()) {
        batch.push_back(std::move(owner_.items_.front()));
        owner_.items_.pop_front();
      }
      handoffDrops_ += owner_.itemsDropped_;
      droppedTotal_ += owner_.itemsDropped_;
      owner_.itemsDropped_ = 0;
      // The stop deadline starts when this thread sees the request, not when Stop was called.
      if (owner_.stopRequested_ && !stopping) {
        stopping = true;
        stopDeadline = SteadyNowMs() + owner_.stopWaitMs_;
      }
    }
    // Everything this pass publishes leaves together.
    const bool corked = connection_ != nullptr && connection_->state() == MqttConnection::State::Connected;
    if (corked) connection_->Cork(true);
    for (Item& item : batch) Process(item);
    batch.clear();

    if (connection_ != nullptr) {
      // Service may call OnConnected and OnPublished. AfterConnect runs in the same pass, so the
      // status and device list leave before any queued row.
      connection_->Service(fds[1].revents, kConnectTimeoutMs);
      if (justConnected_) AfterConnect();
      if (connection_->state() == MqttConnection::State::Closed) AfterLoss();
    }
    Pump();
    // A connection that broke while the queue file was being sent is dealt with before anything
    // else is queued, so the unacknowledged messages keep their place.
    if (connection_ != nullptr && connection_->state() == MqttConnection::State::Closed) AfterLoss();
    if (corked && connection_ != nullptr) connection_->Cork(false);
    // One commit per pass writes every append and removal made in the pass.
    if (!outbox_.Commit()) Log("MQTT 消息缓存文件写入失败：" + outbox_.LastError());
    ReportDrops(false);
    UpdateStatus(state_, false);

    if (stopping) {
      const bool connected =
          connection_ != nullptr && connection_->state() == MqttConnection::State::Connected;
      // Stopping ends once nothing is in flight and no queued row is newer than the cursor, once
      // the connection is gone, or at the deadline.
      const bool allSent = inFlight_.empty() && (outbox_.Count() == 0 || outbox_.LastId() <= cursor_);
      if (!connected || allSent || SteadyNowMs() >= stopDeadline) break;
    } else if (fds[0].revents != 0 || fds[1].revents != 0) {
      // Lets the next updates and acknowledgements gather, so that one wake-up, one pass over
      // the socket and one queue-file transaction serve many messages.
      PauseMs(kCycleMs);
    }
  }
  Goodbye();
}

void Publisher::Worker::Process(Item& item) {
  if (auto* update = std::get_if<std::unique_ptr<DeviceStatus>>(&item)) {
    if (*update) ProcessUpdate(**update);
  } else if (auto* ack = std::get_if<AlarmAcknowledgement>(&item)) {
    const auto it = topics_.find(ack->deviceId);
    // An acknowledgement for an unknown device or an out-of-range channel is dropped.
    if (it == topics_.end() || ack->channel < -1 || ack->channel >= kMaxChannels) return;
    AlarmNotice notice;
    notice.kind = AlarmNoticeKind::Acknowledged;
    notice.timeMs = ack->timeMs;
    notice.channel = ack->channel;
    notice.quantity = ack->quantity;
    notice.side = ack->side;
    notice.hasValue = false;
    notice.raisedMs = ack->raisedMs;
    notice.by = ack->by;
    notice.message = ack->text;
    if (ack->channel >= 0) {
      const ChannelConfig& channel = it->second.config.Channels[static_cast<std::size_t>(ack->channel)];
      notice.channelName = ChannelDisplayName(it->second.config, ack->channel);
      // The limit reported is the one currently configured for that quantity and side.
      const AlarmLimit& limit = ack->quantity == AlarmQuantity::Current
                                    ? (ack->side == AlarmSide::Low ? channel.IMin : channel.IMax)
                                    : (ack->side == AlarmSide::Low ? channel.UMin : channel.UMax);
      notice.limit = limit.value;
    }
    Emit(it->second.alarm, AlarmPayload(notice), false);
  } else if (auto* devices = std::get_if<std::vector<DeviceConfig>>(&item)) {
    SetDevices(std::move(*devices));
    // A new device list goes out, retained, only when it can go straight. It is never queued,
    // since each connect sends it anew.
    if (CanSendStraight()) Send(DevicesTopic(root_), DevicesPayload(devices_, UtcNowMs()), true, 0, false);
  }
}

void Publisher::Worker::ProcessUpdate(const DeviceStatus& update) {
  const auto it = topics_.find(update.deviceId);
  if (it == topics_.end()) return;
  DeviceTopics& device = it->second;
  const int interval = owner_.settings_.publishIntervalMs;
  // A reading is published when pacing is off, for the first update, once the interval has passed,
  // or when time went backwards. With 1000 ms and the last reading at 5000, an update at 5600 is
  // skipped and one at 6000 is sent.
  if (interval <= 0 || !device.published || update.timeMs - device.lastReadingMs >= interval ||
      update.timeMs < device.lastReadingMs) {
    device.published = true;
    device.lastReadingMs = update.timeMs;
    Emit(device.reading, ReadingPayload(update, *device.model), false);
  }
  // Online and alarm events are tracked on every update, including those whose reading was
  // skipped.
  events_.clear();
  tracker_.Apply(update, events_);
  for (const DeviceEvent& e : events_) {
    switch (e.kind) {
      case DeviceEventKind::Online:
      case DeviceEventKind::Offline:
        // State is retained, so a new subscriber learns at once whether the device is online.
        Emit(device.state, StatePayload(e.kind == DeviceEventKind::Online, e.timeMs, e.message), true);
        break;
      case DeviceEventKind::AlarmRaised:
      case DeviceEventKind::AlarmCleared:
        Emit(device.alarm, AlarmPayload(AlarmNoticeOf(e, device.config)), false);
        break;
    }
  }
}

bool Publisher::Worker::CanSendStraight() const {
  // Straight sending also waits while justConnected_ is set, so the status and device list of
  // AfterConnect go first. It also waits while the in-flight window is full.
  return connection_ != nullptr && connection_->state() == MqttConnection::State::Connected &&
         !justConnected_ && (outbox_.Count() == 0 || outbox_.LastId() <= cursor_) &&
         static_cast<int>(inFlight_.size()) < kMaxInFlight;
}

void Publisher::Worker::Emit(const std::string& topic, std::string payload, bool retain) {
  // Straight to the broker only while nothing older waits in the queue file, so the order holds.
  if (CanSendStraight()) {
    // Send fails when Publish refuses the message. If the connection has closed, AfterLoss first
    // moves the older unacknowledged messages into the file.
    if (Send(topic, payload, retain, 0, true)) return;
    // The connection broke under this message: the older ones it had not acknowledged go into
    // the queue file first, then this one after them.
    if (connection_ != nullptr && connection_->state() == MqttConnection::State::Closed) AfterLoss();
  }
  outbox_.Append(topic, payload, retain);
}

bool Publisher::Worker::Send(const std::string& topic, const std::string& payload, bool retain,
                             std::int64_t outboxId, bool requeue) {
  int mid = 0;
  if (connection_ == nullptr || !connection_->Publish(topic, payload, qos_, retain, mid)) return false;
  InFlight& f = inFlight_[mid];
  f.outboxId = outboxId;
  f.order = ++sendOrder_;
  f.requeue = requeue;
  // Only straight sends that may be requeued keep a copy of topic and payload. Queued rows stay in
  // the file until they are acknowledged.
  if (outboxId == 0 && requeue) {
    f.topic = topic;
    f.payload = payload;
    f.retain = retain;
  }
  return true;
}

void Publisher::Worker::OnPublished(int mid) {
  const auto it = inFlight_.find(mid);
  if (it == inFlight_.end()) return;
  // Removing the queue row joins the open transaction, which is committed at the end of the pass.
  if (it->second.outboxId > 0) outbox_.Remove(it->second.outboxId);
  inFlight_.erase(it);
}

void Publisher::Worker::Pump() {
  if (connection_ == nullptr || connection_->state() != MqttConnection::State::Connected || justConnected_)
    return;
  while (static_cast<int>(inFlight_.size()) < kMaxInFlight && outbox_.Count() > 0 &&
         outbox_.LastId() > cursor_) {
    const int room = kMaxInFlight - static_cast<int>(inFlight_.size());
    // Reads at most the free in-flight room, and no more than kFetchBatch rows, starting after the
    // cursor.
    if (!outbox_.Fetch(cursor_, std::min(room, kFetchBatch), fetched_)) {
      Log("MQTT 消息缓存文件读取失败：" + outbox_.LastError());
      return;
    }
    // No rows above the cursor while LastId is higher means those rows were already removed or
    // dropped. The cursor then jumps to LastId to end the loop.
    if (fetched_.empty()) {
      cursor_ = outbox_.LastId();
      break;
    }
    for (const OutboxMessage& m : fetched_) {
      // A refused send stops the pump, leaving the row in the file and the cursor before it.
      if (!Send(m.topic, m.payload, m.retain, m.id, true)) return;
      cursor_ = m.id;
    }
    // If the connection closed during the sends, Run calls AfterLoss next.
    if (connection_->state() != MqttConnection::State::Connected) return;
  }
  // Announced once for each connect that began with queued messages.
  if (drainAnnounced_ && outbox_.Count() == 0) {
    drainAnnounced_ = false;
    Log("缓存的 MQTT 消息已全部补发");
  }
}

void Publisher::Worker::Connect() {
  connection_ = std::make_unique<MqttConnection>(*this);
  justConnected_ = false;
  // With the cursor at 0, each new connection sends the queued rows again from the oldest.
  cursor_ = 0;
  MqttWill will;
  will.topic = statusTopic_;
  will.payload = kStatusOffline;
  will.qos = qos_;
  will.retain = true;
  // A refused-login or TLS state stays visible while retrying, instead of flipping to Connecting.
  if (state_ != BrokerState::LoginRefused && state_ != BrokerState::TlsFailed)
    state_ = BrokerState::Connecting;
  // Asks for a clean session, with a retained "offline" will on the status topic. If Open cannot
  // even start, the attempt is handled as a loss with its retry delay.
  if (!connection_->Open(login_, true, &will, kKeepAliveSeconds, kMaxInFlight)) AfterLoss();
}

void Publisher::Worker::AfterConnect() {
  justConnected_ = false;
  wasConnected_ = true;
  failures_ = 0;
  lastLoggedFailure_.clear();
  state_ = BrokerState::Connected;
  // Status and device list are sent with requeue false, so a loss does not queue them; the next
  // connect repeats them.
  Send(statusTopic_, kStatusOnline, true, 0, false);
  Send(DevicesTopic(root_), DevicesPayload(devices_, UtcNowMs()), true, 0, false);
  std::string line = "已连接到 MQTT 服务器 " + connection_->Address();
  if (outbox_.Count() > 0) {
    line += "，补发缓存的 " + std::to_string(outbox_.Count()) + " 条消息";
    drainAnnounced_ = true;
  }
  Log(line);
  UpdateStatus(state_, true);
}

void Publisher::Worker::AfterLoss() {
  RequeueUnacknowledged();
  justConnected_ = false;

  // The failure is read before the connection is destroyed.
  const MqttFailure failure = connection_->Failure();
  const std::string text = connection_->FailureText();
  connection_.reset();
  state_ = failure == MqttFailure::LoginRefused ? BrokerState::LoginRefused
           : failure == MqttFailure::Tls        ? BrokerState::TlsFailed
                                                : BrokerState::Waiting;
  // The delay uses the failure count before this loss, so the first retry waits 1000 ms.
  const std::int64_t delay = RetryDelayMs(failure);
  ++failures_;
  nextAttemptMs_ = SteadyNowMs() + delay;
  // A loss is always logged; failed retries only when the reason changes.
  if (wasConnected_ || text != lastLoggedFailure_) {
    Log(text + "；消息暂存到磁盘，" + std::to_string((delay + 999) / 1000) + " 秒后重试");
    lastLoggedFailure_ = text;
  }
  wasConnected_ = false;
  {
    std::lock_guard<std::mutex> lock(owner_.lock_);
    // The detail is set under the lock because Status reads status_ from other threads.
    owner_.status_.detail = text;
  }
  UpdateStatus(state_, true);
}

void Publisher::Worker::RequeueUnacknowledged() {
  // What was sent straight and not acknowledged goes back into the queue file, oldest first;
  // every older message is still in the file, so the order holds.
  std::vector<const InFlight*> unacknowledged;
  for (const auto& [mid, f] : inFlight_) {
    // Queued rows are skipped because they are still in the file, and status and device list are
    // skipped because of requeue false.
    if (f.outboxId == 0 && f.requeue) unacknowledged.push_back(&f);
  }
  // inFlight_ is an unordered map, so sorting by order restores the send sequence.
  std::sort(unacknowledged.begin(), unacknowledged.end(),
            [](const InFlight* a, const InFlight* b) { return a->order < b->order; });
  for (const InFlight* f : unacknowledged) outbox_.Append(f->topic, f->payload, f->retain);
  inFlight_.clear();
  // The cursor is reset so the next connection sends from the oldest row, including the requeued
  // ones.
  cursor_ = 0;
}

void Publisher::Worker::Goodbye() {
  if (connection_ != nullptr && connection_->state() == MqttConnection::State::Connected) {
    // A stopped station says so itself; the last will only covers a station that vanishes.
    int mid = 0;
    if (connection_->Publish(statusTopic_, kStatusOffline, qos_, true, mid)) {
      // Tracked with requeue false, so an unacknowledged goodbye is not queued.
      inFlight_[mid] = InFlight{0, ++sendOrder_, false, {}, {}, false};
      const std::int64_t deadline = SteadyNowMs() + kGoodbyeWaitMs;
      // Services the connection until the goodbye is acknowledged, the connection closes, or one
      // second passes.
      while (inFlight_.count(mid) != 0 && connection_->state() == MqttConnection::State::Connected &&
             SteadyNowMs() < deadline) {
        SocketPoll fd{connection_->Socket(), connection_->PollEvents(), 0};
        PollSockets(&fd, 1, 50);
        connection_->Service(fd.revents, kConnectTimeoutMs);
      }
    }
    connection_->Disconnect(kGoodbyeWaitMs);
  }
  if (connection_ != nullptr) {
    // Whatever the broker did not acknowledge waits in the queue file for the next start.
    RequeueUnacknowledged();
    connection_.reset();
  }
  // Commits the requeued messages before the file is closed.
  outbox_.Commit();
  ReportDrops(true);
  if (outbox_.Count() > 0) {
    Log("MQTT 发布已停止，" + std::to_string(outbox_.Count()) + " 条消息留在缓存中，下次启动时补发");
  }
  UpdateStatus(BrokerState::Stopped, true);
  outbox_.Close();
}

void Publisher::Worker::ReportDrops(bool force) {
  const std::int64_t fromQueue = outbox_.TakeDropped();
  queueDrops_ += fromQueue;
  droppedTotal_ += fromQueue;
  const std::int64_t now = SteadyNowMs();
  // Logs only when drops have gathered, and at most every 10 seconds unless forced. The per-log
  // counters reset afterwards, while droppedTotal_ keeps the running sum.
  if (queueDrops_ + handoffDrops_ == 0 || (!force && now - lastDropLogMs_ < kDropLogIntervalMs)) return;
  lastDropLogMs_ = now;
  if (queueDrops_ > 0) {
    Log("MQTT 消息缓存已满（上限 " + std::to_string(outbox_.Capacity()) + " 条），丢弃了最早的 " +
        std::to_string(queueDrops_) + " 条消息");
  }
  if (handoffDrops_ > 0) Log("MQTT 发布跟不上采集，丢弃了 " + std::to_string(handoffDrops_) + " 条更新");
  queueDrops_ = 0;
  handoffDrops_ = 0;
}

void Publisher::Worker::UpdateStatus(BrokerState state, bool force) {
  const std::int64_t now = SteadyNowMs();
  PublisherStatus copy;
  {
    std::lock_guard<std::mutex> lock(owner_.lock_);
    PublisherStatus& s = owner_.status_;
    // The hook is called only when the state, queue length or drop total changed. A new state is
    // reported at once, other changes at most once a second unless forced.
    const bool changed = s.state != state || s.dropped != droppedTotal_ || s.queued != outbox_.Count();
    if (!changed) return;
    if (!force && s.state == state && now - lastStatusMs_ < kStatusIntervalMs) return;
    s.state = state;
    s.queued = outbox_.Count();
    s.dropped = droppedTotal_;
    copy = s;
  }
  lastStatusMs_ = now;
  // The hook runs outside the lock, on a copy of the status.
  if (owner_.hooks_.status) owner_.hooks_.status(copy);
}

Publisher::Publisher(MqttSettings settings, std::string configPath, std::vector<DeviceConfig> devices,
                     PublisherHooks hooks, std::string outboxPath)
    : settings_(std::move(settings)),
      configPath_(std::move(configPath)),
      outboxPath_(outboxPath.empty() ? OutboxPath(configPath_, HistorySettings()) : std::move(outboxPath)),
      initialDevices_(std::move(devices)),
      hooks_(std::move(hooks)) {}

Publisher::~Publisher() { Stop(); }

bool Publisher::Start(std::string& message) {
  // A second Start while the thread runs succeeds without doing anything.
  if (thread_.joinable()) return true;
  BrokerLogin login;
  if (!MakeBrokerLogin(settings_, configPath_, login, message)) return false;
  auto worker = std::make_unique<Worker>(*this, std::move(login), initialDevices_);
  // If the queue file cannot be opened, nothing starts and the worker is discarded together with
  // the login.
  if (!worker->outbox().Open(outboxPath_, OutboxCapacity(initialDevices_, settings_), message)) return false;
  worker_ = std::move(worker);
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopRequested_ = false;
    status_ = PublisherStatus();
    status_.state = BrokerState::Connecting;
    status_.queued = worker_->outbox().Count();
  }
  // alive_ is set before the thread starts, so Post accepts items from the first moment.
  alive_.store(true);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "velmora-publish");
    worker_->Run();
  });
  return true;
}

void Publisher::Stop(int waitMs) {
  alive_.store(false);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Only the first Stop sets the wait time; later calls keep it.
    if (!stopRequested_) stopWaitMs_ = waitMs;
    stopRequested_ = true;
  }
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  // The worker is destroyed only after its thread has been joined.
  worker_.reset();
}

void Publisher::SetDevices(std::vector<DeviceConfig> devices) { Post(std::move(devices)); }

void Publisher::AcknowledgeAlarm(const AlarmAcknowledgement& acknowledgement) { Post(acknowledgement); }

PublisherStatus Publisher::Status() const {
  std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

bool Publisher::IsAlive() const { return alive_.load(); }

bool Publisher::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) { return Post(std::move(status)); }

// The line is not published; the result only tells whether the publisher is running.
bool Publisher::PostLogLine(std::unique_ptr<std::string> /*line*/) { return IsAlive(); }

bool Publisher::Post(Item item) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopRequested_ || !alive_.load()) return false;
    if (items_.size() >= kMaxQueuedItems) {
      ++itemsDropped_;
      // True tells a full queue apart from a stopped publisher, which returns false. The drop is
      // counted for the thread to log.
      return true;  // taken and discarded: the publisher cannot keep up
    }
    wasEmpty = items_.empty();
    items_.push_back(std::move(item));
  }
  // One wake-up per batch: the thread takes everything queued when it wakes.
  if (wasEmpty) wake_.Signal();
  return true;
}

}  // namespace velmora
