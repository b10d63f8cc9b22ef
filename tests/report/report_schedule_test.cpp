// Scheduled reports with an injected clock: nothing before the delay after midnight, the previous
// day's files after it, the month's on the 1st, a missed report caught up, Keep, and the [Report]
// settings read and written.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/device_section.h"
#include "config/ini_file.h"
#include "platform/file_lock.h"
#include "recorded_history.h"
#include "report/report_schedule.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kHour = 60 * kMinute;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("velmora-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReportScheduleTest, PreviousDayAfterMidnightAndMonthOnTheFirst) {
  ScopedTimeZone zone("Europe/Berlin");
  TempDir dir;
  const std::string db = dir.File("VelmoraHistory.db");
  const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
  {
    RecordedHistory history(db, {ReportDevice("DEV001", "A")});
    for (std::int64_t t = day + 8 * kHour; t < day + 9 * kHour; t += kMinute) {
      history.Reading("DEV001", t, {1.5, 0, 0, 0}, {230, 230, 230, 230});
    }
    history.Run(day + 8 * kHour, day + 9 * kHour);
  }
  ReportSettings settings;
  settings.daily = true;
  settings.monthly = true;
  settings.formats = " XLSX, csv,bogus,csv";
  settings.keep = 2;
  settings.title = "华东一厂";
  EXPECT_EQ(report::ScheduledReportFormats(settings), (std::vector<std::string>{"xlsx", "csv"}));
  const std::string folder = report::ScheduledReportFolder(db, settings);
  EXPECT_EQ(folder, dir.File("Reports"));

  std::vector<std::string> log;
  report::ReportScheduler scheduler(db, "站", settings);
  const auto run = [&](std::int64_t now) {
    return scheduler.RunDue(now, [&](const std::string& line) { log.push_back(line); });
  };

  // Started in the afternoon of the 10th: yesterday's and last month's reports are missing.
  EXPECT_EQ(run(day + 15 * kHour).size(), 4u);
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"velmora-day-2026-06-09.csv", "velmora-day-2026-06-09.xlsx",
                                      "velmora-month-2026-05.csv", "velmora-month-2026-05.xlsx"}));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "已生成报表：" + folder + "/velmora-day-2026-06-09.xlsx");
  EXPECT_TRUE(run(day + 24 * kHour - kMinute).empty());      // 23:59
  EXPECT_TRUE(run(day + 24 * kHour + kMinute).empty());      // 00:01, before the day's last minutes are in
  const auto written = run(day + 24 * kHour + 2 * kMinute);  // 00:02
  EXPECT_EQ(written, (std::vector<std::string>{folder + "/velmora-day-2026-06-10.xlsx",
                                               folder + "/velmora-day-2026-06-10.csv"}));
  const std::string csv = ReadFileBytes(folder + "/velmora-day-2026-06-10.csv");
  // The byte order mark first, the plant's title before the report's.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF华东一厂  日报表 2026-06-10\n站点：站\n", 0), 0u) << csv.substr(0, 100);
  EXPECT_NE(csv.find("DEV001,A,QX-4CV-R1,1.00,1:00:00,1.00,1:00:00,100.00,0,0.00,0:00:00,60,0"),
            std::string::npos)
      << csv;
  EXPECT_TRUE(run(day + 25 * kHour).empty());

  // Just before midnight on the 30th the station comes back: the 29th is caught up. The 1st of July
  // after the delay: the 30th and June. Keep 2 leaves the two latest days.
  const std::int64_t july = *report::LocalMidnight(2026, 7, 1);
  EXPECT_EQ(run(july + kMinute).size(), 2u);
  EXPECT_EQ(run(july + 3 * kMinute).size(), 4u);
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"velmora-day-2026-06-29.csv", "velmora-day-2026-06-29.xlsx",
                                      "velmora-day-2026-06-30.csv", "velmora-day-2026-06-30.xlsx",
                                      "velmora-month-2026-05.csv", "velmora-month-2026-05.xlsx",
                                      "velmora-month-2026-06.csv", "velmora-month-2026-06.xlsx"}));
}

// The window and the service on one folder: while one holds the folder's claim the other writes
// nothing and logs nothing; once it is free the missing files are written once.
TEST(ReportScheduleTest, OneWriterPerFolder) {
  ScopedTimeZone zone("Europe/Berlin");
  TempDir dir;
  const std::string db = dir.File("VelmoraHistory.db");
  const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
  {
    RecordedHistory history(db, {ReportDevice("DEV001", "A")});
    history.Reading("DEV001", day + 8 * kHour, {1.5, 0, 0, 0}, {230, 230, 230, 230});
    history.Run(day + 8 * kHour, day + 9 * kHour);
  }
  ReportSettings settings;
  settings.daily = true;
  settings.formats = "csv";
  const std::string folder = report::ScheduledReportFolder(db, settings);
  ASSERT_TRUE(fs::create_directories(folder));
  std::vector<std::string> log;
  const auto logLine = [&](const std::string& line) { log.push_back(line); };
  report::ReportScheduler window(db, "站", settings);
  report::ReportScheduler service(db, "站", settings);
  const std::int64_t now = day + 24 * kHour + 5 * kMinute;
  {
    LockFile other;  // the other writer at work
    ASSERT_EQ(other.Open(folder + "/.velmora-reports.lock"), 0);
    ASSERT_EQ(other.TryLock(), 0);
    EXPECT_TRUE(window.RunDue(now, logLine).empty());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(Names(folder).empty());
  }
  EXPECT_EQ(window.RunDue(now, logLine).size(), 1u);
  EXPECT_TRUE(service.RunDue(now, logLine).empty());
  EXPECT_EQ(log, (std::vector<std::string>{"已生成报表：" + folder + "/velmora-day-2026-06-10.csv"}));
}

TEST(ReportScheduleTest, FailuresAreLoggedAndTriedAgainLater) {
  TempDir dir;
  ReportSettings settings;
  settings.daily = true;
  std::vector<std::string> log;
  report::ReportScheduler scheduler(dir.File("missing.db"), "站", settings);
  const std::int64_t now = UtcMs(2026, 6, 10, 12);
  EXPECT_TRUE(scheduler.RunDue(now, [&](const std::string& line) { log.push_back(line); }).empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("无法生成报表 ", 0), 0u) << log[0];
  scheduler.RunDue(now + kMinute, [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log.size(), 1u);  // not again at once
  scheduler.RunDue(now + 11 * kMinute, [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log.size(), 2u);
}

TEST(ReportSettingsTest, ReadWithBoundsAndWrittenOnlyWhenNotDefault) {
  const StationSettings read = ReadStationSettings(
      IniDocument::Parse("[Report]\nDaily=1\nMonthly=0\nFolder=/srv/reports\nFormats=xlsx,pdf\nKeep=-5\n"));
  EXPECT_TRUE(read.report.daily);
  EXPECT_FALSE(read.report.monthly);
  EXPECT_EQ(read.report.folder, "/srv/reports");
  EXPECT_EQ(read.report.formats, "xlsx,pdf");
  EXPECT_EQ(read.report.keep, 0);
  EXPECT_EQ(ReadStationSettings(IniDocument::Parse("")).report, ReportSettings{});

  StationSettings settings;
  EXPECT_EQ(FormatConfiguration({}, settings).find("[Report]"), std::string::npos);
  settings.report.monthly = true;
  settings.report.keep = 12;
  const std::string text = FormatConfiguration({}, settings);
  EXPECT_NE(text.find("[Report]\nDaily=0\nMonthly=1\nFolder=\nFormats=xlsx\nKeep=12\n"), std::string::npos)
      << text;
  EXPECT_EQ(ReadStationSettings(IniDocument::Parse(text)).report, settings.report);
  EXPECT_EQ(text.find("Title="), std::string::npos);
  settings.report.title = "华东一厂 配电室";
  EXPECT_EQ(ReadStationSettings(IniDocument::Parse(FormatConfiguration({}, settings))).report.title,
            "华东一厂 配电室");
}

}  // namespace
}  // namespace velmora::test
