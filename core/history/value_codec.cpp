/*
 * Encodes reading values and minute statistics into blobs whose first byte picks the format.
 * Format 1 stores zigzag varint counts of 0.01 A or 0.1 V units, and format 2 stores little-endian
 * doubles. Encoding uses format 1 unless some value is not an exact unit count, and decoding
 * requires the blob to end exactly where the shape says. MinuteAccumulator gathers min, max and
 * sums per channel, and it can be restored from a stored blob or merged with another part of the
 * same minute. Its Encode output is what DecodeMinuteStats reads.
 */
#include "history/value_codec.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace velmora::history {

namespace {

constexpr char kFormatScaled = 1;
constexpr char kFormatDoubles = 2;

// Whole numbers of units up to this size are scaled; anything larger is kept as a double.
constexpr double kLargestScaled = 1e15;

// A value counts as scaled only when the unit count converts back exactly: 1.25 A at scale 100
// gives 125, while 1.255 A rounds to 125 and fails the check. NaN, infinities and more than 1e15
// units are refused before rounding.
std::optional<std::int64_t> Scaled(double value, double scale) {
  if (!std::isfinite(value) || std::fabs(value * scale) > kLargestScaled) {
    return std::nullopt;
  }
  const auto units = static_cast<std::int64_t>(std::llround(value * scale));
  // Negative zero is refused because 0 units would decode as positive zero.
  if (static_cast<double>(units) / scale != value || (value == 0.0 && std::signbit(value))) {
    return std::nullopt;
  }
  return units;
}

// Small magnitudes stay small: 0→0, -1→1, 1→2, -2→3; writing -(n + 1) avoids negating the most
// negative value.
std::uint64_t ZigZag(std::int64_t n) {
  return n >= 0 ? static_cast<std::uint64_t>(n) << 1 : (static_cast<std::uint64_t>(-(n + 1)) << 1) | 1u;
}

std::int64_t UnZigZag(std::uint64_t z) {
  return (z & 1u) == 0 ? static_cast<std::int64_t>(z >> 1) : -static_cast<std::int64_t>(z >> 1) - 1;
}

// Seven bits per byte, lowest first, high bit set on all but the last: 300 is written as 0xAC
// 0x02.
void PutVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void PutDouble(std::string& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
}

class BlobReader {
 public:
  explicit BlobReader(std::string_view blob) : blob_(blob) {}

  // Fails at the end of the data or after ten bytes, so a truncated or overlong varint is an
  // error.
  bool Varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= blob_.size()) return false;
      const auto byte = static_cast<unsigned char>(blob_[pos_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool Double(double& value) {
    // pos_ never passes the size, so the subtraction cannot wrap.
    if (blob_.size() - pos_ < 8) return false;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(blob_[pos_++])) << (8 * i);
    }
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }

  bool AtEnd() const { return pos_ == blob_.size(); }

 private:
  std::string_view blob_;
  std::size_t pos_ = 0;
};

struct Triple {
  const std::array<double, kMaxChannels>* last;
  const std::array<double, kMaxChannels>* min;
  const std::array<double, kMaxChannels>* max;
  double scale;
};

bool EncodeScaled(const Triple& t, int count, std::string& out) {
  for (int c = 0; c < count; ++c) {
    const auto last = Scaled((*t.last)[c], t.scale);
    const auto min = Scaled((*t.min)[c], t.scale);
    const auto max = Scaled((*t.max)[c], t.scale);
    // Any unscaled value, or a last value outside [min, max], rejects the scaled format for the
    // whole reading; the order check keeps both offsets non-negative.
    if (!last || !min || !max || *min > *last || *max < *last) return false;
    const bool same = *min == *last && *max == *last;
    // The head's low bit marks min and max equal to last: last 125, min 120, max 130 writes 500,
    // 5, 5, while a constant 125 writes just 501.
    PutVarint(out, ZigZag(*last) * 2 + (same ? 1 : 0));
    if (!same) {
      PutVarint(out, static_cast<std::uint64_t>(*last - *min));
      PutVarint(out, static_cast<std::uint64_t>(*max - *last));
    }
  }
  return true;
}

void EncodeDoubles(const Triple& t, int count, std::string& out) {
  for (int c = 0; c < count; ++c) {
    PutDouble(out, (*t.last)[c]);
    PutDouble(out, (*t.min)[c]);
    PutDouble(out, (*t.max)[c]);
  }
}

struct MutableTriple {
  std::array<double, kMaxChannels>* last;
  std::array<double, kMaxChannels>* min;
  std::array<double, kMaxChannels>* max;
  double scale;
};

bool DecodeScaled(BlobReader& in, const MutableTriple& t, int count) {
  for (int c = 0; c < count; ++c) {
    std::uint64_t head = 0;
    if (!in.Varint(head)) return false;
    const std::int64_t last = UnZigZag(head >> 1);
    std::int64_t min = last;
    std::int64_t max = last;
    if ((head & 1u) == 0) {
      std::uint64_t below = 0;
      std::uint64_t above = 0;
      if (!in.Varint(below) || !in.Varint(above)) return false;
      min = last - static_cast<std::int64_t>(below);
      max = last + static_cast<std::int64_t>(above);
    }
    (*t.last)[c] = static_cast<double>(last) / t.scale;
    (*t.min)[c] = static_cast<double>(min) / t.scale;
    (*t.max)[c] = static_cast<double>(max) / t.scale;
  }
  return true;
}

bool DecodeDoubles(BlobReader& in, const MutableTriple& t, int count) {
  for (int c = 0; c < count; ++c) {
    if (!in.Double((*t.last)[c]) || !in.Double((*t.min)[c]) || !in.Double((*t.max)[c])) return false;
  }
  return true;
}

bool ValidShape(int channelCount) { return channelCount >= 0 && channelCount <= kMaxChannels; }

}  // namespace

// If any value fails the scaled form, the partial output is discarded and the whole reading is
// rewritten as doubles, 24 bytes per channel for current and as many for voltage.
std::string EncodeReadingValues(const RecordedReading& reading) {
  const int count = reading.channelCount;
  // No channels encode to an empty blob, which BindBlob stores as NULL.
  if (count <= 0 || count > kMaxChannels) return {};
  const Triple current{&reading.current, &reading.currentMin, &reading.currentMax, kCurrentScale};
  const Triple voltage{&reading.voltage, &reading.voltageMin, &reading.voltageMax, kVoltageScale};
  std::string out(1, kFormatScaled);
  if (EncodeScaled(current, count, out) && (!reading.hasVoltage || EncodeScaled(voltage, count, out))) {
    return out;
  }
  out.assign(1, kFormatDoubles);
  EncodeDoubles(current, count, out);
  if (reading.hasVoltage) EncodeDoubles(voltage, count, out);
  return out;
}

bool DecodeReadingValues(std::string_view blob, RecordedReading& reading) {
  const int count = reading.channelCount;
  if (!ValidShape(count)) return false;
  // Zero channels must come with an empty blob, as EncodeReadingValues writes it.
  if (count == 0) return blob.empty();
  if (blob.empty()) return false;
  BlobReader in(blob.substr(1));
  const MutableTriple current{&reading.current, &reading.currentMin, &reading.currentMax, kCurrentScale};
  const MutableTriple voltage{&reading.voltage, &reading.voltageMin, &reading.voltageMax, kVoltageScale};
  bool ok = false;
  if (blob[0] == kFormatScaled) {
    ok = DecodeScaled(in, current, count) && (!reading.hasVoltage || DecodeScaled(in, voltage, count));
  } else if (blob[0] == kFormatDoubles) {
    ok = DecodeDoubles(in, current, count) && (!reading.hasVoltage || DecodeDoubles(in, voltage, count));
  }
  // An unknown format byte leaves ok false; AtEnd rejects trailing bytes, so a blob of another
  // shape fails.
  return ok && in.AtEnd();
}

void MinuteAccumulator::Start(std::int64_t minuteMs, int channelCount, bool hasVoltage) {
  *this = MinuteAccumulator();
  minuteMs_ = minuteMs;
  // Clamping keeps Add and Encode within the fixed arrays.
  channelCount_ = channelCount < 0 ? 0 : channelCount > kMaxChannels ? kMaxChannels : channelCount;
  hasVoltage_ = hasVoltage;
}

void MinuteAccumulator::Add(const std::array<double, kMaxChannels>& current,
                            const std::array<double, kMaxChannels>& voltage) {
  // Min and max start at the first reading and widen with fmin and fmax. One value that is not a
  // whole unit count turns scaled_ off for good, switching Encode to doubles.
  const auto fold = [this](Stats& s, double value, double scale) {
    if (count_ == 0) {
      s.min = value;
      s.max = value;
    } else {
      s.min = std::fmin(s.min, value);
      s.max = std::fmax(s.max, value);
    }
    s.sum += value;
    const auto units = Scaled(value, scale);
    if (units) {
      s.scaledSum += *units;
    } else {
      scaled_ = false;
    }
  };
  for (int c = 0; c < channelCount_; ++c) {
    fold(current_[c], current[c], kCurrentScale);
    if (hasVoltage_) fold(voltage_[c], voltage[c], kVoltageScale);
  }
  ++count_;
}

// The scaled form writes per channel min, range and unit total, currents before voltages, leaving
// the mean to the reader's count: 1.20, 1.30 and 1.25 A give 120, 10 and 375. The double form
// writes min, mean and max.
std::string MinuteAccumulator::Encode() const {
  std::string out;
  if (scaled_) {
    out.assign(1, kFormatScaled);
    const auto put = [&out](const Stats& s, double scale) {
      const std::int64_t min = std::llround(s.min * scale);
      const std::int64_t max = std::llround(s.max * scale);
      PutVarint(out, ZigZag(min));
      PutVarint(out, static_cast<std::uint64_t>(max - min));
      PutVarint(out, ZigZag(s.scaledSum));
    };
    for (int c = 0; c < channelCount_; ++c) put(current_[c], kCurrentScale);
    if (hasVoltage_) {
      for (int c = 0; c < channelCount_; ++c) put(voltage_[c], kVoltageScale);
    }
    return out;
  }
  out.assign(1, kFormatDoubles);
  const auto put = [this, &out](const Stats& s) {
    PutDouble(out, s.min);
    PutDouble(out, count_ > 0 ? s.sum / count_ : 0.0);
    PutDouble(out, s.max);
  };
  for (int c = 0; c < channelCount_; ++c) put(current_[c]);
  if (hasVoltage_) {
    for (int c = 0; c < channelCount_; ++c) put(voltage_[c]);
  }
  return out;
}

bool MinuteAccumulator::Restore(std::int64_t minuteMs, int count, int channelCount, bool hasVoltage,
                                std::string_view stats) {
  if (count <= 0 || !ValidShape(channelCount) || stats.empty()) return false;
  // Decoding fills a separate accumulator that is copied over only after the whole blob checks
  // out, so a bad blob changes nothing.
  MinuteAccumulator restored;
  restored.Start(minuteMs, channelCount, hasVoltage);
  restored.count_ = count;
  const bool scaled = stats[0] == kFormatScaled;
  if (!scaled && stats[0] != kFormatDoubles) return false;
  restored.scaled_ = scaled;
  BlobReader in(stats.substr(1));
  const auto read = [&](Stats& s, double scale) {
    if (scaled) {
      std::uint64_t min = 0;
      std::uint64_t range = 0;
      std::uint64_t sum = 0;
      if (!in.Varint(min) || !in.Varint(range) || !in.Varint(sum)) return false;
      const std::int64_t low = UnZigZag(min);
      s.min = static_cast<double>(low) / scale;
      s.max = static_cast<double>(low + static_cast<std::int64_t>(range)) / scale;
      s.scaledSum = UnZigZag(sum);
      s.sum = static_cast<double>(s.scaledSum) / scale;
      return true;
    }
    double mean = 0.0;
    if (!in.Double(s.min) || !in.Double(mean) || !in.Double(s.max)) return false;
    // Doubles keep only the mean, so the sum is rebuilt: mean 1.25 over 4 readings gives 5.0.
    s.sum = mean * count;
    return true;
  };
  for (int c = 0; c < restored.channelCount_; ++c) {
    if (!read(restored.current_[c], kCurrentScale)) return false;
  }
  if (hasVoltage) {
    for (int c = 0; c < restored.channelCount_; ++c) {
      if (!read(restored.voltage_[c], kVoltageScale)) return false;
    }
  }
  if (!in.AtEnd()) return false;
  *this = restored;
  return true;
}

bool MinuteAccumulator::Merge(const MinuteAccumulator& other) {
  // An empty side adds nothing; an empty this takes the other whole, whatever its minute or shape.
  if (other.Empty()) return true;
  if (Empty()) {
    *this = other;
    return true;
  }
  if (other.minuteMs_ != minuteMs_ || other.channelCount_ != channelCount_ ||
      other.hasVoltage_ != hasVoltage_) {
    return false;
  }
  const auto fold = [](Stats& s, const Stats& o) {
    s.min = std::fmin(s.min, o.min);
    s.max = std::fmax(s.max, o.max);
    s.sum += o.sum;
    s.scaledSum += o.scaledSum;
  };
  for (int c = 0; c < channelCount_; ++c) {
    fold(current_[c], other.current_[c]);
    if (hasVoltage_) fold(voltage_[c], other.voltage_[c]);
  }
  count_ += other.count_;
  // An unscaled side's scaledSum lacks its unscaled values, so the result stays scaled only if
  // both were.
  scaled_ = scaled_ && other.scaled_;
  return true;
}

// Going through Encode and DecodeMinuteStats gives exactly what a stored row would show; for an
// empty accumulator the decode fails on count 0 and only the header fields are set.
MinuteAggregate MinuteAccumulator::Aggregate() const {
  MinuteAggregate aggregate;
  aggregate.minuteMs = minuteMs_;
  aggregate.count = count_;
  aggregate.channelCount = channelCount_;
  aggregate.hasVoltage = hasVoltage_;
  DecodeMinuteStats(Encode(), aggregate);
  return aggregate;
}

bool DecodeMinuteStats(std::string_view blob, MinuteAggregate& aggregate) {
  const int count = aggregate.channelCount;
  if (!ValidShape(count) || blob.empty() || aggregate.count <= 0) return false;
  BlobReader in(blob.substr(1));
  const auto read = [&](ChannelStats& s, double scale) {
    if (blob[0] == kFormatScaled) {
      std::uint64_t min = 0;
      std::uint64_t range = 0;
      std::uint64_t sum = 0;
      if (!in.Varint(min) || !in.Varint(range) || !in.Varint(sum)) return false;
      const std::int64_t low = UnZigZag(min);
      s.min = static_cast<double>(low) / scale;
      s.max = static_cast<double>(low + static_cast<std::int64_t>(range)) / scale;
      // The unit total is divided by the row's count, then the scale: 375 over 3 readings at scale
      // 100 gives 1.25 A.
      s.mean = static_cast<double>(UnZigZag(sum)) / aggregate.count / scale;
      return true;
    }
    if (blob[0] == kFormatDoubles) {
      return in.Double(s.min) && in.Double(s.mean) && in.Double(s.max);
    }
    return false;
  };
  for (int c = 0; c < count; ++c) {
    if (!read(aggregate.current[c], kCurrentScale)) return false;
  }
  if (aggregate.hasVoltage) {
    for (int c = 0; c < count; ++c) {
      if (!read(aggregate.voltage[c], kVoltageScale)) return false;
    }
  }
  return in.AtEnd();
}

}  // namespace velmora::history
