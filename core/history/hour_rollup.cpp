/*
 * Folds one device's minute aggregates into hour rollups, and turns a rollup into the byte blob
 * stored in hours.stats and back. HourRollup::Add takes the hour's shape from its first minute and
 * passes each channel's figures to QuantityFold::Add. EncodeHourStats writes a format byte, then a
 * fixed-size record for each current fold and, when there is voltage, for each voltage fold.
 * DecodeHourStats reads the records back in that order. It needs hourMs, channelCount and
 * hasVoltage set beforehand, because the blob does not hold them. Numbers are written low byte
 * first, whatever the host's byte order.
 */
#include "history/hour_rollup.h"

#include <cmath>
#include <cstring>

namespace velmora::history {

namespace {

constexpr char kFormat = 1;
constexpr std::int64_t kMinuteMs = 60000;

void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutDouble(std::string& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  PutUnsigned(out, bits, 8);
}

class Reader {
 public:
  explicit Reader(std::string_view blob) : blob_(blob) {}

  bool Unsigned(std::uint64_t& value, int bytes) {
    // pos_ never passes the blob's size, so this subtraction cannot wrap. A short blob returns
    // false and leaves value unchanged.
    if (blob_.size() - pos_ < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(blob_[pos_++])) << (8 * i);
    }
    return true;
  }

  bool Double(double& value) {
    std::uint64_t bits = 0;
    if (!Unsigned(bits, 8)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }

  bool AtEnd() const { return pos_ == blob_.size(); }

 private:
  std::string_view blob_;
  std::size_t pos_ = 0;
};

// Per quantity: count (4 bytes), sum, min, max (doubles), the minutes of min and max within the hour
// (one byte each).
void PutFold(std::string& out, const QuantityFold& fold, std::int64_t hourMs) {
  PutUnsigned(out, static_cast<std::uint64_t>(fold.count), 4);
  PutDouble(out, fold.sum);
  PutDouble(out, fold.min);
  PutDouble(out, fold.max);
  // The offset is counted in whole minutes, so it fits in one byte for minutes 0–59. For example,
  // hourMs 3,600,000 and minMs 3,780,000 give 3. An empty fold writes 0.
  PutUnsigned(out, fold.count > 0 ? static_cast<std::uint64_t>((fold.minMs - hourMs) / kMinuteMs) : 0, 1);
  PutUnsigned(out, fold.count > 0 ? static_cast<std::uint64_t>((fold.maxMs - hourMs) / kMinuteMs) : 0, 1);
}

bool ReadFold(Reader& in, QuantityFold& fold, std::int64_t hourMs) {
  std::uint64_t count = 0;
  std::uint64_t minMinute = 0;
  std::uint64_t maxMinute = 0;
  if (!in.Unsigned(count, 4) || !in.Double(fold.sum) || !in.Double(fold.min) || !in.Double(fold.max) ||
      !in.Unsigned(minMinute, 1) || !in.Unsigned(maxMinute, 1) || minMinute >= 60 || maxMinute >= 60) {
    return false;
  }
  fold.count = static_cast<std::int64_t>(count);
  fold.minMs = hourMs + static_cast<std::int64_t>(minMinute) * kMinuteMs;
  fold.maxMs = hourMs + static_cast<std::int64_t>(maxMinute) * kMinuteMs;
  return true;
}

}  // namespace

void QuantityFold::Add(const ChannelStats& minute, std::int64_t minuteMs, int readings) {
  // Strict comparisons below keep the earliest minute when values tie, because minutes arrive in
  // time order.
  if (readings <= 0 || std::isnan(minute.mean)) return;
  if (count == 0 || minute.min < min) {
    min = minute.min;
    minMs = minuteMs;
  }
  if (count == 0 || minute.max > max) {
    max = minute.max;
    maxMs = minuteMs;
  }
  // Weighting each mean by its readings makes sum / count the mean over all readings. Means 10 (3
  // readings) and 20 (1 reading) give 50 / 4 = 12.5.
  sum += minute.mean * readings;
  count += readings;
}

void QuantityFold::Merge(const QuantityFold& later) {
  if (later.count == 0) return;
  // Only a strictly lower value from the later span replaces the minimum, so ties keep the earlier
  // minute, as in Add.
  if (count == 0 || later.min < min) {
    min = later.min;
    minMs = later.minMs;
  }
  if (count == 0 || later.max > max) {
    max = later.max;
    maxMs = later.maxMs;
  }
  sum += later.sum;
  count += later.count;
}

bool HourRollup::Add(const MinuteAggregate& minute) {
  // When count and channelCount are both zero, nothing has been folded yet, so this minute sets
  // the shape.
  if (count == 0 && channelCount == 0) {
    channelCount = minute.channelCount;
    hasVoltage = minute.hasVoltage;
  } else if (minute.channelCount != channelCount || minute.hasVoltage != hasVoltage) {
    return false;
  }
  count += minute.count;
  // The kMaxChannels bound keeps the array indexes in range even if channelCount is larger.
  for (int c = 0; c < channelCount && c < kMaxChannels; ++c) {
    current[c].Add(minute.current[c], minute.minuteMs, minute.count);
    if (hasVoltage) voltage[c].Add(minute.voltage[c], minute.minuteMs, minute.count);
  }
  return true;
}

std::string EncodeHourStats(const HourRollup& hour) {
  std::string out(1, kFormat);
  // Each fold takes 30 bytes. Two channels with voltage give 1 + 4 × 30 = 121 bytes.
  for (int c = 0; c < hour.channelCount; ++c) PutFold(out, hour.current[c], hour.hourMs);
  if (hour.hasVoltage) {
    for (int c = 0; c < hour.channelCount; ++c) PutFold(out, hour.voltage[c], hour.hourMs);
  }
  return out;
}

bool DecodeHourStats(std::string_view blob, HourRollup& hour) {
  if (blob.empty() || blob[0] != kFormat || hour.channelCount < 0 || hour.channelCount > kMaxChannels)
    return false;
  Reader in(blob.substr(1));
  for (int c = 0; c < hour.channelCount; ++c) {
    if (!ReadFold(in, hour.current[c], hour.hourMs)) return false;
  }
  if (hour.hasVoltage) {
    for (int c = 0; c < hour.channelCount; ++c) {
      if (!ReadFold(in, hour.voltage[c], hour.hourMs)) return false;
    }
  }
  // Trailing bytes fail the decode, so a blob written with other channel or voltage settings is
  // not taken as valid.
  return in.AtEnd();
}

}  // namespace velmora::history
