#include "notify/delivery_queue.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "acquisition/worker_messages.h"

namespace velmora {

namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kQueueFull = "通知队列已满，未发送";
constexpr const char* kStoppedUnsent = "停止时尚未发送";

}  // namespace

const char* DeliveryStatusName(DeliveryStatus status) {
  switch (status) {
    case DeliveryStatus::Sent:
      return "sent";
    case DeliveryStatus::Failed:
      return "failed";
    case DeliveryStatus::Held:
      return "held";
  }
  return "failed";
}

DeliveryQueue::DeliveryQueue(std::unique_ptr<NotifyChannel> channel, DeliveryOptions options,
                             std::function<void(const DeliveryRecord&)> done)
    : channel_(std::move(channel)), options_(options), done_(std::move(done)) {}

DeliveryQueue::~DeliveryQueue() { Stop(0); }

void DeliveryQueue::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { Run(); });
}

DeliveryRecord DeliveryQueue::Record(const Item& item, DeliveryStatus status, std::string detail) const {
  DeliveryRecord r;
  r.channel = channel_->Name();
  r.notification = item.notification;
  r.status = status;
  r.attempts = item.attempts;
  r.detail = std::move(detail);
  r.timeMs = UtcNowMs();
  return r;
}

void DeliveryQueue::Push(const Notification& notification) {
  std::vector<Item> dropped;
  Item item;
  item.notification = notification;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) {
      dropped.push_back(std::move(item));
    } else {
      items_.push_back(std::move(item));
      // The item in progress has left the queue; what waits is bounded.
      while (items_.size() > options_.capacity) {
        dropped.push_back(std::move(items_.front()));
        items_.pop_front();
      }
    }
  }
  wake_.notify_one();
  for (const Item& old : dropped) {
    if (done_) done_(Record(old, DeliveryStatus::Failed, old.attempts > 0 ? old.lastError : kQueueFull));
  }
}

std::size_t DeliveryQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(lock_);
  return items_.size() + (busy_ ? 1 : 0);
}

void DeliveryQueue::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    const std::int64_t now = SteadyMs();
    if (stopping_ && (items_.empty() || now >= deadlineMs_)) break;
    if (items_.empty()) {
      wake_.wait(lock);
      continue;
    }
    std::int64_t until = items_.front().nextMs;
    if (stopping_) until = std::min(until, deadlineMs_);
    if (until > now) {
      wake_.wait_for(lock, std::chrono::milliseconds(until - now));
      continue;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    lock.unlock();

    std::string error;
    const bool sent = channel_->Send(item.notification, cancel_, error);
    ++item.attempts;
    std::vector<DeliveryRecord> records;
    lock.lock();
    busy_ = false;
    if (sent) {
      records.push_back(Record(item, DeliveryStatus::Sent, {}));
    } else if (item.attempts <= options_.retries && !cancel_.load()) {
      const int shift = std::min(item.attempts - 1, 16);
      item.nextMs = SteadyMs() +
                    std::min<std::int64_t>(std::int64_t{options_.firstRetryMs} << shift, options_.maxRetryMs);
      item.lastError = error;
      // It keeps its place at the head, so the order of the messages holds.
      items_.push_front(std::move(item));
      while (items_.size() > options_.capacity) {
        records.push_back(Record(items_.back(), DeliveryStatus::Failed, kQueueFull));
        items_.pop_back();
      }
    } else {
      records.push_back(Record(item, DeliveryStatus::Failed, error));
    }
    if (!records.empty()) {
      lock.unlock();
      for (const DeliveryRecord& r : records) {
        if (done_) done_(r);
      }
      lock.lock();
    }
  }
  std::deque<Item> left;
  left.swap(items_);
  lock.unlock();
  for (const Item& item : left) {
    if (done_) {
      done_(Record(item, DeliveryStatus::Failed,
                   item.lastError.empty() ? std::string(kStoppedUnsent)
                                          : std::string(kStoppedUnsent) + "：" + item.lastError));
    }
  }
  lock.lock();
  finished_ = true;
  ended_.notify_all();
}

void DeliveryQueue::Stop(int waitMs) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (!thread_.joinable()) {
      stopping_ = true;
      return;
    }
    if (!stopping_) {
      stopping_ = true;
      deadlineMs_ = SteadyMs() + std::max(waitMs, 0);
    }
    wake_.notify_one();
    // A transfer in progress past the deadline is cancelled.
    if (!ended_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)) + std::chrono::milliseconds(50),
                         [this] { return finished_; })) {
      cancel_.store(true);
      deadlineMs_ = 0;
      wake_.notify_one();
    }
  }
  thread_.join();
}

}  // namespace velmora
