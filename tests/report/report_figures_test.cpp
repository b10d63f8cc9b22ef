// The report's figures from a history written through the recorder at chosen times, against the
// same readings folded independently here: values, availability, offline periods, limit times and
// alarms, a run across midnight, days on which summer time begins and ends, an empty day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "recorded_history.h"
#include "report/report_builder.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

using report::Report;

// Times throughout are milliseconds since the epoch, and these constants turn minute and hour
// counts into those units.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// Asks the builder for a report over the period and returns it. A build failure is only recorded
// through EXPECT_TRUE with the builder's message, so later checks still run on whatever report
// came back. nowMs is fixed at 2030, long after every recorded time in these tests.
Report Build(const std::string& path, const report::ReportPeriod& period,
             std::vector<std::string> devices = {}) {
  report::ReportRequest request;
  request.period = period;
  request.deviceIds = std::move(devices);
  request.station = "测试站";
  request.nowMs = UtcMs(2030, 1, 1);
  Report report;
  std::string message;
  EXPECT_TRUE(report::BuildReport(path, request, report, message)) << message;
  return report;
}

// Minimum (earliest minute it was read in), mean and maximum of readings, folded here.
struct Expected {
  double min = INFINITY;
  double max = -INFINITY;
  double sum = 0;
  std::int64_t count = 0;
  std::int64_t minMinute = 0;
  std::int64_t maxMinute = 0;

  void Add(std::int64_t timeMs, double value) {
    if (value < min) {
      min = value;
      // Integer division truncates to the start of the minute, for example 61,500 ms becomes
      // 60,000. This matches floor only because every time here is positive.
      minMinute = timeMs / kMinute * kMinute;
    }
    if (value > max) {
      max = value;
      maxMinute = timeMs / kMinute * kMinute;
    }
    sum += value;
    ++count;
  }
};

// Count is asserted first so a mismatch returns before the mean check. With a count of zero the
// expected mean would be 0/0, which is why the caller skips empty hours.
void ExpectStats(const report::ValueStats& actual, const Expected& expected, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(actual.count, expected.count);
  EXPECT_NEAR(actual.min, expected.min, 1e-9);
  EXPECT_NEAR(actual.max, expected.max, 1e-9);
  EXPECT_NEAR(actual.mean, expected.sum / static_cast<double>(expected.count), 1e-9);
  EXPECT_EQ(actual.minMs, expected.minMinute);
  EXPECT_EQ(actual.maxMs, expected.maxMinute);
}

// The Berlin zone fixes local midnight and the summer-time days for every test. Each test gets a
// fresh temporary directory and history file.
class ReportFiguresTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  std::string path_ = dir_.File("VelmoraHistory.db");
};

// A summer day: a four-hour run with readings every 10 s, five minutes without answers, ten
// minutes of channel 1 above its current limit; a second device that never answered; a second
// run from 22:00 into the next day.
TEST_F(ReportFiguresTest, DayWithOfflinePeriodAndAlarmMatchesTheReadings) {
  DeviceConfig dev1 = ReportDevice("DEV001", "进线柜");
  // Two limits are set: channel 0's current above 5.0 and channel 1's voltage below 200.0. The
  // voltage formula never goes below 219 on channel 1, so that limit stays untouched.
  dev1.Channels[0].IMax = AlarmLimit{true, 5.0};
  dev1.Channels[1].UMin = AlarmLimit{true, 200.0};
  const DeviceConfig dev2 = ReportDevice("DEV002", "备用");
  const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
  const std::int64_t t0 = day + kHour;  // 01:00 local
  const std::int64_t failFrom = t0 + 2 * kHour;
  const std::int64_t failTo = failFrom + 5 * kMinute;
  const std::int64_t alarmFrom = t0 + 3 * kHour;
  const std::int64_t alarmTo = alarmFrom + 10 * kMinute;
  const std::int64_t evening = day + 22 * kHour;  // 22:00 local until 02:00 the next day

  std::map<std::string, Expected> expected;  // "c0/I", "c0/U" ... over the day
  std::map<std::string, std::vector<Expected>> hourly;
  // Values at or after the next midnight are dropped, so only the evening run's part before 24:00
  // is expected. The hour slot is the whole hours elapsed since midnight, 0 to 23 on this 24-hour
  // day.
  const auto note = [&](std::int64_t t, int c, bool voltage, double value) {
    const std::string key = "c" + std::to_string(c) + (voltage ? "/U" : "/I");
    if (t >= day + 24 * kHour) return;
    expected[key].Add(t, value);
    auto& hours = hourly[key];
    hours.resize(24);
    hours[static_cast<std::size_t>((t - day) / kHour)].Add(t, value);
  };
  std::int64_t readings = 0;
  {
    RecordedHistory history(path_, {dev1, dev2});
    // Readings run every 10 s from 01:00 to 05:00. Attempts between 03:00 and 03:05 fail instead,
    // which gives 5 min / 10 s = 30 failures.
    for (std::int64_t t = t0; t < t0 + 4 * kHour; t += 10 * kSecond) {
      if (t >= failFrom && t < failTo) {
        history.Failure("DEV001", t);
        continue;
      }
      // k is the sample index. Current cycles through c+1 to c+1.49 with k % 50, and channel 0 is
      // forced to 6.0, above its 5.0 limit, inside the alarm window.
      const std::int64_t k = (t - t0) / (10 * kSecond);
      std::vector<double> current;
      std::vector<double> voltage;
      for (int c = 0; c < 4; ++c) {
        double i = (c + 1) + 0.01 * static_cast<double>(k % 50);
        if (c == 0 && t >= alarmFrom && t < alarmTo) i = 6.0;
        const double u = 220.0 + 0.1 * static_cast<double>(k % 7) - c;
        current.push_back(i);
        voltage.push_back(u);
        note(t, c, false, i);
        note(t, c, true, u);
      }
      history.Reading("DEV001", t, current, voltage);
      ++readings;
    }
    // The second run reads once a minute from 22:00 to 02:00. Only its 120 readings before
    // midnight join the day's count.
    history.NextRun();
    for (std::int64_t t = evening; t < evening + 4 * kHour; t += kMinute) {
      history.Reading("DEV001", t, {1.0, 2.0, 3.0, 4.0}, {230.0, 230.0, 230.0, 230.0});
      for (int c = 0; c < 4; ++c) {
        note(t, c, false, c + 1.0);
        note(t, c, true, 230.0);
      }
      if (t < day + 24 * kHour) ++readings;
    }
    // Each run's window is recorded after its readings; the evening window reaches into the next
    // day.
    history.Run(t0, t0 + 4 * kHour);
    history.Run(evening, evening + 4 * kHour);
  }

  const Report report = Build(path_, *report::DayPeriod(2026, 6, 10));
  EXPECT_EQ(report.station, "测试站");
  ASSERT_EQ(report.hours.size(), 24u);
  EXPECT_EQ(report.hours[1].label, "01:00");
  ASSERT_EQ(report.devices.size(), 2u);
  ASSERT_EQ(report.channels.size(), 8u);

  const report::DeviceFigures& d1 = report.devices[0];
  EXPECT_EQ(d1.id, "DEV001");
  // Four hours of the first run and the two evening hours before midnight make six hours.
  EXPECT_EQ(d1.runMs, 6 * kHour);  // 01:00-05:00 and 22:00-24:00
  // Offline from the third failed read (20 s after the first) until the next answer.
  ASSERT_EQ(d1.offline.size(), 1u);
  EXPECT_EQ(d1.offline[0].fromMs, failFrom + 20 * kSecond);
  EXPECT_EQ(d1.offline[0].toMs, failTo);
  EXPECT_FALSE(d1.offline[0].ongoing);
  EXPECT_EQ(d1.offline[0].message, "应答超时");
  // Downtime is 5 min minus 20 s = 280 s, so availability is (21,600 − 280) / 21,600 seconds.
  EXPECT_EQ(d1.downtimeMs, failTo - failFrom - 20 * kSecond);
  EXPECT_EQ(d1.onlineMs, 6 * kHour - d1.downtimeMs);
  EXPECT_DOUBLE_EQ(d1.availability,
                   static_cast<double>(6 * kHour - d1.downtimeMs) / static_cast<double>(6 * kHour));
  EXPECT_EQ(d1.readings, readings);
  EXPECT_EQ(d1.failures, (failTo - failFrom) / (10 * kSecond));
  EXPECT_EQ(d1.alarms, 1);

  // The second device posted nothing, yet it still has six hours of acquisition. Availability is
  // therefore 0 rather than undefined.
  const report::DeviceFigures& d2 = report.devices[1];
  EXPECT_EQ(d2.runMs, 6 * kHour);
  EXPECT_EQ(d2.onlineMs, 0);
  EXPECT_DOUBLE_EQ(d2.availability, 0.0);
  EXPECT_EQ(d2.readings, 0);
  EXPECT_EQ(d2.failures, 0);  // it never posted an attempt
  // Channels are listed four per device in device order, so index 4 is the second device's first
  // channel, and its empty mean is NaN.
  EXPECT_EQ(report.channels[4].current.stats.count, 0);
  EXPECT_TRUE(std::isnan(report.channels[4].current.stats.mean));

  for (int c = 0; c < 4; ++c) {
    const report::ChannelFigures& channel = report.channels[static_cast<std::size_t>(c)];
    EXPECT_EQ(channel.channel, c);
    for (bool voltage : {false, true}) {
      const std::string key = "c" + std::to_string(c) + (voltage ? "/U" : "/I");
      const report::QuantityFigures& q = voltage ? channel.voltage : channel.current;
      ExpectStats(q.stats, expected[key], key);
      ASSERT_EQ(q.hourly.size(), 24u);
      for (std::size_t h = 0; h < 24; ++h) {
        if (hourly[key][h].count == 0) {
          EXPECT_EQ(q.hourly[h].count, 0) << key << " hour " << h;
        } else {
          ExpectStats(q.hourly[h], hourly[key][h], key + " hour " + std::to_string(h));
        }
      }
    }
  }
  const report::ChannelFigures& ch1 = report.channels[0];
  EXPECT_DOUBLE_EQ(ch1.current.highLimit, 5.0);
  EXPECT_TRUE(std::isnan(ch1.current.lowLimit));
  // Exactly the ten minutes of forced 6.0 readings count as time above the limit, and they make
  // one alarm.
  EXPECT_EQ(ch1.current.aboveMs, alarmTo - alarmFrom);
  EXPECT_EQ(ch1.current.belowMs, 0);
  EXPECT_EQ(ch1.current.alarms, 1);
  // The limit event list: that one alarm, its peak and limit.
  ASSERT_EQ(report.limitEvents.size(), 1u);
  const report::LimitEvent& event = report.limitEvents[0];
  EXPECT_EQ(event.device, 0u);
  EXPECT_EQ(event.channel, 0);
  EXPECT_FALSE(event.voltage);
  EXPECT_TRUE(event.high);
  EXPECT_EQ(event.fromMs, alarmFrom);
  EXPECT_EQ(event.toMs, alarmTo);
  EXPECT_FALSE(event.ongoing);
  EXPECT_DOUBLE_EQ(event.peak, 6.0);
  EXPECT_DOUBLE_EQ(event.limit, 5.0);
  // A day's curve is its hour columns.
  ASSERT_EQ(ch1.current.curve.size(), ch1.current.hourly.size());
  for (std::size_t h = 0; h < ch1.current.curve.size(); ++h) {
    EXPECT_EQ(ch1.current.curve[h].count, ch1.current.hourly[h].count);
    if (ch1.current.curve[h].count > 0) EXPECT_EQ(ch1.current.curve[h].max, ch1.current.hourly[h].max);
  }
  // A day's curve has 24 hourly points, so it needs 25 bounds including the closing midnight.
  EXPECT_EQ(report.curveBounds.size(), 25u);
  EXPECT_DOUBLE_EQ(report.channels[1].voltage.lowLimit, 200.0);
  EXPECT_EQ(report.channels[1].voltage.belowMs, 0);
  EXPECT_EQ(report.channels[1].voltage.alarms, 0);

  // The next day holds the rest of the evening run: acquisition that began before midnight.
  const Report next = Build(path_, *report::DayPeriod(2026, 6, 11), {"DEV001"});
  ASSERT_EQ(next.devices.size(), 1u);
  EXPECT_EQ(next.devices[0].runMs, 2 * kHour);
  EXPECT_EQ(next.devices[0].onlineMs, 2 * kHour);
  EXPECT_DOUBLE_EQ(next.devices[0].availability, 1.0);
  EXPECT_EQ(next.devices[0].readings, 120);
  EXPECT_DOUBLE_EQ(next.channels[3].current.stats.mean, 4.0);

  // A day without acquisition: the devices with nothing to show.
  const Report empty = Build(path_, *report::DayPeriod(2026, 6, 12));
  ASSERT_EQ(empty.devices.size(), 2u);
  for (const report::DeviceFigures& d : empty.devices) {
    EXPECT_EQ(d.runMs, 0);
    EXPECT_EQ(d.onlineMs, 0);
    EXPECT_TRUE(std::isnan(d.availability));
    EXPECT_TRUE(d.offline.empty());
    EXPECT_EQ(d.readings, 0);
    EXPECT_EQ(d.failures, 0);
    EXPECT_EQ(d.alarms, 0);
  }
  for (const report::ChannelFigures& c : empty.channels) {
    EXPECT_EQ(c.current.stats.count, 0);
    EXPECT_EQ(c.current.aboveMs, 0);
  }

  // The month holds both days.
  const Report month = Build(path_, *report::MonthPeriod(2026, 6), {"DEV001"});
  EXPECT_TRUE(month.hours.empty());
  EXPECT_EQ(month.devices[0].runMs, 8 * kHour);
  EXPECT_EQ(month.devices[0].readings, readings + 120);
  EXPECT_EQ(month.devices[0].failures, 30);
  EXPECT_EQ(month.devices[0].alarms, 1);
  // The month's curve: a point a day, the 10th's and 11th's from their readings, none elsewhere.
  ASSERT_EQ(month.curveBounds.size(), 31u);
  EXPECT_EQ(month.curveBounds[9], day);
  const std::vector<report::ValueStats>& curve = month.channels[0].current.curve;
  ASSERT_EQ(curve.size(), 30u);
  EXPECT_EQ(curve[9].max, 6.0);
  EXPECT_EQ(curve[9].count, expected["c0/I"].count);
  EXPECT_DOUBLE_EQ(curve[10].mean, 1.0);
  EXPECT_EQ(curve[11].count, 0);
}

// Three refusals are checked: an unknown device id, which the message names; a file that is not a
// database; and a path with no file. The latter two only need some message.
TEST_F(ReportFiguresTest, UnknownDeviceAndForeignFileAreRefused) {
  { RecordedHistory history(path_, {ReportDevice("DEV001", "A")}); }
  report::ReportRequest request;
  request.period = *report::DayPeriod(2026, 6, 10);
  request.deviceIds = {"NOPE"};
  Report report;
  std::string message;
  EXPECT_FALSE(report::BuildReport(path_, request, report, message));
  EXPECT_NE(message.find("NOPE"), std::string::npos) << message;
  request.deviceIds.clear();
  message.clear();
  EXPECT_FALSE(report::BuildReport(dir_.WriteFile("other.db", "not a database at all, not even close"),
                                   request, report, message));
  EXPECT_FALSE(message.empty());
  message.clear();
  EXPECT_FALSE(report::BuildReport(dir_.File("missing.db"), request, report, message));
  EXPECT_FALSE(message.empty());
}

// Summer time begins (23 hours) and ends (25 hours, 02:00 twice): one reading in the middle of
// each hour whose current is the hour's number from midnight; readings just outside the day do
// not count.
TEST_F(ReportFiguresTest, DaysOnWhichSummerTimeBeginsAndEnds) {
  struct Case {
    int month;
    int day;
    std::size_t hours;
  };
  // Each case gives the day's length in hours: 23 on the day summer time begins, 25 on the day it
  // ends.
  const Case cases[] = {{3, 29, 23}, {10, 25, 25}};
  {
    RecordedHistory history(path_, {ReportDevice("DEV001", "A")});
    for (const Case& c : cases) {
      const report::ReportPeriod period = *report::DayPeriod(2026, c.month, c.day);
      // The readings of 100 before the day and of 200 after it would break the min, max and count
      // checks if either were counted. The run itself spans an hour beyond each end but must be
      // clipped to the day.
      history.Reading("DEV001", period.fromMs - 30 * kMinute, {100, 0, 0, 0}, {0, 0, 0, 0});
      for (std::size_t h = 0; h < c.hours; ++h) {
        history.Reading("DEV001", period.fromMs + static_cast<std::int64_t>(h) * kHour + 30 * kMinute,
                        {static_cast<double>(h), 0, 0, 0}, {0, 0, 0, 0});
      }
      history.Reading("DEV001", period.toMs + 30 * kMinute, {200, 0, 0, 0}, {0, 0, 0, 0});
      history.Run(period.fromMs - kHour, period.toMs + kHour);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.month);
    const report::ReportPeriod period = *report::DayPeriod(2026, c.month, c.day);
    EXPECT_EQ(period.toMs - period.fromMs, static_cast<std::int64_t>(c.hours) * kHour);
    const Report report = Build(path_, period);
    ASSERT_EQ(report.hours.size(), c.hours);
    EXPECT_EQ(report.devices[0].runMs, static_cast<std::int64_t>(c.hours) * kHour);
    EXPECT_EQ(report.devices[0].readings, static_cast<std::int64_t>(c.hours));
    const report::QuantityFigures& current = report.channels[0].current;
    EXPECT_DOUBLE_EQ(current.stats.min, 0.0);
    EXPECT_DOUBLE_EQ(current.stats.max, static_cast<double>(c.hours - 1));
    // Hours are indexed by elapsed time, not clock time, so on the autumn day slot 3 holds the
    // second 02:00 and its mean is still 3.
    for (std::size_t h = 0; h < c.hours; ++h)
      EXPECT_DOUBLE_EQ(current.hourly[h].mean, static_cast<double>(h));
  }
  const Report spring = Build(path_, *report::DayPeriod(2026, 3, 29));
  // In spring the clock jumps from 01:00 to 03:00. In autumn the repeated 02:00 is told apart by
  // its UTC offset.
  EXPECT_EQ(spring.hours[1].label, "01:00");
  EXPECT_EQ(spring.hours[2].label, "03:00");
  EXPECT_EQ(spring.timeZone, "CET UTC+01:00 / CEST UTC+02:00");
  const Report autumn = Build(path_, *report::DayPeriod(2026, 10, 25));
  EXPECT_EQ(autumn.hours[2].label, "02:00 +02:00");
  EXPECT_EQ(autumn.hours[3].label, "02:00 +01:00");
  EXPECT_EQ(autumn.hours[24].label, "23:00");
  // March has 31 days of 24 hours, less the one skipped when summer time begins.
  EXPECT_EQ(report::MonthPeriod(2026, 3)->toMs - report::MonthPeriod(2026, 3)->fromMs, (31 * 24 - 1) * kHour);
}

// Enough devices that the figures are computed on several threads: each device keeps its own
// figures, in the order of the devices.
TEST_F(ReportFiguresTest, ManyDevicesKeepTheirOwnFiguresInOrder) {
  // Device d gets d+1 one-minute readings with current d+0.5. Any mix-up between devices computed
  // on different threads would therefore show in the readings count or the mean.
  std::vector<DeviceConfig> devices;
  for (int d = 0; d < 12; ++d)
    devices.push_back(ReportDevice("D" + std::to_string(10 + d), "N" + std::to_string(d)));
  const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
  {
    RecordedHistory history(path_, devices);
    for (int d = 0; d < 12; ++d) {
      for (int m = 0; m <= d; ++m) {
        history.Reading(devices[static_cast<std::size_t>(d)].Id, day + m * kMinute, {d + 0.5, 0, 0, 0},
                        {0, 0, 0, 0});
      }
    }
    history.Run(day, day + kHour);
  }
  const Report report = Build(path_, *report::DayPeriod(2026, 6, 10));
  ASSERT_EQ(report.devices.size(), 12u);
  ASSERT_EQ(report.channels.size(), 48u);
  for (std::size_t d = 0; d < 12; ++d) {
    EXPECT_EQ(report.devices[d].id, devices[d].Id);
    EXPECT_EQ(report.devices[d].readings, static_cast<std::int64_t>(d + 1));
    EXPECT_EQ(report.devices[d].runMs, kHour);
    EXPECT_EQ(report.channels[d * 4].device, d);
    EXPECT_DOUBLE_EQ(report.channels[d * 4].current.stats.mean, static_cast<double>(d) + 0.5);
  }
}

TEST(ReportPeriodTest, ParsesDaysAndMonthsAndFindsThePreviousOnes) {
  // Shanghai is UTC+8 all year, so local midnight on 15 December is 16:00 UTC on the 14th. The end
  // of February is local midnight on 1 March, which is 16:00 UTC on 28 February of the non-leap
  // year 2026.
  ScopedTimeZone zone("Asia/Shanghai");
  EXPECT_EQ(report::ParseDay("2026-12-15")->fromMs, UtcMs(2026, 12, 14, 16));
  EXPECT_EQ(report::ParseDay("2026-12-15")->label, "2026-12-15");
  EXPECT_EQ(report::ParseMonth("2026-02")->toMs, UtcMs(2026, 2, 28, 16));
  // Refused days include an impossible date, month 13, unpadded fields, a two-digit year, trailing
  // text and an empty string.
  for (const char* bad : {"2026-02-30", "2026-13-01", "2026-1-01", "26-01-01", "2026-01-01x", ""}) {
    EXPECT_FALSE(report::ParseDay(bad).has_value()) << bad;
  }
  for (const char* bad : {"2026-00", "2026-13", "2026-1", "2026/01"})
    EXPECT_FALSE(report::ParseMonth(bad)) << bad;
  // A range whose start equals its end is refused.
  EXPECT_FALSE(report::RangePeriod(10, 10).has_value());
  // Just after local midnight of the 1st: the previous day is the last of the month before.
  const std::int64_t now = UtcMs(2027, 1, 1) - 8 * kHour + kMinute;  // 2027-01-01 00:01 in Shanghai
  EXPECT_EQ(report::PreviousDay(now).label, "2026-12-31");
  EXPECT_EQ(report::PreviousMonth(now).label, "2026-12");
  // Two minutes earlier is 23:59 on 31 December, so the previous day moves back to the 30th.
  EXPECT_EQ(report::PreviousDay(now - 2 * kMinute).label, "2026-12-30");
}

}  // namespace
}  // namespace velmora::test
