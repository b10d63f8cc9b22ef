/*
 * One worker thread takes tasks_ in order under lock_; Enqueue and the destructor wake it through
 * wake_. running_ marks the task that runs outside the lock, so Pending counts it too.
 */
#include "common/background_queue.h"

namespace velmora {

BackgroundQueue::BackgroundQueue(QObject* owner) : owner_(owner), thread_([this] { Loop(); }) {}

BackgroundQueue::~BackgroundQueue() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    // Waiting tasks are dropped here, so join waits only for a running one.
    tasks_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

int BackgroundQueue::Pending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(tasks_.size()) + running_;
}

void BackgroundQueue::Enqueue(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void BackgroundQueue::Loop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = 1;
    // The lock is released while the task runs, so Enqueue and Pending never wait for it.
    lock.unlock();
    task();
    lock.lock();
    running_ = 0;
  }
}

}  // namespace velmora
