#include "poll_feature.h"

#include <algorithm>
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

PollFeatureRegistration::PollFeatureRegistration(const PollFeatureEntry& entry) { Registered().push_back(entry); }

}  // namespace velmora::cli
