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

#include "notify/notify_channel.h"

namespace velmora {

// What became of one notification on one channel: sent, failed (after its retries, or dropped
// from a full queue, or left when the station stopped), or held by the rules.
enum class DeliveryStatus : int { Sent = 0, Failed = 1, Held = 2 };

// The steady clock in milliseconds: the time of stop deadlines.
std::int64_t NotifySteadyMs();

// "sent", "failed", "held": the delivery log's status column.
const char* DeliveryStatusName(DeliveryStatus status);

struct DeliveryRecord {
  std::string channel;  // the channel's name; empty for an event the rules held
  Notification notification;
  DeliveryStatus status = DeliveryStatus::Sent;
  int attempts = 0;
  std::string detail;  // why it failed or was held
  std::int64_t timeMs = 0;

  friend bool operator==(const DeliveryRecord&, const DeliveryRecord&) = default;
};

struct DeliveryOptions {
  int retries = 3;          // further attempts after a failure
  int firstRetryMs = 1000;  // the pause before the first retry; each further one doubles
  int maxRetryMs = 60000;
  std::size_t capacity = 100;  // notifications waiting; beyond, the oldest waiting one is dropped
};

// The delivery thread of one channel: a bounded queue of notifications sent in order, each
// retried with growing pauses. A channel that hangs (a server that never answers) holds up only
// its own queue, which stays bounded; the caller never waits for a transfer.
class DeliveryQueue {
 public:
  // done hears about every notification once, on the delivery thread (or on the pushing thread for
  // one dropped from a full queue).
  DeliveryQueue(std::unique_ptr<NotifyChannel> channel, DeliveryOptions options,
                std::function<void(const DeliveryRecord&)> done);
  ~DeliveryQueue();  // Stop(0)
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  const char* Name() const { return channel_->Name(); }

  void Start();
  // An urgent notification (the station's or the recording's stop) goes ahead of everything
  // waiting, behind the urgent ones already there; a full queue drops the oldest ordinary one.
  void Push(const Notification& notification, bool urgent = false);

  // Asks the thread to end by deadlineMs (NotifySteadyMs): what is queued goes out until then.
  // Returns at once; a later call may bring the deadline closer, never move it away.
  void BeginStop(std::int64_t deadlineMs);
  // Waits for the end asked by BeginStop: a transfer still in progress at the deadline is
  // cancelled, what is left is reported as failed, and the thread ends.
  void Join();
  // BeginStop(now + waitMs) and Join().
  void Stop(int waitMs);

  // Notifications waiting or in progress.
  std::size_t Waiting() const;

 private:
  struct Item {
    Notification notification;
    bool urgent = false;
    int attempts = 0;
    std::int64_t nextMs = 0;  // steady clock: not before
    std::string lastError;
  };

  void Run();
  // Puts a retried item back at the head of the queue: behind the urgent ones that came
  // meanwhile, unless it is urgent itself.
  void PutBack(Item item);
  // Drops the oldest ordinary items (the oldest urgent ones when nothing else is left) beyond
  // the capacity.
  void Trim(std::vector<Item>& dropped);
  DeliveryRecord Record(const Item& item, DeliveryStatus status, std::string detail) const;

  const std::unique_ptr<NotifyChannel> channel_;
  const DeliveryOptions options_;
  const std::function<void(const DeliveryRecord&)> done_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Item> items_;
  bool busy_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  std::int64_t deadlineMs_ = 0;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace velmora
