// The pieces of the recorder that need no database thread: the value blobs, the folding of
// updates into record-interval rows and minute aggregates, and the description of edits.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "history/device_changes.h"
#include "history/reading_folder.h"
#include "history/value_codec.h"

namespace velmora::history {
namespace {

// Channel values cycle through the given lists by index modulo their size. Current min and max are
// set to value − 0.25 and value + 1.5, and voltage min and max to value − 0.5 and value, so all
// six stored numbers differ per channel. Channels at or above the count keep their defaults.
RecordedReading Reading(int channels, bool voltage, const std::vector<double>& current,
                        const std::vector<double>& volts = {}) {
  RecordedReading r;
  r.channelCount = channels;
  r.hasVoltage = voltage;
  for (int c = 0; c < channels; ++c) {
    const double i = current[static_cast<std::size_t>(c) % current.size()];
    r.current[c] = i;
    r.currentMin[c] = i - 0.25;
    r.currentMax[c] = i + 1.5;
    if (voltage) {
      const double u = volts[static_cast<std::size_t>(c) % volts.size()];
      r.voltage[c] = u;
      r.voltageMin[c] = u - 0.5;
      r.voltageMax[c] = u;
    }
  }
  return r;
}

// NaN counts as equal to NaN here, unlike ==. Only channels below the expected count are compared,
// and voltage only when the expected reading has it.
void ExpectSameValues(const RecordedReading& expected, const RecordedReading& actual) {
  for (int c = 0; c < expected.channelCount; ++c) {
    SCOPED_TRACE(c);
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(expected.current[c], actual.current[c])) << expected.current[c] << " " << actual.current[c];
    EXPECT_TRUE(same(expected.currentMin[c], actual.currentMin[c]));
    EXPECT_TRUE(same(expected.currentMax[c], actual.currentMax[c]));
    if (expected.hasVoltage) {
      EXPECT_TRUE(same(expected.voltage[c], actual.voltage[c])) << expected.voltage[c] << " " << actual.voltage[c];
      EXPECT_TRUE(same(expected.voltageMin[c], actual.voltageMin[c]));
      EXPECT_TRUE(same(expected.voltageMax[c], actual.voltageMax[c]));
    }
  }
}

TEST(ValueCodecTest, ReadingValuesComeBackExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    RecordedReading reading;
    // The bounds are 113 bytes for 16 current-only channels and 65 for 4 channels with voltage.
    std::size_t maxBytes;  // 0: no bound (kept as doubles)
  } cases[] = {
      {"module values, current only", Reading(16, false, {12.34, 0, 29.99, 655.35}), 16 * 7 + 1},
      {"module values with voltage", Reading(4, true, {1, 2.25, 3, 4}, {12, 220.5, 221, 380}), 8 * 8 + 1},
      {"negative values", Reading(3, true, {-1.5, -327.68, 0}, {-0.5, 0, 3276.7}), 0},
      {"not whole units", Reading(2, false, {0.123456, 1.0 / 3}), 0},
      {"not a number", Reading(2, true, {std::nan(""), 5}, {inf, -inf}), 0},
      {"negative zero", Reading(1, false, {-0.0}), 0},
      {"large", Reading(1, false, {1e14}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string blob = EncodeReadingValues(c.reading);
    ASSERT_FALSE(blob.empty());
    if (c.maxBytes > 0) {
      EXPECT_LE(blob.size(), c.maxBytes);
    }
    RecordedReading decoded;
    // The decoder takes the shape, channel count and voltage flag, from the target, so it must be
    // set before decoding.
    decoded.channelCount = c.reading.channelCount;
    decoded.hasVoltage = c.reading.hasVoltage;
    ASSERT_TRUE(DecodeReadingValues(blob, decoded));
    ExpectSameValues(c.reading, decoded);
    // == cannot tell −0.0 from 0.0, so the sign bit is checked separately for the negative-zero
    // case.
    EXPECT_EQ(std::signbit(decoded.current[0]), std::signbit(c.reading.current[0]));
  }
}

TEST(ValueCodecTest, DamagedBlobsAreRefused) {
  const RecordedReading reading = Reading(4, true, {1, 2.25, 3, 4}, {12, 220.5, 221, 380});
  const std::string blob = EncodeReadingValues(reading);
  RecordedReading shape;
  shape.channelCount = 4;
  shape.hasVoltage = true;
  // Replacing the first byte is treated as an unknown format, and both a shorter and a longer blob
  // must be refused.
  const std::vector<std::string> damaged = {
      blob.substr(0, blob.size() - 1),        // cut short
      blob + '\0',                            // a byte too many
      std::string(1, '\x07') + blob.substr(1),  // unknown format
      std::string(),                          // values missing
  };
  for (const std::string& bytes : damaged) {
    RecordedReading decoded = shape;
    EXPECT_FALSE(DecodeReadingValues(bytes, decoded)) << bytes.size();
  }
  // A reading without channels has no blob, and a blob for it is wrong.
  RecordedReading none;
  // A reading with zero channels encodes to an empty string, and decoding an empty string into
  // that shape succeeds. The 4-channel blob does not match the zero-channel shape and fails.
  EXPECT_EQ(EncodeReadingValues(none), "");
  EXPECT_TRUE(DecodeReadingValues("", none));
  EXPECT_FALSE(DecodeReadingValues(blob, none));
}

TEST(ValueCodecTest, MinuteAggregatesKeepMinimumMeanAndMaximum) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> currents;  // per reading, two channels
    ChannelStats expected0;
  };
  // Expected stats are {min, mean, max}. For 1.5, 2.25 and 0.75 that is 0.75, (1.5 + 2.25 + 0.75)
  // / 3 = 1.5, and 2.25.
  const Case cases[] = {
      {"whole units", {{1.5, 10}, {2.25, 10}, {0.75, 10}}, {0.75, 1.5, 2.25}},
      {"one reading", {{7.77, 1}}, {7.77, 7.77, 7.77}},
      {"not whole units", {{0.001, 1}, {0.003, 1}}, {0.001, 0.002, 0.003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinuteAccumulator acc;
    // Starts the minute at 120000 with two channels and voltage, the values Aggregate reports back
    // as minuteMs and the shape used below.
    acc.Start(120000, 2, true);
    for (const auto& values : c.currents) {
      std::array<double, kMaxChannels> current{};
      std::array<double, kMaxChannels> voltage{};
      current[0] = values[0];
      current[1] = values[1];
      voltage[0] = 230.0;
      voltage[1] = 231.5;
      acc.Add(current, voltage);
    }
    const MinuteAggregate aggregate = acc.Aggregate();
    EXPECT_EQ(aggregate.minuteMs, 120000);
    EXPECT_EQ(aggregate.count, static_cast<int>(c.currents.size()));
    // EXPECT_DOUBLE_EQ allows rounding in the mean, for example (0.001 + 0.003) / 2.
    EXPECT_DOUBLE_EQ(aggregate.current[0].min, c.expected0.min);
    EXPECT_DOUBLE_EQ(aggregate.current[0].mean, c.expected0.mean);
    EXPECT_DOUBLE_EQ(aggregate.current[0].max, c.expected0.max);
    // Voltage is constant over every reading, so all three stats equal it.
    EXPECT_EQ(aggregate.voltage[1], (ChannelStats{231.5, 231.5, 231.5}));

    MinuteAggregate decoded;
    // The count and shape are given to the target before DecodeMinuteStats, as the reading decoder
    // also needs.
    decoded.count = aggregate.count;
    decoded.channelCount = 2;
    decoded.hasVoltage = true;
    ASSERT_TRUE(DecodeMinuteStats(acc.Encode(), decoded));
    EXPECT_EQ(decoded.current[0], aggregate.current[0]);
  }
}

// Ok updates carry values, a channel count and the normal message. Failed ones carry only a
// timeout message and no channels.
DeviceStatus Update(std::int64_t timeMs, std::vector<double> current, UpdateStatus status = UpdateStatus::Ok) {
  DeviceStatus u;
  u.deviceId = "DEV001";
  u.status = status;
  u.timeMs = timeMs;
  if (status == UpdateStatus::Ok) {
    u.message = "正常";
    u.channelCount = static_cast<int>(current.size());
    for (std::size_t c = 0; c < current.size(); ++c) u.current[c] = current[c];
  } else {
    u.message = "TCP接收超时";
  }
  return u;
}

// Folder tests use an interval of 1000 ms, a hold of 750 ms and a minute hold of 10 s.
class ReadingFolderTest : public ::testing::Test {
 protected:
  ReadingFolder folder_{1000, 750, 10000};
  FoldedRows rows_;
};

// Slots are aligned to the 1000 ms interval, so readings at 10000 to 10400 share slot 10000. The
// row keeps the last value, 1.0 at 10400, while min and max span every value of the interval,
// including the 9.5 spike.
TEST_F(ReadingFolderTest, OneRowPerIntervalWithTheLastValueAndTheIntervalsRange) {
  folder_.Add(1, Update(10'000, {2.0, 5.0}), 10'000, rows_);
  folder_.Add(1, Update(10'200, {9.5, 5.0}), 10'200, rows_);   // a spike
  folder_.Add(1, Update(10'400, {1.0, 4.0}), 10'400, rows_);
  folder_.Flush(10'600, rows_);
  // At 10600 the oldest held reading has waited 600 ms, under the 750 ms hold.
  EXPECT_TRUE(rows_.readings.empty()) << "the interval has not ended and nothing waited 750 ms";

  folder_.Add(1, Update(11'050, {3.0, 3.0}), 11'050, rows_);  // the next interval begins
  // The reading at 11050 falls in slot 11000, which closes slot 10000 and writes its row.
  ASSERT_EQ(rows_.readings.size(), 1u);
  const ReadingRow& row = rows_.readings[0];
  EXPECT_EQ(row.deviceKey, 1);
  EXPECT_EQ(row.slotMs, 10'000);
  EXPECT_EQ(row.reading.timeMs, 10'400);
  EXPECT_EQ(row.reading.samples, 3);
  EXPECT_EQ(row.reading.current[0], 1.0);
  EXPECT_EQ(row.reading.currentMin[0], 1.0);
  EXPECT_EQ(row.reading.currentMax[0], 9.5);
  EXPECT_EQ(row.reading.currentMin[1], 4.0);
  EXPECT_EQ(row.reading.currentMax[1], 5.0);
}

TEST_F(ReadingFolderTest, NoReadingWaitsLongerThanTheHoldTime) {
  ReadingFolder slow(60'000, 750, 10'000);
  slow.Add(1, Update(0, {1.0}), 0, rows_);
  slow.Flush(749, rows_);
  EXPECT_TRUE(rows_.readings.empty());
  // Held exactly 750 ms counts as long enough.
  slow.Flush(750, rows_);
  ASSERT_EQ(rows_.readings.size(), 1u) << "held 750 ms: written although its interval goes on";
  slow.Add(1, Update(5'000, {4.0}), 5'000, rows_);
  slow.Flush(5'750, rows_);
  ASSERT_EQ(rows_.readings.size(), 2u);
  // The same interval again, with everything folded so far.
  EXPECT_EQ(rows_.readings[1].slotMs, 0);
  EXPECT_EQ(rows_.readings[1].reading.samples, 2);
  EXPECT_EQ(rows_.readings[1].reading.currentMax[0], 4.0);
  slow.Flush(6'000, rows_);
  // A flush with no new reading adds nothing.
  EXPECT_EQ(rows_.readings.size(), 2u) << "nothing new: nothing written";
}

TEST_F(ReadingFolderTest, FailedReadingsKeepTheLastValuesAndTakeTheStatus) {
  folder_.Add(1, Update(20'000, {2.0}), 20'000, rows_);
  folder_.Add(1, Update(20'500, {}, UpdateStatus::ReadFailed), 20'500, rows_);
  folder_.Flush(21'000, rows_);
  ASSERT_EQ(rows_.readings.size(), 1u);
  const RecordedReading& r = rows_.readings[0].reading;
  // The failure sets status and message, while the values stay those of the last success. samples
  // counts both updates.
  EXPECT_EQ(r.status, UpdateStatus::ReadFailed);
  EXPECT_EQ(r.message, "TCP接收超时");
  EXPECT_EQ(r.channelCount, 1);
  EXPECT_EQ(r.current[0], 2.0);
  EXPECT_EQ(r.samples, 2);

  // An interval with failures only has no values.
  folder_.Add(1, Update(21'100, {}, UpdateStatus::LinkUnavailable), 21'100, rows_);
  // The failure at 21100 has been held 900 ms, which is past the hold.
  folder_.Flush(22'000, rows_);
  ASSERT_EQ(rows_.readings.size(), 2u);
  EXPECT_EQ(rows_.readings[1].reading.channelCount, 0);
  EXPECT_EQ(rows_.readings[1].reading.status, UpdateStatus::LinkUnavailable);
}

TEST_F(ReadingFolderTest, IntervalZeroKeepsEveryReading) {
  // Interval 0 makes each reading its own slot, keyed by its own time.
  ReadingFolder every(0, 750, 10'000);
  for (std::int64_t t : {100, 180, 260}) every.Add(1, Update(t, {static_cast<double>(t)}), t, rows_);
  every.Flush(261, rows_);
  ASSERT_EQ(rows_.readings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows_.readings[i].slotMs, rows_.readings[i].reading.timeMs);
    EXPECT_EQ(rows_.readings[i].reading.samples, 1);
  }
}

TEST_F(ReadingFolderTest, MinutesCountEverySuccessfulReadingOfTheirMinute) {
  // Five successes at 60000 through 100000 fall in minute 60000 and give a mean of 15 / 5 = 3. The
  // failure at 119000 is not counted. The device key 7 is carried through to the row.
  for (int i = 0; i < 5; ++i) folder_.Add(7, Update(60'000 + i * 10'000, {1.0 + i}), 60'000 + i * 10'000, rows_);
  folder_.Add(7, Update(119'000, {}, UpdateStatus::ReadFailed), 119'000, rows_);
  folder_.Add(7, Update(120'500, {100.0}), 120'500, rows_);  // the next minute
  ASSERT_EQ(rows_.minutes.size(), 1u) << "the first minute ends with the first reading of the next";
  const MinuteRow& first = rows_.minutes[0];
  EXPECT_EQ(first.deviceKey, 7);
  const MinuteAggregate a = first.minute.Aggregate();
  EXPECT_EQ(a.minuteMs, 60'000);
  EXPECT_EQ(a.count, 5);
  EXPECT_EQ(a.current[0], (ChannelStats{1.0, 3.0, 5.0}));

  // FlushAll also writes the still-open minute, 120000, which holds its one reading.
  folder_.FlushAll(rows_);
  EXPECT_EQ(rows_.minutes.back().minute.MinuteMs(), 120'000);
  EXPECT_EQ(rows_.minutes.back().minute.Count(), 1);
}

TEST(DeviceChangesTest, EditsAreDescribedKeyByKey) {
  DeviceConfig before;
  before.Id = "DEV001";
  before.Name = "进线柜";
  before.Model = 0;
  before.Channels[0].ChName = "通道A";
  DeviceConfig after = before;
  // Unchanged settings describe as an empty string.
  EXPECT_EQ(DescribeSettingsChange(DeviceSettingsText(before), DeviceSettingsText(after)), "");

  after.Name = "出线柜";
  after.Slave = 7;
  after.Channels[2].IMax = AlarmLimit{true, 12.5};
  // Changed keys are listed in order with "key: before → after" and the "；" separator. A limit
  // absent before prints empty, and 12.5 prints with two decimals.
  EXPECT_EQ(DescribeSettingsChange(DeviceSettingsText(before), DeviceSettingsText(after)),
            "Name: 进线柜 → 出线柜；Slave: 1 → 7；IMax2:  → 12.50");
}

}  // namespace
}  // namespace velmora::history
