// Counting the alarm journal: the counts follow the same filters as the journal itself, over a
// journal recorded from a device whose current crosses its limit and which goes offline.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "support/temp_dir.h"

namespace velmora::history {
namespace {

// A healthy update from device A with eight channels, where only channel 0's current is set.
DeviceStatus Reading(std::int64_t timeMs, double current) {
  DeviceStatus s;
  s.deviceId = "A";
  s.status = UpdateStatus::Ok;
  s.message = "正常";
  s.channelCount = 8;
  s.current[0] = current;
  s.timeMs = timeMs;
  return s;
}

// A failed read from device A that carries no readings.
DeviceStatus Failure(std::int64_t timeMs) {
  DeviceStatus s;
  s.deviceId = "A";
  s.status = UpdateStatus::ReadFailed;
  s.message = "应答超时";
  s.timeMs = timeMs;
  return s;
}

TEST(AlarmCountTest, CountsFollowTheJournalFilters) {
  test::TempDir dir;
  DeviceConfig device;
  device.Id = "A";
  device.Name = "一号柜";
  device.Model = 3;  // eight currents
  // Enables an upper limit of 5 on channel 0, so readings 6 and 7 raise an alarm and a reading of
  // 1 clears it.
  device.Channels[0].IMax = {true, 5.0};
  RecorderOptions options;
  options.path = dir.File("VelmoraHistory.db");
  // One hour in the past, so every update falls before the time at which the journal is read.
  const std::int64_t t0 = UtcNowMs() - 3600000;
  {
    // The recorder lives only inside this block and is stopped before the reader opens the same
    // database.
    HistoryRecorder recorder(options);
    recorder.Start({device});
    // Raised and cleared, raised again; then three failures put the device offline (which ends
    // the channel alarm) and it stays offline.
    const std::vector<DeviceStatus> updates = {Reading(t0, 1), Reading(t0 + 1000, 6), Reading(t0 + 2000, 1),
                                               Reading(t0 + 3000, 7), Failure(t0 + 4000), Failure(t0 + 5000),
                                               Failure(t0 + 6000)};
    for (const DeviceStatus& u : updates) ASSERT_TRUE(recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(u)));
    recorder.Stop();
  }

  HistoryReader reader;
  std::string message;
  ASSERT_TRUE(reader.Open(options.path, message)) << message;
  std::vector<AlarmRecord> all;
  ASSERT_TRUE(reader.ReadAlarms({}, all, message)) << message;
  // At least two current alarms and one offline alarm.
  ASSERT_GE(all.size(), 3u);

  const struct {
    const char* name;
    AlarmFilter filter;
  } cases[] = {
      {"everything", {}},
      {"active only", {kStartOfTime, kEndOfTime, "", true, false, 0}},
      {"unacknowledged only", {kStartOfTime, kEndOfTime, "", false, true, 0}},
      {"another device", {kStartOfTime, kEndOfTime, "B", false, false, 0}},
      {"a time range", {t0 + 1500, t0 + 2500, "", false, false, 0}},
      {"a limit does not cut the count", {kStartOfTime, kEndOfTime, "", false, false, 1}},
  };
  // Reads each filter with no limit to get the true set, then counts with the original filter. The
  // limit-1 case therefore shows that a limit does not reduce the count.
  const auto check = [&](const char* step) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(step) + ": " + c.name);
      AlarmFilter unlimited = c.filter;
      unlimited.limit = 0;
      std::vector<AlarmRecord> alarms;
      ASSERT_TRUE(reader.ReadAlarms(unlimited, alarms, message)) << message;
      std::int64_t count = -1;
      ASSERT_TRUE(reader.CountAlarms(c.filter, count, message)) << message;
      EXPECT_EQ(count, static_cast<std::int64_t>(alarms.size()));
    }
  };
  check("before acknowledging");

  // Before any acknowledgement, every alarm is unacknowledged. Acknowledging the last record
  // lowers that count by exactly one.
  std::int64_t unacknowledged = 0;
  ASSERT_TRUE(reader.CountAlarms({kStartOfTime, kEndOfTime, "", false, true, 0}, unacknowledged, message));
  EXPECT_EQ(unacknowledged, static_cast<std::int64_t>(all.size()));
  ASSERT_TRUE(AcknowledgeAlarm(options.path, all.back().id, "operator", UtcNowMs(), message)) << message;
  ASSERT_TRUE(reader.CountAlarms({kStartOfTime, kEndOfTime, "", false, true, 0}, unacknowledged, message));
  EXPECT_EQ(unacknowledged, static_cast<std::int64_t>(all.size()) - 1);
  // Filters must still agree with the counts once one alarm carries an acknowledgement.
  check("after acknowledging one");
}

}  // namespace
}  // namespace velmora::history
