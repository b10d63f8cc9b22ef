#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/history_records.h"

namespace velmora::history {

// Minimum (with the minute it was first read in), maximum (likewise) and the count-weighted sum of
// means of one quantity of one channel over consecutive minute aggregates. Folding minutes in time
// order and merging folds of consecutive spans in time order give the same minimum, maximum and
// their minutes; the mean (sum / count) agrees to the rounding of the sum.
struct QuantityFold {
  std::int64_t count = 0;  // readings; 0: nothing folded (the other figures mean nothing)
  double sum = 0.0;        // the minutes' means times their counts
  double min = 0.0;
  double max = 0.0;
  std::int64_t minMs = 0;  // the first minute that held the minimum
  std::int64_t maxMs = 0;

  // One minute's figures; a minute without readings or without a mean adds nothing.
  void Add(const ChannelStats& minute, std::int64_t minuteMs, int readings);
  // A fold of a later span.
  void Merge(const QuantityFold& later);

  friend bool operator==(const QuantityFold&, const QuantityFold&) = default;
};

// The minute aggregates of one device within one hour (UTC, from a multiple of 3,600,000 ms) folded
// together, as the hours table keeps them so that long periods are read an hour at a time. Every
// minute of the hour has the same shape; an hour whose minutes differ in shape (the device's model
// changed) is not rolled up.
struct HourRollup {
  std::int64_t hourMs = 0;
  std::int64_t count = 0;  // successful readings
  int channelCount = 0;
  bool hasVoltage = false;
  std::array<QuantityFold, kMaxChannels> current{};
  std::array<QuantityFold, kMaxChannels> voltage{};

  // Folds the next minute in (minutes in time order); false when its shape differs from the first.
  bool Add(const MinuteAggregate& minute);

  friend bool operator==(const HourRollup&, const HourRollup&) = default;
};

inline constexpr std::int64_t kRollupHourMs = 3600000;

// The hours.stats blob (layout in docs/HISTORY.md). Decoding needs hourMs, channelCount and
// hasVoltage set; false for a blob that does not fit them.
std::string EncodeHourStats(const HourRollup& hour);
bool DecodeHourStats(std::string_view blob, HourRollup& hour);

}  // namespace velmora::history
