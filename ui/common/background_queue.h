#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QMetaObject>
#include <QObject>

namespace velmora {

// Runs tasks one after another on a thread of its own and hands each result back to the owner's
// thread, so that database reads and writes never hold up a window. Tasks must not touch the
// owner: they take copies of what they need. A result arriving after the owner is gone is dropped.
class BackgroundQueue {
 public:
  explicit BackgroundQueue(QObject* owner);
  // Drops the tasks still waiting and waits for the running one.
  ~BackgroundQueue();
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  // work runs on the queue's thread; done gets its result later on the owner's thread.
  template <typename Result>
  void Run(std::function<Result()> work, std::function<void(Result)> done) {
    QObject* owner = owner_;
    Enqueue([owner, work = std::move(work), done = std::move(done)] {
      auto result = std::make_shared<Result>(work());
      QMetaObject::invokeMethod(owner, [done, result] { done(std::move(*result)); }, Qt::QueuedConnection);
    });
  }

  // Tasks waiting or running.
  int Pending() const;

 private:
  void Enqueue(std::function<void()> task);
  void Loop();

  QObject* owner_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  int running_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora
