#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QEvent>
#include <QObject>

#include "acquisition/worker_messages.h"

namespace velmora {

// Event types of the two worker messages posted to the main window.
inline constexpr QEvent::Type kDeviceUpdateEvent = static_cast<QEvent::Type>(QEvent::User + 20);
inline constexpr QEvent::Type kLogMessageEvent = static_cast<QEvent::Type>(QEvent::User + 21);

// A device update; the event owns its payload, so a removed or undelivered event frees it.
class DeviceUpdateEvent : public QEvent {
 public:
  explicit DeviceUpdateEvent(std::unique_ptr<DeviceStatus> status)
      : QEvent(kDeviceUpdateEvent), status_(std::move(status)) {}
  std::unique_ptr<DeviceStatus> TakeStatus() { return std::move(status_); }

 private:
  std::unique_ptr<DeviceStatus> status_;
};

// A log line from a worker; owns its text like DeviceUpdateEvent.
class LogMessageEvent : public QEvent {
 public:
  explicit LogMessageEvent(std::unique_ptr<std::string> line)
      : QEvent(kLogMessageEvent), line_(std::move(line)) {}
  std::unique_ptr<std::string> TakeLine() { return std::move(line_); }

 private:
  std::unique_ptr<std::string> line_;
};

// Hands worker messages to a window as posted events. Workers call it from their threads; the
// window calls Detach before it goes away, after which every post is refused. The mutex makes
// "still alive" and the post one step, so no event is ever posted to a destroyed window.
class WindowMessageReceiver : public WorkerMessageReceiver {
 public:
  explicit WindowMessageReceiver(QObject* window);

  bool IsAlive() const override;
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;

  void Detach();

  // Number of events posted so far; with the number the window has handled it gives the queue's
  // backlog.
  std::uint64_t PostedCount() const { return posted_.load(std::memory_order_relaxed); }

 private:
  bool Post(std::unique_ptr<QEvent> event);

  mutable std::mutex mutex_;
  std::atomic<bool> alive_{true};
  std::atomic<std::uint64_t> posted_{0};
  QObject* window_;
};

}  // namespace velmora
