/*
 * Records what the acquisition code posts to a WorkerMessageReceiver. It keeps each accepted
 * message with its arrival time in a list guarded by a mutex, and wakes any thread waiting in
 * WaitFor on each new message. The free functions filter or count copies of that list, taken with
 * Messages, by device, status or log text. Describe renders the list for assertion output.
 */
#include "recording_receiver.h"

#include <algorithm>
#include <sstream>

namespace velmora::test {

// The status is copied before Record, so it is still readable for the hook. The hook runs only for
// accepted updates, after the message is stored and outside the lock, on the posting thread.
bool RecordingReceiver::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  RecordedMessage message;
  message.update = *status;
  if (!Record(std::move(message))) return false;
  if (onUpdate_) onUpdate_(*status);
  return true;
}

bool RecordingReceiver::PostLogLine(std::unique_ptr<std::string> line) {
  RecordedMessage message;
  message.isLog = true;
  message.text = *line;
  return Record(std::move(message));
}

// Attempts are counted before the refusing check, so refused posts are included in Attempts but
// not in Count. The waiters are notified after the lock is released.
bool RecordingReceiver::Record(RecordedMessage message) {
  ++attempts_;
  if (refusing_.load()) return false;
  message.at = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
  }
  changed_.notify_all();
  return true;
}

// Returns a copy, so callers can iterate without holding the lock while workers keep posting.
MessageList RecordingReceiver::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::size_t RecordingReceiver::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

// The predicate form checks the condition before the first wait, so a condition that already holds
// returns true at once. On time-out it returns the condition's last result.
bool RecordingReceiver::WaitFor(const std::function<bool(const MessageList&)>& condition,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(messages_); });
}

std::vector<RecordedMessage> UpdatesOf(const MessageList& messages, const std::string& deviceId) {
  std::vector<RecordedMessage> updates;
  for (const RecordedMessage& message : messages) {
    if (!message.isLog && message.update.deviceId == deviceId) updates.push_back(message);
  }
  return updates;
}

// An empty text matches any message, so only the device and status filter.
int CountUpdates(const MessageList& messages, const std::string& deviceId, UpdateStatus status,
                 const std::string& text) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const RecordedMessage& message) {
    return !message.isLog && message.update.deviceId == deviceId && message.update.status == status &&
           (text.empty() || message.update.message == text);
  }));
}

int CountLogs(const MessageList& messages, const std::string& text) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const RecordedMessage& message) {
    return message.isLog && message.text == text;
  }));
}

// An empty fragment matches every log line, because find("") returns 0.
int CountLogsContaining(const MessageList& messages, const std::string& fragment) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const RecordedMessage& message) {
    return message.isLog && message.text.find(fragment) != std::string::npos;
  }));
}

std::vector<std::string> LogTexts(const MessageList& messages) {
  std::vector<std::string> texts;
  for (const RecordedMessage& message : messages) {
    if (message.isLog) texts.push_back(message.text);
  }
  return texts;
}

// Times are shown relative to the first message, and the status name is chosen by the enum's
// integer value. For an empty list the loop does not run and the result is "".
std::string Describe(const MessageList& messages) {
  static const char* const kStatusNames[] = {"Ok", "ReadFailed", "LinkUnavailable"};
  std::ostringstream out;
  const auto start = messages.empty() ? std::chrono::steady_clock::time_point{} : messages.front().at;
  for (const RecordedMessage& message : messages) {
    out << std::chrono::duration_cast<std::chrono::milliseconds>(message.at - start).count() << " ms  ";
    if (message.isLog) {
      out << "log  " << message.text << '\n';
    } else {
      out << "update  " << message.update.deviceId << "  " << kStatusNames[static_cast<int>(message.update.status)]
          << "  " << message.update.message << '\n';
    }
  }
  return out.str();
}

}  // namespace velmora::test
