/*
 * Writes a station's recorded history to a stdio stream as plain text, CSV or one JSON object per
 * line: the device list, one device's readings, its minute aggregates combined into larger
 * buckets, and events. Each writer takes rows from a HistoryReader, some as a whole list and some
 * through a callback, and appends them to an Output buffer that writes in 64 KiB pieces and on
 * destruction. Numbers pass through AppendNumber for short round-trip text, and recorded messages
 * pass through a MessageText cache. For aggregates, LocalBuckets maps each minute to the start of
 * its bucket on the local clock, and Bucket folds minutes until that start or the channel layout
 * changes. Read failures go to stderr with status 1.
 */
#include "history_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>

#include "json_text.h"
#include "l10n/message_patterns.h"
#include "platform/local_time.h"
#include "time_text.h"

namespace velmora::cli {

namespace {

using history::ChannelStats;
using history::HistoryEvent;
using history::MinuteAggregate;
using history::RecordedDevice;
using history::RecordedReading;

// Collects output and writes it in large pieces.
class Output {
 public:
  // Reserving twice the chunk lets a full chunk plus the next row fit before the string has to
  // grow.
  explicit Output(std::FILE* out) : out_(out) { buffer_.reserve(kChunk * 2); }
  // The destructor writes whatever is left, so the last rows go out when a writer's Output leaves
  // scope, including after a partial read.
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::string& Text() { return buffer_; }
  // Flushes happen only at row ends, so a row is never split across two writes except by stdio
  // itself.
  void Line() {
    buffer_ += '\n';
    if (buffer_.size() >= kChunk) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
    // Each flush also calls fflush, so the rows reach a pipe or terminal promptly.
    std::fflush(out_);
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::FILE* out_;
  std::string buffer_;
};

int ReadFailed(const std::string& message) {
  std::cerr << "velmora-cli history: " << TranslateMessage(message) << "\n";
  return 1;
}

// The recorded messages in the language of the output. Consecutive rows mostly carry the same
// message ("正常"), so the last translation is kept.
class MessageText {
 public:
  const std::string& operator()(const std::string& message) {
    // valid_ makes the first call translate even an empty message. The returned reference changes
    // on the next call with a different message.
    if (!valid_ || message != recorded_) {
      recorded_ = message;
      shown_ = TranslateMessage(message);
      valid_ = true;
    }
    return shown_;
  }

 private:
  bool valid_ = false;
  std::string recorded_;
  std::string shown_;
};

// The shortest text that reads back as the value. Values in whole hundredths (what the modules
// deliver) take a fast path that gives the same text as std::to_chars: the hundredths with the
// decimal point put in and trailing zeros dropped.
void AppendNumber(std::string& out, double value) {
  // NaN and infinities append nothing, which leaves an empty field.
  if (!std::isfinite(value)) return;
  constexpr double kLargestFast = 1e13;
  const double scaled = value * 100.0;
  // The fast path skips negative zero, which whole hundredths cannot represent (it would print
  // "0"), and magnitudes where the scaled value reaches 1e13.
  if (std::fabs(scaled) < kLargestFast && !(value == 0.0 && std::signbit(value))) {
    const auto hundredths = static_cast<long long>(std::llround(scaled));
    // This round trip decides the path. 12.3 scales to 1230, and 1230/100 equals 12.3, so the fast
    // path is taken. 0.125 scales to 12.5, rounds to 13, gives 0.13 rather than 0.125, and falls
    // through to std::to_chars.
    if (static_cast<double>(hundredths) / 100.0 == value) {
      const unsigned long long magnitude =
          hundredths < 0 ? static_cast<unsigned long long>(-hundredths) : static_cast<unsigned long long>(hundredths);
      if (hundredths < 0) out += '-';
      char digits[24];
      // Hundredths -1205 give "-" and "12", then fraction 5 gives ".05". Hundredths 1230 give "12"
      // then ".3", with the trailing zero dropped.
      const auto whole = std::to_chars(digits, digits + sizeof digits, magnitude / 100);
      out.append(digits, whole.ptr);
      const unsigned fraction = static_cast<unsigned>(magnitude % 100);
      if (fraction != 0) {
        out += '.';
        out += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
      }
      return;
    }
  }
  char buffer[32];
  // std::to_chars without a format gives the shortest text that reads back as the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Only the first count values go into the array.
Json Numbers(const std::array<double, kMaxChannels>& values, int count) { return JsonNumbers(values.data(), count); }

// A time of 0 stands for no time and prints as empty text.
std::string TimeOrEmpty(std::int64_t timeMs) { return timeMs == 0 ? std::string() : FormatIsoTime(timeMs); }

}  // namespace

std::string CsvField(const std::string& text) {
  // Text is quoted only when it holds a comma, quote, CR or LF, and inner quotes are doubled:
  // a"b,c becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvNumber(double value) {
  std::string text;
  AppendNumber(text, value);
  return text;
}

int WriteDevices(const history::HistoryReader& reader, OutputFormat format, std::FILE* out) {
  std::vector<RecordedDevice> devices;
  std::string message;
  // The list is read whole before any output, so a failed read writes nothing to out.
  if (!reader.ListDevices(devices, message)) return ReadFailed(message);
  Output output(out);
  std::string& text = output.Text();
  if (format == OutputFormat::Csv) {
    text += "id,name,model,channels,voltage,first,last,deleted";
    output.Line();
  }
  for (const RecordedDevice& device : devices) {
    // Only deleted devices carry a time, so in CSV an empty last field means the device is not
    // deleted.
    const std::string deleted = device.deletedMs ? FormatIsoTime(*device.deletedMs) : std::string();
    switch (format) {
      case OutputFormat::Text:
        text += device.id + "  " + device.name + "  " + device.modelName + "  " + TimeOrEmpty(device.firstMs) +
                " .. " + TimeOrEmpty(device.lastMs);
        if (device.deletedMs) text += "  deleted " + deleted;
        break;
      case OutputFormat::Csv:
        text += CsvField(device.id) + "," + CsvField(device.name) + "," + CsvField(device.modelName) + "," +
                std::to_string(device.channelCount) + "," + (device.hasVoltage ? "1" : "0") + "," +
                TimeOrEmpty(device.firstMs) + "," + TimeOrEmpty(device.lastMs) + "," + deleted;
        break;
      case OutputFormat::Json: {
        Json line;
        line["id"] = device.id;
        line["name"] = device.name;
        line["model"] = device.modelName;
        line["channelCount"] = device.channelCount;
        line["hasVoltage"] = device.hasVoltage;
        // In JSON a first or last time of 0 is null, matching the empty text that TimeOrEmpty
        // gives.
        line["first"] = device.firstMs == 0 ? Json(nullptr) : Json(FormatIsoTime(device.firstMs));
        line["last"] = device.lastMs == 0 ? Json(nullptr) : Json(FormatIsoTime(device.lastMs));
        line["deleted"] = device.deletedMs ? Json(deleted) : Json(nullptr);
        text += JsonText(line);
        break;
      }
    }
    output.Line();
  }
  return 0;
}

int WriteReadings(const history::HistoryReader& reader, const RecordedDevice& device, std::int64_t fromMs,
                  std::int64_t toMs, OutputFormat format, std::FILE* out) {
  Output output(out);
  std::string& text = output.Text();
  const int n = device.channelCount;
  // Text and CSV share the CSV layout. Every row has the device's channel count of columns, plus
  // voltage columns when the device has voltage.
  if (format != OutputFormat::Json) {
    text += "time,device,status";
    for (int c = 1; c <= n; ++c) text += ",I" + std::to_string(c);
    if (device.hasVoltage) {
      for (int c = 1; c <= n; ++c) text += ",U" + std::to_string(c);
    }
    output.Line();
  }
  // The device id is quoted once and reused for every row.
  const std::string id = CsvField(device.id);
  MessageText messageText;
  std::string message;
  const bool ok = reader.ForEachReading(device.id, fromMs, toMs, [&](const RecordedReading& r) {
    if (format == OutputFormat::Json) {
      Json line;
      line["time"] = FormatIsoTime(r.timeMs);
      line["t"] = r.timeMs;
      line["device"] = device.id;
      line["status"] = UpdateStatusName(r.status);
      line["message"] = messageText(r.message);
      line["samples"] = r.samples;
      line["current"] = Numbers(r.current, r.channelCount);
      line["currentMin"] = Numbers(r.currentMin, r.channelCount);
      line["currentMax"] = Numbers(r.currentMax, r.channelCount);
      // In JSON the voltage arrays are empty for a reading without voltage.
      const int voltages = r.hasVoltage ? r.channelCount : 0;
      line["voltage"] = Numbers(r.voltage, voltages);
      line["voltageMin"] = Numbers(r.voltageMin, voltages);
      line["voltageMax"] = Numbers(r.voltageMax, voltages);
      text += JsonText(line);
    } else {
      AppendIsoTime(text, r.timeMs);
      text += ',';
      text += id;
      text += ',';
      text += UpdateStatusName(r.status);
      for (int c = 0; c < n; ++c) {
        text += ',';
        // A reading with fewer channels than the device leaves the extra fields empty, and voltage
        // fields stay empty for readings without voltage.
        if (c < r.channelCount) AppendNumber(text, r.current[c]);
      }
      if (device.hasVoltage) {
        for (int c = 0; c < n; ++c) {
          text += ',';
          if (c < r.channelCount && r.hasVoltage) AppendNumber(text, r.voltage[c]);
        }
      }
    }
    output.Line();
    return true;
  }, message);
  return ok ? 0 : ReadFailed(message);
}

namespace {

// Minutes combined into one bucket.
struct Bucket {
  std::int64_t startMs = 0;
  int count = 0;
  int channelCount = 0;
  bool hasVoltage = false;
  std::array<ChannelStats, kMaxChannels> current{};
  std::array<ChannelStats, kMaxChannels> voltage{};
  std::array<double, kMaxChannels> currentSum{};
  std::array<double, kMaxChannels> voltageSum{};

  // The first minute fixes the layout, and the caller starts a new bucket whenever the layout
  // changes. Min and max come from the minutes' own extremes, and the mean is weighted by each
  // minute's count. Means of 10 over 2 readings and 13 over 1 sum to 33, and 33/3 gives a mean of
  // 11.
  void Add(const MinuteAggregate& m) {
    const bool first = count == 0;
    if (first) {
      channelCount = m.channelCount;
      hasVoltage = m.hasVoltage;
    }
    const auto fold = [&](ChannelStats& s, double& sum, const ChannelStats& in) {
      s.min = first ? in.min : std::fmin(s.min, in.min);
      s.max = first ? in.max : std::fmax(s.max, in.max);
      sum += in.mean * m.count;
    };
    for (int c = 0; c < channelCount && c < m.channelCount; ++c) {
      fold(current[c], currentSum[c], m.current[c]);
      if (hasVoltage && m.hasVoltage) fold(voltage[c], voltageSum[c], m.voltage[c]);
    }
    count += m.count;
  }

  // Divides the weighted sums by the total count. emit calls this only when count is above 0.
  void Finish() {
    for (int c = 0; c < channelCount; ++c) {
      current[c].mean = currentSum[c] / count;
      voltage[c].mean = voltageSum[c] / count;
    }
  }
};

// The start of the bucket of everyMs that holds a time, on the local clock (TZ) as an operator
// reads a day: buckets shorter than a day start at local midnight and every everyMs after it (the
// last of a day ends at midnight); a bucket of whole days starts at a local midnight and holds that
// many calendar days counted from 1970-01-01, 23 or 25 hours each on the days the clock changes.
// Where the clock goes back, an hour's wall time comes twice and makes two buckets; a boundary
// the clock skips starts its bucket when the clock springs past it. With TZ=UTC the buckets are
// plain multiples of everyMs.
class LocalBuckets {
 public:
  explicit LocalBuckets(std::int64_t everyMs) : everySeconds_(everyMs / 1000) {}

  // With TZ=UTC and everyMs of 15 minutes, 10:07:30 is 36450 s into the day. 36450/900 gives 40,
  // and 40 × 900 is 36000 s, which is 10:00. For two-day buckets, day 19001 floors to day 19000.
  std::int64_t StartMs(std::int64_t timeMs) {
    const std::int64_t seconds = FloorDiv(timeMs, 1000);
    const long offset = OffsetAt(seconds);
    const std::int64_t local = seconds + offset;
    const std::int64_t day = FloorDiv(local, kDaySeconds);
    std::int64_t wall = 0;  // the bucket's start on the local clock, in seconds of local "epoch"
    if (everySeconds_ < kDaySeconds) {
      wall = day * kDaySeconds + (local - day * kDaySeconds) / everySeconds_ * everySeconds_;
    } else {
      const std::int64_t days = everySeconds_ / kDaySeconds;
      wall = FloorDiv(day, days) * days * kDaySeconds;
    }
    // Consecutive minutes mostly fall in one bucket, so the time-zone lookups in Resolve run only
    // when the wall start or the offset changes.
    if (cached_ && wall == cachedWall_ && offset == cachedOffset_) return cachedStart_ * 1000;
    cached_ = true;
    cachedWall_ = wall;
    cachedOffset_ = offset;
    cachedStart_ = Resolve(wall, offset, seconds);
    return cachedStart_ * 1000;
  }

 private:
  static constexpr std::int64_t kDaySeconds = 86400;

  // Rounds toward minus infinity for times before 1970: FloorDiv(-1500, 1000) is -2, where plain /
  // gives -1.
  static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
  }

  static long OffsetAt(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    long offset = 0;
    // When the local time cannot be found, the offset is 0 and the time is treated as UTC.
    if (!LocalTimeWithOffset(t, local, offset)) return 0;
    return offset;
  }

  // The latest instant not after seconds at which the local clock shows wall; when the clock
  // skips wall, the instant it springs past it.
  static std::int64_t Resolve(std::int64_t wall, long offset, std::int64_t seconds) {
    // The first guess uses the offset at the time itself. When the offset at the candidate
    // differs, which happens across a clock change, the guess is repeated with that offset, up to
    // three times. The candidate <= seconds test picks the occurrence not after the time.
    std::int64_t candidate = wall - offset;
    for (int i = 0; i < 3; ++i) {
      const long at = OffsetAt(candidate);
      if (candidate + at == wall && candidate <= seconds) return candidate;
      candidate = wall - at;
    }
    // The clock skips wall: find the first instant whose clock reads wall or later (offsets lie
    // within 16 hours of UTC).
    constexpr std::int64_t kWidestOffset = 16 * 3600;
    std::int64_t low = wall - kWidestOffset;
    std::int64_t high = std::min(seconds, wall + kWidestOffset);
    // Binary search for the smallest instant, bounded above by the time itself, whose local clock
    // reaches wall.
    while (low < high) {
      const std::int64_t mid = low + (high - low) / 2;
      if (mid + OffsetAt(mid) >= wall) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  }

  std::int64_t everySeconds_;
  bool cached_ = false;
  std::int64_t cachedWall_ = 0;
  long cachedOffset_ = 0;
  std::int64_t cachedStart_ = 0;
};

// Writes three fields per channel: min, mean, max. Channels at or beyond available stay empty, so
// each row keeps the header's column count.
void AppendStats(std::string& text, const std::array<ChannelStats, kMaxChannels>& stats, int n, int available) {
  for (int c = 0; c < n; ++c) {
    for (double value : {stats[c].min, stats[c].mean, stats[c].max}) {
      text += ',';
      if (c < available) AppendNumber(text, value);
    }
  }
}

// The member pointer picks min, mean or max from each channel's stats.
Json StatsArray(const std::array<ChannelStats, kMaxChannels>& stats, int count, double ChannelStats::*field) {
  std::array<double, kMaxChannels> values{};
  for (int c = 0; c < count; ++c) values[c] = stats[c].*field;
  return JsonNumbers(values.data(), count);
}

}  // namespace

int WriteAggregates(const history::HistoryReader& reader, const RecordedDevice& device, std::int64_t fromMs,
                    std::int64_t toMs, std::int64_t everyMs, OutputFormat format, std::FILE* out) {
  Output output(out);
  std::string& text = output.Text();
  const int n = device.channelCount;
  if (format != OutputFormat::Json) {
    text += "time,device,count";
    for (int c = 1; c <= n; ++c) {
      for (const char* part : {"_min", "_mean", "_max"}) text += ",I" + std::to_string(c) + part;
    }
    if (device.hasVoltage) {
      for (int c = 1; c <= n; ++c) {
        for (const char* part : {"_min", "_mean", "_max"}) text += ",U" + std::to_string(c) + part;
      }
    }
    output.Line();
  }
  const std::string id = CsvField(device.id);
  // Empty buckets are skipped, so an empty range prints only the header (none in JSON).
  const auto emit = [&](Bucket& b) {
    if (b.count == 0) return;
    b.Finish();
    if (format == OutputFormat::Json) {
      Json line;
      line["time"] = FormatIsoTime(b.startMs);
      line["t"] = b.startMs;
      line["device"] = device.id;
      line["count"] = b.count;
      const int voltages = b.hasVoltage ? b.channelCount : 0;
      line["currentMin"] = StatsArray(b.current, b.channelCount, &ChannelStats::min);
      line["currentMean"] = StatsArray(b.current, b.channelCount, &ChannelStats::mean);
      line["currentMax"] = StatsArray(b.current, b.channelCount, &ChannelStats::max);
      line["voltageMin"] = StatsArray(b.voltage, voltages, &ChannelStats::min);
      line["voltageMean"] = StatsArray(b.voltage, voltages, &ChannelStats::mean);
      line["voltageMax"] = StatsArray(b.voltage, voltages, &ChannelStats::max);
      text += JsonText(line);
    } else {
      AppendIsoTime(text, b.startMs);
      text += ',';
      text += id;
      text += ',';
      text += std::to_string(b.count);
      AppendStats(text, b.current, n, b.channelCount);
      if (device.hasVoltage) AppendStats(text, b.voltage, n, b.hasVoltage ? b.channelCount : 0);
    }
    output.Line();
  };
  Bucket bucket;
  LocalBuckets buckets(everyMs);
  std::string message;
  const bool ok = reader.ForEachMinute(device.id, fromMs, toMs, [&](const MinuteAggregate& m) {
    const std::int64_t start = buckets.StartMs(m.minuteMs);
    // A bucket closes when a minute belongs to another bucket or has another channel layout. A
    // layout change inside one period therefore gives two rows with the same time.
    if (bucket.count > 0 && (bucket.startMs != start || bucket.channelCount != m.channelCount ||
                             bucket.hasVoltage != m.hasVoltage)) {
      emit(bucket);
      bucket = Bucket();
    }
    if (bucket.count == 0) bucket.startMs = start;
    bucket.Add(m);
    return true;
  }, message);
  // The last open bucket is written after the loop, even when the read stopped with a failure.
  emit(bucket);
  return ok ? 0 : ReadFailed(message);
}

int WriteEvents(const history::HistoryReader& reader, const history::EventFilter& filter, OutputFormat format,
                std::FILE* out) {
  std::vector<HistoryEvent> events;
  std::string message;
  // All matching events are read before any output, so a failed read writes nothing to out.
  if (!reader.ReadEvents(filter, events, message)) return ReadFailed(message);
  Output output(out);
  std::string& text = output.Text();
  if (format != OutputFormat::Json) {
    text += "time,device,kind,channel,quantity,side,value,limit,message";
    output.Line();
  }
  MessageText messageText;
  for (const HistoryEvent& e : events) {
    // Only alarm events carry a channel, quantity, side, value and limit. Other events get null in
    // JSON and empty fields in CSV.
    const bool alarm = history::CategoryOf(e.kind) == history::EventCategory::Alarm;
    if (format == OutputFormat::Json) {
      Json line;
      line["time"] = FormatIsoTime(e.timeMs);
      line["t"] = e.timeMs;
      // An event without a device id gets null.
      line["device"] = e.deviceId.empty() ? Json(nullptr) : Json(e.deviceId);
      line["kind"] = history::EventKindName(e.kind);
      line["channel"] = alarm ? Json(e.channel + 1) : Json(nullptr);
      line["quantity"] = alarm ? Json(history::QuantityName(e.quantity)) : Json(nullptr);
      line["side"] = alarm ? Json(history::SideName(e.side)) : Json(nullptr);
      line["value"] = alarm ? JsonNumber(e.value) : Json(nullptr);
      line["limit"] = alarm ? JsonNumber(e.limit) : Json(nullptr);
      line["message"] = messageText(e.message);
      text += JsonText(line);
    } else {
      text += FormatIsoTime(e.timeMs) + "," + CsvField(e.deviceId) + "," + history::EventKindName(e.kind) + ",";
      if (alarm) {
        text += std::to_string(e.channel + 1) + "," + history::QuantityName(e.quantity) + "," +
                history::SideName(e.side) + "," + CsvNumber(e.value) + "," + CsvNumber(e.limit);
      } else {
        // Four commas make the five alarm columns empty, so non-alarm rows keep the header's nine
        // columns.
        text += ",,,,";
      }
      text += ',';
      text += CsvField(messageText(e.message));
    }
    output.Line();
  }
  return 0;
}

}  // namespace velmora::cli
