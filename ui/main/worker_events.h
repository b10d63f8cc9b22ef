#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QEvent>
#include <QObject>

#include "acquisition/worker_messages.h"

namespace velmora {

// Event types of worker messages handed to the main window one by one.
inline constexpr QEvent::Type kDeviceUpdateEvent = static_cast<QEvent::Type>(QEvent::User + 20);
inline constexpr QEvent::Type kLogMessageEvent = static_cast<QEvent::Type>(QEvent::User + 21);
// Worker messages wait in the receiver's queue (posted when the queue stops being empty).
inline constexpr QEvent::Type kWorkerMessagesEvent = static_cast<QEvent::Type>(QEvent::User + 22);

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

// One queued worker message: a device update or a log line (exactly one of the two is set).
struct WorkerMessage {
  std::unique_ptr<DeviceStatus> status;
  std::unique_ptr<std::string> line;
};

// Hands worker messages to a window in batches. Workers call it from their threads: each message
// joins a queue, and only the message that finds the queue empty posts an event
// (kWorkerMessagesEvent) to the window, which then takes everything queued at once (at its next
// frame). So the window wakes once for as many messages as arrive before it gets to them, and a
// worker's post is mostly a short step under a mutex. The window calls Detach before it goes away, after which every post
// is refused. The mutex makes "still alive" and the queueing (and the post) one step, so no event
// is ever posted to a destroyed window.
class WindowMessageReceiver : public WorkerMessageReceiver {
 public:
  explicit WindowMessageReceiver(QObject* window);

  bool IsAlive() const override;
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;

  void Detach();

  // Moves every queued message, oldest first, into messages (which must be empty); the queue is
  // empty afterwards, so the next message posts a new event.
  void TakeQueued(std::vector<WorkerMessage>& messages);

  // Destroys every queued message and the event announcing them, if it is still waiting.
  void DropQueued();

  // Number of messages queued so far and of those the window has taken or dropped (their
  // difference is the queue's backlog), and of the device updates the window has taken.
  std::uint64_t PostedCount() const { return posted_.load(std::memory_order_relaxed); }
  std::uint64_t TakenCount() const { return taken_.load(std::memory_order_relaxed); }
  std::uint64_t TakenUpdateCount() const { return takenUpdates_.load(std::memory_order_relaxed); }

 private:
  bool Queue(WorkerMessage message);

  mutable std::mutex mutex_;
  std::vector<WorkerMessage> queue_;
  std::atomic<bool> alive_{true};
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> takenUpdates_{0};
  QObject* window_;
};

}  // namespace velmora
