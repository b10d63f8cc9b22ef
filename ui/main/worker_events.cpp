#include "main/worker_events.h"

#include <QCoreApplication>

namespace velmora {

WindowMessageReceiver::WindowMessageReceiver(QObject* window) : window_(window) {}

bool WindowMessageReceiver::IsAlive() const { return alive_.load(); }

bool WindowMessageReceiver::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  if (!status) return false;
  return Queue(WorkerMessage{std::move(status), nullptr});
}

bool WindowMessageReceiver::PostLogLine(std::unique_ptr<std::string> line) {
  if (!line) return false;
  return Queue(WorkerMessage{nullptr, std::move(line)});
}

bool WindowMessageReceiver::Queue(WorkerMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alive_.load()) return false;  // the message and its payload are destroyed on return
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(message));
  // Counted first, so the count never trails a message that has already been taken.
  posted_.fetch_add(1, std::memory_order_relaxed);
  // The window takes the whole queue when it handles the event, so while the queue holds
  // anything an event for it is waiting or being handled.
  if (wasEmpty) QCoreApplication::postEvent(window_, new QEvent(kWorkerMessagesEvent));
  return true;
}

void WindowMessageReceiver::TakeQueued(std::vector<WorkerMessage>& messages) {
  std::uint64_t updates = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages.swap(queue_);  // both vectors keep their capacity for the next rounds
  }
  for (const WorkerMessage& message : messages) updates += message.status ? 1 : 0;
  taken_.fetch_add(messages.size(), std::memory_order_relaxed);
  takenUpdates_.fetch_add(updates, std::memory_order_relaxed);
}

void WindowMessageReceiver::DropQueued() {
  std::vector<WorkerMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Under the mutex, so that no post can see the queue non-empty without a waiting event.
    QCoreApplication::removePostedEvents(window_, kWorkerMessagesEvent);
    dropped.swap(queue_);
    taken_.fetch_add(dropped.size(), std::memory_order_relaxed);
  }
}

void WindowMessageReceiver::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  alive_.store(false);
}

}  // namespace velmora
