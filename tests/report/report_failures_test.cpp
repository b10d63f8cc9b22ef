// Failed read attempts in the report: counted by the recorder per device and minute, summed per
// period against the failures counted independently here (across local midnight, over several
// runs that share a minute, link failures and read failures alike), shown in the tables; and a
// database of the older layout, which counted nothing: read as it is, upgraded in place by the
// next run, with the periods recorded before the upgrade reported as unknown rather than 0.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "history/history_schema.h"
#include "history/history_store.h"
#include "recorded_history.h"
#include "report/report_builder.h"
#include "report/report_csv.h"
#include "report/report_tables.h"
#include "support/history/sqlite_file.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

using report::Report;
using report::ReportCell;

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

const report::ReportTable& Table(const std::vector<report::ReportTable>& tables, const std::string& name) {
  for (const report::ReportTable& table : tables) {
    if (table.name == name) return table;
  }
  ADD_FAILURE() << "no table " << name;
  return tables.front();
}

// The failures cell of each device row of the devices table, and the summary's failures row.
std::vector<ReportCell> FailureCells(const Report& report) {
  const auto tables = report::ReportTables(report, report::KeepText);
  std::vector<ReportCell> cells;
  const report::ReportTable& devices = Table(tables, "设备");
  EXPECT_EQ(devices.columns.back(), "读取失败次数");
  for (const auto& row : devices.rows) cells.push_back(row.back());
  const report::ReportTable& summary = Table(tables, "汇总");
  EXPECT_EQ(summary.rows.back().front().text, "读取失败次数");
  cells.push_back(summary.rows.back().back());
  return cells;
}



class ReportFailuresTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  std::string path_ = dir_.File("VelmoraHistory.db");
  const std::int64_t day1_ = *report::LocalMidnight(2026, 6, 10);
  const std::int64_t day2_ = *report::LocalMidnight(2026, 6, 11);
  const std::int64_t day3_ = *report::LocalMidnight(2026, 6, 12);
};

// DEV001 answers every 20 s from 22:00 to 02:00 except at chosen times; DEV002 fails in bursts
// with a refused link; one minute of DEV001 gets failures from two runs.
TEST_F(ReportFailuresTest, FailedReadsPerDeviceAndDayEqualTheFailuresPosted) {
  const DeviceConfig dev1 = ReportDevice("DEV001", "进线柜");
  const DeviceConfig dev2 = ReportDevice("DEV002", "出线柜");
  const std::int64_t from = day1_ + 22 * kHour;
  const std::int64_t to = day2_ + 2 * kHour;
  std::map<std::string, std::map<std::int64_t, int>> expected;  // device -> local day -> failures
  const auto count = [&](const std::string& device, std::int64_t t) {
    ++expected[device][t < day2_ ? day1_ : day2_];
  };
  const std::vector<std::int64_t> dev1Failures = {from + 40 * kSecond,
                                                  from + 20 * kMinute,
                                                  from + 20 * kMinute + 20 * kSecond,
                                                  day2_ - 20 * kSecond,
                                                  day2_,
                                                  day2_ + 59 * kMinute + 40 * kSecond,
                                                  to - kMinute};
  {
    RecordedHistory history(path_, {dev1, dev2});
    for (std::int64_t t = from; t < to; t += 20 * kSecond) {
      if (std::find(dev1Failures.begin(), dev1Failures.end(), t) != dev1Failures.end()) {
        history.Failure("DEV001", t);
        count("DEV001", t);
      } else {
        history.Reading("DEV001", t, {1.0, 2.0, 3.0, 4.0}, {230.0, 230.0, 230.0, 230.0});
      }
      // DEV002: a refused link for the first two minutes of each hour, read timeouts at x:30.
      const std::int64_t inHour = (t - from) % kHour;
      if (inHour < 2 * kMinute || inHour == 30 * kMinute) {
        const UpdateStatus status =
            inHour < 2 * kMinute ? UpdateStatus::LinkUnavailable : UpdateStatus::ReadFailed;
        history.Failure("DEV002", t, status);
        count("DEV002", t);
      } else {
        history.Reading("DEV002", t, {5.0, 5.0, 5.0, 5.0}, {231.0, 231.0, 231.0, 231.0});
      }
    }
    // The next run comes back to the last minute of the first: its failures join those recorded.
    history.NextRun();
    for (std::int64_t t = to - 50 * kSecond; t < to; t += 10 * kSecond) {
      history.Failure("DEV001", t);
      count("DEV001", t);
    }
    history.Run(from, to);
  }
  ASSERT_EQ(QueryInt64(path_, "PRAGMA user_version"), history::kSchemaVersion);

  const Report first = Build(path_, *report::DayPeriod(2026, 6, 10));
  const Report second = Build(path_, *report::DayPeriod(2026, 6, 11));
  ASSERT_EQ(first.devices.size(), 2u);
  ASSERT_EQ(second.devices.size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    const std::string id = d == 0 ? "DEV001" : "DEV002";
    SCOPED_TRACE(id);
    EXPECT_EQ(first.devices[d].failures, expected[id][day1_]);
    EXPECT_EQ(second.devices[d].failures, expected[id][day2_]);
  }
  // 22:00 and 23:00 begin with six refused attempts each, 22:30 and 23:30 add one each.
  EXPECT_EQ(expected["DEV002"][day1_], 14);
  EXPECT_EQ(expected["DEV001"][day2_], 8);

  // A range inside the evening and a day without acquisition.
  EXPECT_EQ(Build(path_, *report::RangePeriod(from + 20 * kMinute, from + 21 * kMinute)).devices[0].failures,
            2);
  EXPECT_EQ(Build(path_, *report::DayPeriod(2026, 6, 12)).devices[0].failures, 0);

  // The tables show the same figures, the summary their sum.
  const std::vector<ReportCell> cells = FailureCells(first);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0], ReportCell::Number(expected["DEV001"][day1_], 0));
  EXPECT_EQ(cells[1], ReportCell::Number(expected["DEV002"][day1_], 0));
  EXPECT_EQ(cells[2], ReportCell::Number(expected["DEV001"][day1_] + expected["DEV002"][day1_], 0));
  const std::string csv = report::ReportCsv(first, report::KeepText);
  EXPECT_NE(csv.find("成功读取次数,报警次数,读取失败次数\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("读取失败次数," + std::to_string(expected["DEV001"][day1_] + expected["DEV002"][day1_]) +
                     "\n"),
            std::string::npos)
      << csv;
}

// A database of the layout before failures were counted: made here by recording a day and taking
// the failure tables out again, as the older program left its files.
TEST_F(ReportFailuresTest, AnOlderDatabaseIsUpgradedInPlaceAndItsUncountedDaysStayUnknown) {
  const DeviceConfig dev1 = ReportDevice("DEV001", "进线柜");
  const auto record = [&](std::int64_t day, int& failures) {
    RecordedHistory history(path_, {dev1});
    for (std::int64_t t = day + 8 * kHour; t < day + 9 * kHour; t += 30 * kSecond) {
      if ((t - day) % (7 * kMinute) == 0) {
        history.Failure("DEV001", t);
        ++failures;
      } else {
        history.Reading("DEV001", t, {1.0, 2.0, 3.0, 4.0}, {230.0, 230.0, 230.0, 230.0});
      }
    }
    history.Run(day + 8 * kHour, day + 9 * kHour);
  };
  int failures1 = 0;
  record(day1_, failures1);
  // The recorder stamps its own start and stop with the clock; the older file ends with the day.
  const std::string takeOut =
      "BEGIN; DROP TABLE minute_failures; DROP TABLE failures_counted_since; DROP TABLE hours; "
      "DELETE FROM events WHERE time_ms >= " +
      std::to_string(day2_) + "; PRAGMA user_version = 2; COMMIT;";
  ASSERT_EQ(ExecuteSql(path_, takeOut.c_str()), SQLITE_OK);
  const std::int64_t readings1 = Build(path_, *report::DayPeriod(2026, 6, 10)).devices[0].readings;
  ASSERT_GT(readings1, 0);

  // Read as it is (the report never changes the file): the recorded day unknown, a day without
  // acquisition still none.
  const Report old = Build(path_, *report::DayPeriod(2026, 6, 10));
  EXPECT_FALSE(old.devices[0].failures.has_value());
  EXPECT_EQ(FailureCells(old), (std::vector<ReportCell>{ReportCell::Empty(), ReportCell::Empty()}));
  EXPECT_EQ(Build(path_, *report::DayPeriod(2026, 6, 12)).devices[0].failures, 0);
  EXPECT_EQ(QueryInt64(path_, "PRAGMA user_version"), 2);

  // An upgrade that cannot complete leaves the file as it was: its one transaction is undone.
  const std::string blocked = dir_.File("blocked.db");
  std::filesystem::copy_file(path_, blocked);
  ASSERT_EQ(ExecuteSql(blocked, "CREATE TABLE failures_counted_since (x)"), SQLITE_OK);
  {
    history::HistoryStore store;
    std::string message;
    std::string notice;
    EXPECT_EQ(store.Open(blocked, message, notice), history::HistoryStore::OpenResult::Refused);
    EXPECT_FALSE(message.empty());
  }
  EXPECT_EQ(QueryInt64(blocked, "PRAGMA user_version"), 2);
  EXPECT_EQ(QueryInt64(blocked, "SELECT count(*) FROM sqlite_schema WHERE name = 'minute_failures'"), 0);

  // The next run upgrades the file in place and counts from then on.
  int failures2 = 0;
  record(day2_, failures2);
  ASSERT_GT(failures2, 0);
  EXPECT_EQ(QueryInt64(path_, "PRAGMA user_version"), history::kSchemaVersion);
  const Report before = Build(path_, *report::DayPeriod(2026, 6, 10));
  EXPECT_FALSE(before.devices[0].failures.has_value());
  EXPECT_EQ(before.devices[0].readings, readings1);  // the older rows are kept as they were
  EXPECT_EQ(Build(path_, *report::DayPeriod(2026, 6, 11)).devices[0].failures, failures2);
  EXPECT_EQ(Build(path_, *report::DayPeriod(2026, 6, 12)).devices[0].failures, 0);
  // A month that holds both days has an uncounted part.
  EXPECT_FALSE(Build(path_, *report::MonthPeriod(2026, 6)).devices[0].failures.has_value());
  // A range from the end of the older data on is counted in full.
  EXPECT_EQ(Build(path_, *report::RangePeriod(day1_ + 9 * kHour, day3_)).devices[0].failures, failures2);
}

}  // namespace
}  // namespace velmora::test
