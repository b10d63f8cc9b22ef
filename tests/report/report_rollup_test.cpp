// The hour rollups the recorder keeps beside the minute aggregates: a report read through them has
// the figures of the same report read from the minutes alone (a copy of the database without its
// rollups): minimum and maximum with the first minute they were read in, readings, hourly tables,
// means to their rounding; in a zone a whole number of hours from UTC and in one that is not, over
// whole and partial hours, a minute written by two runs, and a device whose model changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "recorded_history.h"
#include "report/report_builder.h"
#include "support/history/sqlite_file.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

using report::Report;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

Report Build(const std::string& path, const report::ReportPeriod& period) {
  report::ReportRequest request;
  request.period = period;
  request.station = "测试站";
  request.nowMs = UtcMs(2030, 1, 1);
  Report report;
  std::string message;
  EXPECT_TRUE(report::BuildReport(path, request, report, message)) << message;
  return report;
}



void ExpectSame(const report::ValueStats& rolled, const report::ValueStats& minutes,
                const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(rolled.count, minutes.count);
  if (minutes.count == 0) return;
  EXPECT_EQ(rolled.min, minutes.min);
  EXPECT_EQ(rolled.max, minutes.max);
  EXPECT_EQ(rolled.minMs, minutes.minMs);
  EXPECT_EQ(rolled.maxMs, minutes.maxMs);
  EXPECT_NEAR(rolled.mean, minutes.mean, 1e-9 * std::max(1.0, std::fabs(minutes.mean)));
}

void ExpectSameReports(const Report& rolled, const Report& minutes) {
  ASSERT_EQ(rolled.devices.size(), minutes.devices.size());
  ASSERT_EQ(rolled.channels.size(), minutes.channels.size());
  ASSERT_EQ(rolled.hours, minutes.hours);
  for (std::size_t d = 0; d < rolled.devices.size(); ++d) {
    EXPECT_EQ(rolled.devices[d], minutes.devices[d]);
    EXPECT_GT(minutes.devices[d].readings, 0);
  }
  for (std::size_t c = 0; c < rolled.channels.size(); ++c) {
    const report::ChannelFigures& a = rolled.channels[c];
    const report::ChannelFigures& b = minutes.channels[c];
    const std::string where = "channel " + std::to_string(c);
    ExpectSame(a.current.stats, b.current.stats, where + " current");
    ExpectSame(a.voltage.stats, b.voltage.stats, where + " voltage");
    ASSERT_EQ(a.current.hourly.size(), b.current.hourly.size());
    for (std::size_t h = 0; h < a.current.hourly.size(); ++h) {
      ExpectSame(a.current.hourly[h], b.current.hourly[h], where + " current hour " + std::to_string(h));
      ExpectSame(a.voltage.hourly[h], b.voltage.hourly[h], where + " voltage hour " + std::to_string(h));
    }
  }
}

class ReportRollupTest : public ::testing::TestWithParam<const char*> {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("VelmoraHistory.db");
  std::string minutesOnly_ = dir_.File("minutes-only.db");
};

// From 10:17:20 local to 03:41 the next day a reading every 20 s of values that repeat (so the
// minimum and maximum are reached in many minutes); a run that ends and one that begins within
// one minute; a device that becomes a twelve-channel module for an hour.
TEST_P(ReportRollupTest, ReportsFromHourRollupsEqualReportsFromMinutes) {
  ScopedTimeZone zone(GetParam());
  const DeviceConfig dev1 = ReportDevice("DEV001", "进线柜");
  DeviceConfig dev2 = ReportDevice("DEV002", "出线柜");
  const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
  const std::int64_t from = day + 10 * kHour + 17 * kMinute + 20 * kSecond;
  const std::int64_t to = day + 27 * kHour + 41 * kMinute;
  const std::int64_t split = day + 13 * kHour + 30 * kMinute + 30 * kSecond;
  const std::int64_t changedFrom = day + 20 * kHour;
  {
    RecordedHistory history(path_, {dev1, dev2});
    std::int64_t k = 0;
    for (std::int64_t t = from; t < to; t += 20 * kSecond, ++k) {
      if (t == split) history.NextRun();
      std::vector<double> current;
      std::vector<double> voltage;
      for (int c = 0; c < 4; ++c) {
        current.push_back(static_cast<double>(100 + (k * 37 + c * 11) % 23) / 100.0);
        voltage.push_back(static_cast<double>(2200 + (k * 13 + c) % 17) / 10.0);
      }
      history.Reading("DEV001", t, current, voltage);
      if (t >= changedFrom && t < changedFrom + kHour + 10 * kMinute) {
        // Twelve channels of current, no voltage (the device's model changed).
        history.Reading("DEV002", t, std::vector<double>(12, static_cast<double>(k % 5)), {});
      } else {
        history.Reading("DEV002", t, current, voltage);
      }
    }
    history.Run(from, to);
  }
  ASSERT_GT(QueryInt64(path_, "SELECT count(*) FROM hours"), 25);
  ASSERT_EQ(ExecuteSql(path_, "VACUUM INTO '" + minutesOnly_ + "'"), SQLITE_OK);
  ASSERT_EQ(ExecuteSql(minutesOnly_, "DELETE FROM hours"), SQLITE_OK);

  const report::ReportPeriod periods[] = {
      *report::DayPeriod(2026, 6, 10),
      *report::DayPeriod(2026, 6, 11),
      *report::MonthPeriod(2026, 6),
      *report::RangePeriod(from + 12 * kMinute + 5 * kSecond, to - 70 * kMinute),
  };
  for (const report::ReportPeriod& period : periods) {
    SCOPED_TRACE(period.label);
    ExpectSameReports(Build(path_, period), Build(minutesOnly_, period));
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ReportRollupTest, ::testing::Values("Europe/Berlin", "Asia/Kolkata"));

}  // namespace
}  // namespace velmora::test
