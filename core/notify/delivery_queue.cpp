/*
 * Runs one channel's deliveries on a thread of its own. Push places notifications in a deque
 * shared under lock_, urgent ones ahead of ordinary ones, and Trim keeps what waits within
 * capacity. Run takes the head once its nextMs has come and sends it unlocked; it then reports the
 * item or puts it back for a retry after a doubled pause. Every outcome goes to done_ outside the
 * lock. Stopping takes two steps: BeginStop sets a deadline, and Join waits for Run to drain until
 * then, cancelling a transfer that runs past the deadline plus a short grace.
 */
#include "notify/delivery_queue.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "acquisition/worker_messages.h"

namespace velmora {

std::int64_t NotifySteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

std::int64_t SteadyMs() { return NotifySteadyMs(); }

// A transfer still running at the stop deadline is cancelled after this much more time.
constexpr std::int64_t kCancelGraceMs = 50;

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
  // Reached only for a value outside the enum.
  return "failed";
}

DeliveryQueue::DeliveryQueue(std::unique_ptr<NotifyChannel> channel, DeliveryOptions options,
                             std::function<void(const DeliveryRecord&)> done)
    : channel_(std::move(channel)), options_(options), done_(std::move(done)) {}

DeliveryQueue::~DeliveryQueue() { Stop(0); }

void DeliveryQueue::Start() {
  std::lock_guard<std::mutex> lock(lock_);
  // A queue that began stopping never starts a thread; a second Start does nothing.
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
  // The record carries wall-clock UTC time, while retry times use the steady clock.
  r.timeMs = UtcNowMs();
  return r;
}

void DeliveryQueue::Push(const Notification& notification, bool urgent) {
  std::vector<Item> dropped;
  Item item;
  item.notification = notification;
  item.urgent = urgent;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Once stopping has begun a push is not queued; it is reported as failed at once.
    if (stopping_) {
      dropped.push_back(std::move(item));
    } else {
      // With [U1, N1, N2] waiting, an urgent U2 lands as [U1, U2, N1, N2].
      if (urgent) {
        // Behind the urgent ones already waiting, ahead of everything else.
        auto at = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return !i.urgent; });
        items_.insert(at, std::move(item));
      } else {
        items_.push_back(std::move(item));
      }
      // The item in progress has left the queue; what waits is bounded.
      Trim(dropped);
    }
  }
  // done_ is called after the lock is released, so a callback that pushes or asks Waiting does not
  // block on lock_.
  wake_.notify_one();
  for (const Item& old : dropped) {
    // A dropped item that was already tried keeps its last error as the reason; one never tried
    // gets the queue-full text.
    if (done_) done_(Record(old, DeliveryStatus::Failed, old.attempts > 0 ? old.lastError : kQueueFull));
  }
}

void DeliveryQueue::PutBack(Item item) {
  // An urgent retry goes to the very front, ahead of urgent items that arrived during its send.
  if (item.urgent) {
    items_.push_front(std::move(item));
    return;
  }
  auto at = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return !i.urgent; });
  items_.insert(at, std::move(item));
}

void DeliveryQueue::Trim(std::vector<Item>& dropped) {
  while (items_.size() > options_.capacity) {
    auto oldest = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return !i.urgent; });
    // Only urgent items are left, so the oldest of them goes. With capacity 2 and [N1, N2, N3]
    // waiting, N1 is dropped.
    if (oldest == items_.end()) oldest = items_.begin();
    dropped.push_back(std::move(*oldest));
    items_.erase(oldest);
  }
}

std::size_t DeliveryQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(lock_);
  // busy_ counts the item taken out of the deque while it is being sent.
  return items_.size() + (busy_ ? 1 : 0);
}

void DeliveryQueue::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    const std::int64_t now = SteadyMs();
    // While stopping, the loop ends as soon as the queue is empty or the deadline has passed;
    // items still waiting are reported below.
    if (stopping_ && (items_.empty() || now >= deadlineMs_)) break;
    if (items_.empty()) {
      // Any wake, from a push, a stop or a spurious wakeup, re-evaluates from the top.
      wake_.wait(lock);
      continue;
    }
    // Only the head's time is waited for, so items behind a head in its retry pause wait too and
    // the order holds.
    std::int64_t until = items_.front().nextMs;
    if (stopping_) until = std::min(until, deadlineMs_);
    if (until > now) {
      wake_.wait_for(lock, std::chrono::milliseconds(until - now));
      continue;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    // The lock is dropped during the send, so Push, Waiting and BeginStop never wait for a
    // transfer.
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
      // The pause doubles per attempt: with firstRetryMs 1000 it is 1000, 2000, then 4000 ms,
      // capped at maxRetryMs. The shift limit of 16 keeps the product well inside 64 bits.
      const int shift = std::min(item.attempts - 1, 16);
      item.nextMs = SteadyMs() +
                    std::min<std::int64_t>(std::int64_t{options_.firstRetryMs} << shift, options_.maxRetryMs);
      item.lastError = error;
      // It keeps its place at the head (behind urgent messages that came meanwhile), so the
      // order of the messages holds.
      PutBack(std::move(item));
      std::vector<Item> dropped;
      // Pushes that came during the send may leave the queue over capacity once the item is back.
      Trim(dropped);
      for (const Item& old : dropped) records.push_back(Record(old, DeliveryStatus::Failed, kQueueFull));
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
  // Items left at the end are swapped out so they can be reported without the lock.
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
  // Join waits on finished_; it is set under the lock only after every report has been made.
  finished_ = true;
  ended_.notify_all();
}

void DeliveryQueue::BeginStop(std::int64_t deadlineMs) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The first call always sets the deadline, and later calls only bring it closer: 5000 followed
    // by 8000 keeps 5000.
    if (!stopping_ || deadlineMs < deadlineMs_) deadlineMs_ = deadlineMs;
    stopping_ = true;
  }
  wake_.notify_one();
  ended_.notify_all();  // a Join in progress looks at the new deadline
}

void DeliveryQueue::Join() {
  std::unique_lock<std::mutex> lock(lock_);
  // With no started thread, or after an earlier Join, there is nothing to wait for.
  if (!thread_.joinable()) return;
  while (!finished_) {
    const std::int64_t now = SteadyMs();
    // The grace lets a transfer that ends right at the deadline finish before it is cancelled.
    const std::int64_t until = deadlineMs_ + kCancelGraceMs;
    if (now >= until) {
      // A transfer in progress past the deadline is cancelled.
      cancel_.store(true);
      wake_.notify_one();
      // After cancelling, this wait has no bound; it relies on the channel's transfer seeing
      // cancel_.
      ended_.wait(lock, [this] { return finished_; });
      break;
    }
    ended_.wait_for(lock, std::chrono::milliseconds(until - now));
  }
  lock.unlock();
  thread_.join();
}

void DeliveryQueue::Stop(int waitMs) {
  // A negative wait is treated as 0.
  BeginStop(SteadyMs() + std::max(waitMs, 0));
  Join();
}

}  // namespace velmora
