#include "main/worker_events.h"

#include <QCoreApplication>

namespace velmora {

WindowMessageReceiver::WindowMessageReceiver(QObject* window) : window_(window) {}

bool WindowMessageReceiver::IsAlive() const { return alive_.load(); }

bool WindowMessageReceiver::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  if (!status) return false;
  return Post(std::make_unique<DeviceUpdateEvent>(std::move(status)));
}

bool WindowMessageReceiver::PostLogLine(std::unique_ptr<std::string> line) {
  if (!line) return false;
  return Post(std::make_unique<LogMessageEvent>(std::move(line)));
}

bool WindowMessageReceiver::Post(std::unique_ptr<QEvent> event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alive_.load()) return false;  // the event and its payload are destroyed here
  // Counted first, so the count never trails an event that has already been handled.
  posted_.fetch_add(1, std::memory_order_relaxed);
  // postEvent takes ownership of the event in every case.
  QCoreApplication::postEvent(window_, event.release());
  return true;
}

void WindowMessageReceiver::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  alive_.store(false);
}

}  // namespace velmora
