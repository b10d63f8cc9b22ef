#include "poll_feature.h"

#include <algorithm>
#include <mutex>
#include <string_view>

namespace velmora::cli {

namespace {
std::vector<PollFeatureEntry>& Registered() {
  static std::vector<PollFeatureEntry> entries;
  return entries;
}
}  // namespace

std::vector<PollFeatureEntry> PollFeatures() {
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
  if (RecordingStoppedListener()) RecordingStoppedListener()(reason);
}

PollFeatureRegistration::PollFeatureRegistration(const PollFeatureEntry& entry) {
  Registered().push_back(entry);
}

}  // namespace velmora::cli
