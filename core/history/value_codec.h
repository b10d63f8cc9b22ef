#pragma once

#include <string>
#include <string_view>

#include "history/history_records.h"

namespace velmora::history {

// The compact value blobs of the readings and minutes tables (layout in docs/HISTORY.md).
// Values that are whole numbers of 0.01 A and 0.1 V, as the modules deliver them, take one to
// three bytes each; any other value is kept exactly as a double.

inline constexpr double kCurrentScale = 100.0;  // 0.01 A
inline constexpr double kVoltageScale = 10.0;   // 0.1 V

// The values of a reading (channelCount channels, voltage when hasVoltage); empty without channels.
std::string EncodeReadingValues(const RecordedReading& reading);
// Fills the value arrays of the reading from a blob; its channelCount and hasVoltage must be set.
bool DecodeReadingValues(std::string_view blob, RecordedReading& reading);

// Folds the successful readings of one device and minute into min, sum and max per channel.
class MinuteAccumulator {
 public:
  void Start(std::int64_t minuteMs, int channelCount, bool hasVoltage);
  // Adds the reading's channels (the accumulator keeps the channel count it started with).
  void Add(const std::array<double, kMaxChannels>& current, const std::array<double, kMaxChannels>& voltage);

  // Takes the figures of a stored minutes row (its count, shape and stats blob) as the accumulator's
  // content, so that readings of a later run of the same minute can be folded in; false when the
  // blob does not fit the shape.
  bool Restore(std::int64_t minuteMs, int count, int channelCount, bool hasVoltage, std::string_view stats);
  // Folds another accumulator of the same minute and shape in: counts and sums add up, minimum
  // and maximum widen, so the mean is weighted by count. False (and nothing changed) when the
  // minute or the shape differ.
  bool Merge(const MinuteAccumulator& other);

  bool Empty() const { return count_ == 0; }
  std::int64_t MinuteMs() const { return minuteMs_; }
  int Count() const { return count_; }
  int ChannelCount() const { return channelCount_; }
  bool HasVoltage() const { return hasVoltage_; }

  std::string Encode() const;
  MinuteAggregate Aggregate() const;

 private:
  struct Stats {
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    std::int64_t scaledSum = 0;
  };
  std::int64_t minuteMs_ = 0;
  int count_ = 0;
  int channelCount_ = 0;
  bool hasVoltage_ = false;
  bool scaled_ = true;  // every value so far was a whole number of units
  std::array<Stats, kMaxChannels> current_{};
  std::array<Stats, kMaxChannels> voltage_{};
};

// Decodes a minutes.stats blob into the aggregate; count, channelCount and hasVoltage must be set.
bool DecodeMinuteStats(std::string_view blob, MinuteAggregate& aggregate);

}  // namespace velmora::history
