#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/worker_messages.h"

namespace velmora::test {

// One message as the receiver got it, with the time of arrival.
struct RecordedMessage {
  bool isLog = false;
  DeviceStatus update;  // when !isLog
  std::string text;     // when isLog
  std::chrono::steady_clock::time_point at;
};

using MessageList = std::vector<RecordedMessage>;

// A receiver that keeps every accepted message and lets a test wait for a condition over them.
class RecordingReceiver : public WorkerMessageReceiver {
 public:
  bool IsAlive() const override { return alive_.load(); }
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override;
  bool PostLogLine(std::unique_ptr<std::string> line) override;

  void SetAlive(bool alive) { alive_.store(alive); }
  // A refusing receiver answers false, as a full queue would.
  void SetRefusing(bool refusing) { refusing_.store(refusing); }
  // Called on the posting worker's thread for every accepted update, before the worker goes on,
  // so a test can change the simulated modules at a chosen point of a pass. Set before Start.
  void SetOnUpdate(std::function<void(const DeviceStatus&)> onUpdate) { onUpdate_ = std::move(onUpdate); }

  MessageList Messages() const;
  std::size_t Count() const;
  // Number of posts that reached the receiver, accepted or refused.
  std::size_t Attempts() const { return attempts_.load(); }

  // Waits until the condition holds over the messages received so far; false on time-out.
  bool WaitFor(const std::function<bool(const MessageList&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  bool Record(RecordedMessage message);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  MessageList messages_;
  std::atomic<bool> alive_{true};
  std::atomic<bool> refusing_{false};
  std::atomic<std::size_t> attempts_{0};
  std::function<void(const DeviceStatus&)> onUpdate_;
};

// The updates of one device, in arrival order.
std::vector<RecordedMessage> UpdatesOf(const MessageList& messages, const std::string& deviceId);

// Updates of the device with the status (and the message, when one is given).
int CountUpdates(const MessageList& messages, const std::string& deviceId, UpdateStatus status,
                 const std::string& message = {});

// Log lines equal to the text.
int CountLogs(const MessageList& messages, const std::string& text);

// Log lines containing the fragment.
int CountLogsContaining(const MessageList& messages, const std::string& fragment);

// The log lines in arrival order.
std::vector<std::string> LogTexts(const MessageList& messages);

// A readable listing of the messages for failure output.
std::string Describe(const MessageList& messages);

}  // namespace velmora::test
