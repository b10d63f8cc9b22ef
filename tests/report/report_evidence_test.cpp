// What a report may rest on: a damaged page of the events table or its indexes ends the report
// with a message naming the file; a run that did not stop cleanly ends, for every figure, at its
// last recorded evidence however late the report is made; retention keeps the state at its cut,
// so a day inside a long run keeps its acquisition time and availability; the three-phase model's
// line voltages carry no current.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>

#include "history/history_store.h"
#include "model/model_catalogue.h"
#include "recorded_history.h"
#include "report/report_builder.h"
#include "report/report_tables.h"
#include "support/history/sqlite_file.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

using report::Report;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

bool TryBuild(const std::string& path, const report::ReportPeriod& period, std::int64_t nowMs, Report& report,
              std::string& message) {
  report::ReportRequest request;
  request.period = period;
  request.station = "测试站";
  request.nowMs = nowMs;
  return report::BuildReport(path, request, report, message);
}

Report Build(const std::string& path, const report::ReportPeriod& period,
             std::int64_t nowMs = UtcMs(2030, 1, 1)) {
  Report report;
  std::string message;
  EXPECT_TRUE(TryBuild(path, period, nowMs, report, message)) << message;
  return report;
}

class ReportEvidenceTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  std::string path_ = dir_.File("VelmoraHistory.db");
  const std::int64_t day1_ = *report::LocalMidnight(2026, 6, 10);
  const std::int64_t day2_ = *report::LocalMidnight(2026, 6, 11);
  const std::int64_t day3_ = *report::LocalMidnight(2026, 6, 12);
};

// The root page of each part of the events table overwritten, as a failing disk would: every one
// ends the report with the file's name, never a report of zeros.
TEST_F(ReportEvidenceTest, ADamagedEventsPageEndsTheReportWithTheFilesName) {
  {
    RecordedHistory history(path_, {ReportDevice("DEV001", "进线柜")});
    for (std::int64_t t = day1_ + 8 * kHour; t < day1_ + 9 * kHour; t += 30 * kSecond) {
      history.Reading("DEV001", t, {1.0, 2.0, 3.0, 4.0}, {230.0, 230.0, 230.0, 230.0});
    }
    history.Run(day1_ + 8 * kHour, day1_ + 9 * kHour);
  }
  ASSERT_EQ(Build(path_, *report::DayPeriod(2026, 6, 10)).devices.at(0).runMs, kHour);
  const std::string sound = ReadFileBytes(path_);
  for (const char* part : {"events", "events_by_time", "events_by_device"}) {
    SCOPED_TRACE(part);
    const std::int64_t root =
        QueryInt64(path_, std::string("SELECT rootpage FROM sqlite_schema WHERE name = '") + part + "'");
    ASSERT_GT(root, 1);
    const std::int64_t pageSize = QueryInt64(path_, "PRAGMA page_size");
    std::string bytes = sound;
    bytes.replace(static_cast<std::size_t>((root - 1) * pageSize), static_cast<std::size_t>(pageSize),
                  std::string(static_cast<std::size_t>(pageSize), '\xFF'));
    const std::string damaged = dir_.WriteFile(std::string(part) + ".db", bytes);
    Report report;
    std::string message;
    EXPECT_FALSE(TryBuild(damaged, *report::DayPeriod(2026, 6, 10), UtcMs(2030, 1, 1), report, message));
    EXPECT_NE(message.find("无法读取历史数据库：" + damaged), std::string::npos) << message;
  }
}

// A station killed 59 s into its run, its report made 10 and 20 minutes later before the next
// start: acquisition, time above the limit and downtime all end at its last reading, and nothing
// grows with the time the report is made.
TEST_F(ReportEvidenceTest, ARunThatDidNotStopEndsAtItsLastEvidence) {
  DeviceConfig answering = ReportDevice("DEV001", "进线柜");
  answering.Channels[0].IMax = AlarmLimit{true, 5.0};
  const DeviceConfig silent = ReportDevice("DEV002", "出线柜");
  const std::int64_t t0 = day1_ + 8 * kHour;
  const std::int64_t last = t0 + 59 * kSecond;
  {
    RecordedHistory history(path_, {answering, silent});
    for (std::int64_t t = t0; t <= last; t += kSecond) {
      history.Reading("DEV001", t, {t >= t0 + 10 * kSecond ? 6.0 : 1.0, 2.0, 3.0, 4.0},
                      {230.0, 230.0, 230.0, 230.0});
      history.Failure("DEV002", t);
    }
    history.Run(t0, last);
  }
  // As the killed station left it: the start without a stop, its alarms never cleared, nothing of
  // the recorder's own runs of today.
  const std::string crash = "BEGIN; DELETE FROM events WHERE kind = 'acquisition-stop' OR time_ms > " +
                            std::to_string(day3_) + "; UPDATE alarms SET cleared_ms = NULL; COMMIT;";
  ASSERT_EQ(ExecuteSql(path_, crash), SQLITE_OK);
  const std::int64_t offlineAt = QueryInt64(path_, "SELECT raised_ms FROM alarms WHERE device = 'DEV002'");
  ASSERT_GT(offlineAt, t0);

  const Report first = Build(path_, *report::DayPeriod(2026, 6, 10), t0 + 10 * kMinute);
  const Report later = Build(path_, *report::DayPeriod(2026, 6, 10), t0 + 20 * kMinute);
  for (const Report* report : {&first, &later}) {
    ASSERT_EQ(report->devices.size(), 2u);
    EXPECT_EQ(report->devices[0].runMs, 59 * kSecond);
    EXPECT_EQ(report->channels[0].current.aboveMs, 49 * kSecond);
    ASSERT_EQ(report->limitEvents.size(), 1u);
    EXPECT_EQ(report->limitEvents[0].toMs, last);
    EXPECT_FALSE(report->limitEvents[0].ongoing);
    const report::DeviceFigures& down = report->devices[1];
    EXPECT_EQ(down.downtimeMs, last - offlineAt);
    ASSERT_EQ(down.offline.size(), 1u);
    EXPECT_EQ(down.offline[0].toMs, last);
    EXPECT_FALSE(down.offline[0].ongoing);
    EXPECT_LE(down.onlineMs + down.downtimeMs, down.runMs);
  }
  EXPECT_EQ(first.devices, later.devices);
}

// A run from day 1 08:00 to day 3 20:00 with the history kept from day 2 00:00 on (KeepDays cut
// there): day 2 still shows 24 hours of acquisition, the device answered throughout.
TEST_F(ReportEvidenceTest, RetentionKeepsTheStateAtItsCut) {
  const std::int64_t from = day1_ + 8 * kHour;
  const std::int64_t to = day3_ + 20 * kHour;
  {
    RecordedHistory history(path_, {ReportDevice("DEV001", "进线柜")});
    for (std::int64_t t = from; t < to; t += 10 * kMinute) {
      history.Reading("DEV001", t, {1.0, 2.0, 3.0, 4.0}, {230.0, 230.0, 230.0, 230.0});
    }
    history.Run(from, to);
  }
  const Report before = Build(path_, *report::DayPeriod(2026, 6, 11));
  ASSERT_EQ(before.devices.at(0).runMs, 24 * kHour);
  {
    history::HistoryStore store;
    std::string message;
    std::string notice;
    ASSERT_EQ(store.Open(path_, message, notice), history::HistoryStore::OpenResult::Opened) << message;
    int deleted = 0;
    for (int step = 0; step < 60; ++step) ASSERT_EQ(store.PruneStep(day2_, day2_, 1000, deleted), SQLITE_OK);
  }
  EXPECT_EQ(QueryInt64(path_, "SELECT count(*) FROM minutes WHERE minute_ms < " + std::to_string(day2_)), 0);
  EXPECT_EQ(QueryInt64(path_, "SELECT count(*) FROM events WHERE time_ms < " + std::to_string(day2_)), 2)
      << "the run's start and the device's online event";
  for (int day : {11, 12}) {
    SCOPED_TRACE(day);
    const Report after = Build(path_, *report::DayPeriod(2026, 6, day));
    const report::DeviceFigures& d = after.devices.at(0);
    EXPECT_EQ(d.runMs, day == 11 ? 24 * kHour : 20 * kHour);
    EXPECT_EQ(d.onlineMs, d.runMs);
    EXPECT_DOUBLE_EQ(d.availability, 1.0);
  }
  EXPECT_EQ(Build(path_, *report::DayPeriod(2026, 6, 11)).devices, before.devices);
}

// The three-phase model: phases A, B, C carry current and voltage, the line voltages AB, BC, CA
// voltage only, whatever limits were set on their current.
TEST_F(ReportEvidenceTest, LineVoltageChannelsCarryNoCurrent) {
  DeviceConfig device = ReportDevice("DEV001", "三相表");
  device.Model = kThreePhaseModelId;
  NormaliseDevice(device);
  for (int c = 0; c < 6; ++c) {
    device.Channels[static_cast<std::size_t>(c)].IMax = AlarmLimit{true, 0.5};
    device.Channels[static_cast<std::size_t>(c)].IMin = AlarmLimit{true, 0.1};
  }
  {
    RecordedHistory history(path_, {device});
    for (std::int64_t t = day1_ + 8 * kHour; t < day1_ + 9 * kHour; t += kMinute) {
      history.Reading("DEV001", t, {0.2, 0.3, 0.4, 0.0, 0.0, 0.0},
                      {230.0, 231.0, 232.0, 399.0, 400.0, 401.0});
    }
    history.Run(day1_ + 8 * kHour, day1_ + 9 * kHour);
  }
  const Report report = Build(path_, *report::DayPeriod(2026, 6, 10));
  ASSERT_EQ(report.channels.size(), 6u);
  const auto tables = report::ReportTables(report, report::KeepText);
  const report::ReportTable* channels = nullptr;
  for (const auto& table : tables) {
    if (table.name == "通道统计") channels = &table;
  }
  ASSERT_NE(channels, nullptr);
  for (std::size_t c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    const report::ChannelFigures& channel = report.channels[c];
    const bool phase = c < 3;
    EXPECT_EQ(channel.hasCurrent, phase);
    EXPECT_EQ(channel.current.stats.count, phase ? 60 : 0);
    EXPECT_EQ(std::isnan(channel.current.highLimit), !phase);
    EXPECT_EQ(channel.voltage.stats.count, 60);
    EXPECT_EQ(channel.current.aboveMs, 0);
    // The twelve current columns after the four naming ones: filled for a phase, empty for a line
    // voltage; the voltage's minimum after them.
    const auto& row = channels->rows[c];
    ASSERT_EQ(channels->columns[4 + 12], "电压最小值 (V)");
    for (std::size_t column = 4; column < 4 + 12 && !phase; ++column) {
      EXPECT_EQ(row[column].kind, report::ReportCell::Kind::Empty) << channels->columns[column];
    }
    if (phase) EXPECT_EQ(row[4].Display(), c == 0 ? "0.20" : c == 1 ? "0.30" : "0.40");
    EXPECT_EQ(row[4 + 12].Display(), phase ? (c == 0   ? "230.0"
                                              : c == 1 ? "231.0"
                                                       : "232.0")
                                           : (c == 3   ? "399.0"
                                              : c == 4 ? "400.0"
                                                       : "401.0"));
  }
  // No hourly current table row for a line voltage.
  for (const auto& table : tables) {
    if (table.name != "通道4 电流") continue;
    EXPECT_TRUE(table.rows.empty());
  }
}

}  // namespace
}  // namespace velmora::test
