/*
 * Holds the process-wide list of poll features, which static registrations fill, and hands out
 * copies of it ordered by name. It keeps the single recording-stopped listener behind a mutex and
 * builds log functions that go through the printer receiver.
 */
#include "poll_feature.h"

#include "l10n/message_patterns.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace velmora::cli {

namespace {
// A function-local static is built on first use, so registrations run from other files' static
// initializers find it ready.
std::vector<PollFeatureEntry>& Registered() {
  static std::vector<PollFeatureEntry> entries;
  return entries;
}
}  // namespace

std::vector<PollFeatureEntry> PollFeatures() {
  // Sorting a copy leaves the registration order of the stored list as it was.
  std::vector<PollFeatureEntry> entries = Registered();
  std::sort(entries.begin(), entries.end(), [](const PollFeatureEntry& a, const PollFeatureEntry& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
  return entries;
}

namespace {
std::mutex listenerLock;
std::function<void(const std::string&)>& RecordingStoppedListener() {
  static std::function<void(const std::string&)> listener;
  return listener;
}
}  // namespace

void SetRecordingStoppedListener(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::mutex> lock(listenerLock);
  RecordingStoppedListener() = std::move(listener);
}

void ReportRecordingStopped(const std::string& reason) {
  std::lock_guard<std::mutex> lock(listenerLock);
  // The listener runs while the lock is held, so it must not set a listener or report a stop
  // itself.
  if (RecordingStoppedListener()) RecordingStoppedListener()(reason);
}

PollFeatureRegistration::PollFeatureRegistration(const PollFeatureEntry& entry) {
  Registered().push_back(entry);
}

std::function<void(const std::string&)> PrinterLog(const std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers) {
  std::shared_ptr<WorkerMessageReceiver> printer = receivers.empty() ? nullptr : receivers.front();
  return [printer](const std::string& text) {
    // A line falls back to standard error, translated there, when there is no printer or the
    // printer no longer takes lines. Lines posted to the printer go untranslated.
    if (printer == nullptr || !printer->PostLogLine(std::make_unique<std::string>(text))) {
      std::fprintf(stderr, "%s\n", TranslateMessage(text).c_str());
    }
  };
}

}  // namespace velmora::cli
