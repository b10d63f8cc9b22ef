#include "acquisition/comm_stats.h"

#include <array>
#include <charconv>

namespace velmora {

namespace {

// One decimal with "." whatever the process locale says (the window's toolkit sets it from the
// environment).
std::string OneDecimal(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
  return result.ec == std::errc() ? std::string(text.data(), result.ptr) : std::string("--");
}

}  // namespace

double DeviceCommStats::MeanResponseUs() const {
  return goodReplies == 0 ? -1.0 : static_cast<double>(totalResponseUs) / static_cast<double>(goodReplies);
}

double DeviceCommStats::AvailabilityPercent() const {
  return attempts == 0 ? -1.0 : 100.0 * static_cast<double>(goodReplies) / static_cast<double>(attempts);
}

void CommStatsAccumulator::Reset(const std::vector<std::string>& deviceIds) {
  entries_.clear();
  order_.clear();
  for (const std::string& id : deviceIds) EntryOf(id);
}

CommStatsAccumulator::Entry& CommStatsAccumulator::EntryOf(const std::string& deviceId) {
  const auto [it, inserted] = entries_.try_emplace(deviceId);
  if (inserted) order_.push_back(deviceId);
  return it->second;
}

void CommStatsAccumulator::Apply(const DeviceStatus& update) {
  Entry& entry = EntryOf(update.deviceId);
  DeviceCommStats& s = entry.stats;
  ++s.attempts;
  if (update.status != UpdateStatus::LinkUnavailable) ++s.requests;

  if (update.status == UpdateStatus::Ok) {
    ++s.goodReplies;
    if (update.responseUs >= 0) {
      s.lastResponseUs = update.responseUs;
      if (update.responseUs > s.maxResponseUs) s.maxResponseUs = update.responseUs;
      s.totalResponseUs += update.responseUs;
    }
  } else {
    switch (update.status == UpdateStatus::LinkUnavailable ? ReadErrorClass::Link : update.errorClass) {
      case ReadErrorClass::Timeout: ++s.timeouts; break;
      case ReadErrorClass::Frame: ++s.frameErrors; break;
      case ReadErrorClass::Exception: ++s.exceptions; break;
      case ReadErrorClass::Link: ++s.linkErrors; break;
      case ReadErrorClass::None:  // a failure without a class counts as "other"
      case ReadErrorClass::Other: ++s.otherErrors; break;
    }
  }

  // Every link after the first one the device was read over is a reopen or reconnect; a device
  // skipped by several reopens in a row (others failed first) counts each of them.
  if (update.linkOpens != 0) {
    if (entry.linkOpens != 0 && update.linkOpens > entry.linkOpens) {
      s.reconnects += update.linkOpens - entry.linkOpens;
    }
    if (update.linkOpens > entry.linkOpens) entry.linkOpens = update.linkOpens;
  }
}

const DeviceCommStats* CommStatsAccumulator::Find(const std::string& deviceId) const {
  const auto it = entries_.find(deviceId);
  return it == entries_.end() ? nullptr : &it->second.stats;
}

std::string FormatResponseMs(double microseconds) {
  if (microseconds < 0) return "--";
  return OneDecimal(microseconds / 1000.0);
}

std::string FormatAvailability(double percent) {
  if (percent < 0) return "--";
  return OneDecimal(percent);
}

}  // namespace velmora
