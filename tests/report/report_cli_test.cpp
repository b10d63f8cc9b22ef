// velmora-cli report on a history written at chosen times: the workbook (its sheets' XML read back
// with unzip), CSV, JSON and PDF (its text read back with pdftotext) in Chinese and English, and
// the exit statuses of bad arguments and unreadable databases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "config/config_store.h"
#include "recorded_history.h"
#include "report/report_period.h"
#include "report/report_schedule.h"
#include "run_process.h"
#include "support/history/sqlite_file.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr const char* kZone = "TZ=Europe/Berlin";

ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), VELMORA_CLI_PATH);
  return RunProcess(args, {kZone}, 60000);
}

// The value of one cell of a worksheet's XML: a number's <v> or an inline string's <t>.
std::string Cell(const std::string& xml, const std::string& ref) {
  const std::size_t at = xml.find("<c r=\"" + ref + "\"");
  if (at == std::string::npos) return "(none)";
  const std::size_t end = xml.find("</c>", at);
  for (const char* tag : {"<v>", "<t>", "<t xml:space=\"preserve\">"}) {
    const std::size_t open = xml.find(tag, at);
    if (open != std::string::npos && open < end) {
      const std::size_t from = open + std::string(tag).size();
      return xml.substr(from, xml.find('<', from) - from);
    }
  }
  return "";
}

std::string Unzip(const std::string& file, const std::string& member) {
  return RunProcess({"unzip", "-p", file, member}).out;
}

class ReportCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceConfig device = ReportDevice("DEV001", "进线柜");
    device.Channels[0].IMax = AlarmLimit{true, 5.0};
    RecordedHistory history(db_, {device});
    // 08:00 to 10:00 local, a reading every 30 s: channel 1 at 1.00 A, 6.00 A for five minutes
    // from 09:00; no answers from 08:30 for three minutes.
    for (std::int64_t t = t0_; t < t0_ + 2 * kHour; t += 30 * kSecond) {
      if (t >= t0_ + 30 * kMinute && t < t0_ + 33 * kMinute) {
        history.Failure("DEV001", t);
        continue;
      }
      const double i = t >= t0_ + kHour && t < t0_ + kHour + 5 * kMinute ? 6.0 : 1.0;
      history.Reading("DEV001", t, {i, 2.0, 3.0, 4.0}, {230.0, 231.0, 232.0, 233.0});
    }
    history.Run(t0_, t0_ + 2 * kHour);
  }

  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  std::string db_ = dir_.File("VelmoraHistory.db");
  std::int64_t t0_ = *report::LocalMidnight(2026, 6, 10) + 8 * kHour;
  // Offline from the third failed read (60 s after the first) to the next answer at 08:33.
  std::int64_t downtimeMs_ = 3 * kMinute - 60 * kSecond;
};

TEST_F(ReportCliTest, WorkbookSheetsHoldTheFiguresInBothLanguages) {
  const std::string out = dir_.File("day.xlsx");
  ProcessResult run =
      Cli({"report", db_, "--day", "2026-06-10", "--format", "xlsx", "-o", out, "--title", "华东一厂"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string book = Unzip(out, "xl/workbook.xml");
  for (const char* sheet : {"汇总", "设备", "离线记录", "越限记录", "通道统计", "通道1 电流", "通道4 电压"}) {
    EXPECT_NE(book.find(std::string("name=\"") + sheet + "\""), std::string::npos) << sheet;
  }
  // The devices sheet: header lines (the plant's title first), column headers in row 8 (frozen),
  // the device in row 9; each duration in hours with its h:mm:ss (a fraction of a day) beside it.
  const std::string devices = Unzip(out, "xl/worksheets/sheet2.xml");
  EXPECT_EQ(Cell(devices, "A1"), "华东一厂  日报表 2026-06-10");
  EXPECT_EQ(Cell(devices, "A3"), "时段：2026-06-10 00:00 至 2026-06-11 00:00");
  EXPECT_EQ(Cell(devices, "A4"), "时区：CEST UTC+02:00");
  EXPECT_EQ(Cell(devices, "H8"), "可用率 (%)");
  EXPECT_EQ(Cell(devices, "E8"), "采集运行时间 (h:mm:ss)");
  EXPECT_NE(devices.find("ySplit=\"8\""), std::string::npos);
  EXPECT_EQ(Cell(devices, "A9"), "DEV001");
  EXPECT_EQ(Cell(devices, "B9"), "进线柜");
  EXPECT_DOUBLE_EQ(std::stod(Cell(devices, "D9")), 2.0);  // acquisition ran, hours
  EXPECT_DOUBLE_EQ(std::stod(Cell(devices, "E9")), 2.0 / 24.0);
  EXPECT_NEAR(std::stod(Cell(devices, "H9")), 100.0 * (2 * kHour - downtimeMs_) / (2 * kHour), 1e-9);
  EXPECT_DOUBLE_EQ(std::stod(Cell(devices, "I9")), 1.0);              // offline periods
  EXPECT_DOUBLE_EQ(std::stod(Cell(devices, "K9")), 120.0 / 86400.0);  // downtime, h:mm:ss
  EXPECT_DOUBLE_EQ(std::stod(Cell(devices, "M9")), 1.0);              // alarms
  EXPECT_EQ(Cell(devices, "N8"), "读取失败次数");
  EXPECT_DOUBLE_EQ(std::stod(Cell(devices, "N9")), 6.0);  // 08:30:00 to 08:32:30
  // The summary sheet's last row: the failures of every device.
  const std::string summary = Unzip(out, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(Cell(summary, "A1"), "华东一厂  日报表 2026-06-10");
  EXPECT_EQ(Cell(summary, "A18"), "读取失败次数");
  EXPECT_DOUBLE_EQ(std::stod(Cell(summary, "B18")), 6.0);
  // The limit events: channel 1 above 5 A from 09:00 for five minutes, its peak 6 A.
  const std::string events = Unzip(out, "xl/worksheets/sheet4.xml");
  EXPECT_EQ(Cell(events, "A9"), "DEV001");
  EXPECT_EQ(Cell(events, "C9"), "1");
  EXPECT_EQ(Cell(events, "E9"), "电流超上限");
  EXPECT_NEAR(std::stod(Cell(events, "H9")), 5.0 / 60.0, 1e-9);
  EXPECT_DOUBLE_EQ(std::stod(Cell(events, "I9")), 300.0 / 86400.0);
  EXPECT_DOUBLE_EQ(std::stod(Cell(events, "J9")), 6.0);
  EXPECT_DOUBLE_EQ(std::stod(Cell(events, "K9")), 5.0);
  EXPECT_EQ(Cell(events, "A10"), "(none)");
  // The channels sheet: channel 1's current: min 1, max 6 at 09:00, five minutes above 5 A.
  const std::string channels = Unzip(out, "xl/worksheets/sheet5.xml");
  EXPECT_EQ(Cell(channels, "C9"), "1");
  EXPECT_DOUBLE_EQ(std::stod(Cell(channels, "E9")), 1.0);
  EXPECT_DOUBLE_EQ(std::stod(Cell(channels, "H9")), 6.0);
  EXPECT_DOUBLE_EQ(std::stod(Cell(channels, "M9")), 5.0);
  EXPECT_NEAR(std::stod(Cell(channels, "N9")), 5.0 / 60.0, 1e-9);
  EXPECT_DOUBLE_EQ(std::stod(Cell(channels, "O9")), 300.0 / 86400.0);
  EXPECT_DOUBLE_EQ(std::stod(Cell(channels, "Q9")), 230.0);  // voltage min
  // The hourly sheet of channel 1's current: mean, min, max rows; 08:00 is column L (after the
  // three naming columns and hours 00 to 07).
  const std::string hourly = Unzip(out, "xl/worksheets/sheet6.xml");
  EXPECT_EQ(Cell(hourly, "D8"), "00:00");
  EXPECT_EQ(Cell(hourly, "L8"), "08:00");
  EXPECT_EQ(Cell(hourly, "C9"), "平均");
  EXPECT_DOUBLE_EQ(std::stod(Cell(hourly, "L9")), 1.0);
  EXPECT_DOUBLE_EQ(std::stod(Cell(hourly, "M11")), 6.0);  // 09:00 maximum
  EXPECT_EQ(Cell(hourly, "K9"), "(none)");                // 07:00: nothing read

  run = Cli({"report", db_, "--day", "2026-06-10", "--format", "xlsx", "-o", out, "--lang", "en"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(Unzip(out, "xl/workbook.xml").find("name=\"Summary\""), std::string::npos);
  const std::string english = Unzip(out, "xl/worksheets/sheet2.xml");
  EXPECT_EQ(Cell(english, "A1"), "Daily report 2026-06-10");
  EXPECT_EQ(Cell(english, "H8"), "Availability (%)");
  EXPECT_EQ(Cell(english, "G8"), "Online time (h:mm:ss)");
  EXPECT_EQ(Cell(english, "N8"), "Failed reads");
  EXPECT_EQ(Cell(english, "B9"), "进线柜");  // the station's own names stay
}

TEST_F(ReportCliTest, CsvJsonAndPdfCarryTheSameFigures) {
  const std::string json = dir_.File("month.json");
  ProcessResult run =
      Cli({"report", db_, "--month", "2026-06", "--device", "DEV001", "--format", "json", "-o", json});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto doc = nlohmann::json::parse(ReadFileBytes(json));
  EXPECT_EQ(doc["period"]["kind"], "month");
  EXPECT_EQ(doc["period"]["from"], "2026-06-01T00:00:00.000+02:00");
  const auto& device = doc["devices"][0];
  EXPECT_EQ(device["id"], "DEV001");
  EXPECT_DOUBLE_EQ(device["acquisitionSeconds"].get<double>(), 7200.0);
  EXPECT_DOUBLE_EQ(device["downtimeSeconds"].get<double>(), downtimeMs_ / 1000.0);
  EXPECT_EQ(device["offlinePeriods"].size(), 1u);
  EXPECT_EQ(device["offlinePeriods"][0]["message"], "应答超时");
  EXPECT_EQ(device["readFailures"], 6);
  EXPECT_DOUBLE_EQ(device["channels"][0]["current"]["max"].get<double>(), 6.0);
  EXPECT_EQ(device["channels"][0]["current"]["maxTime"], "2026-06-10T09:00:00.000+02:00");
  EXPECT_DOUBLE_EQ(device["channels"][0]["current"]["aboveHighSeconds"].get<double>(), 300.0);
  EXPECT_TRUE(device["channels"][0]["current"]["lowLimit"].is_null());
  EXPECT_FALSE(device["channels"][0]["current"].contains("hourly"));  // a month has no hourly table
  ASSERT_EQ(doc["limitEvents"].size(), 1u);
  EXPECT_EQ(doc["limitEvents"][0]["from"], "2026-06-10T09:00:00.000+02:00");
  EXPECT_DOUBLE_EQ(doc["limitEvents"][0]["seconds"].get<double>(), 300.0);
  EXPECT_DOUBLE_EQ(doc["limitEvents"][0]["peak"].get<double>(), 6.0);

  const std::string csv = dir_.File("range.csv");
  run = Cli({"report", db_, "--from", "2026-06-10T08:00", "--to", "2026-06-10T09:00", "--format", "csv", "-o",
             csv, "--lang", "en"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string text = ReadFileBytes(csv);
  // The byte order mark first: spreadsheet programs read the file as UTF-8.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFReport 2026-06-10 08:00 - 2026-06-10 09:00\n", 0), 0u)
      << text.substr(0, 200);
  EXPECT_NE(
      text.find("Device ID,Device name,Model,Acquisition time (h),Acquisition time (h:mm:ss),Online time "
                "(h),Online time (h:mm:ss),Availability (%)"),
      std::string::npos);
  EXPECT_NE(text.find("DEV001,进线柜,QX-4CV-R1,1.00,1:00:00,0.97,0:58:00,96.67,1,0.03,0:02:00,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(",Alarms,Failed reads\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed reads,6\n"), std::string::npos) << text;

  for (const char* language : {"zh_CN", "en"}) {
    const std::string pdf = dir_.File(std::string("day-") + language + ".pdf");
    run = Cli({"report", db_, "--day", "2026-06-10", "--format", "pdf", "-o", pdf, "--lang", language});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ProcessResult pages = RunProcess({"pdftotext", "-layout", pdf, "-"});
    ASSERT_EQ(pages.exitCode, 0) << pages.err;
    const bool chinese = std::string(language) == "zh_CN";
    for (const char* expected :
         chinese ? std::vector<const char*>{"日报表 2026-06-10", "设备可用率与离线", "DEV001", "进线柜",
                                            "应答超时", "读取失败次数", "第 1 页，共", "越限与报警记录",
                                            "电流超上限", "编制", "审核", "批准", "备注"}
                 : std::vector<const char*>{"Daily report 2026-06-10", "Device availability", "DEV001",
                                            "Response timed out", "Failed reads", "Page 1 of",
                                            "Limit exceedances and alarms", "Prepared by", "Approved by",
                                            "Remarks"}) {
      EXPECT_NE(pages.out.find(expected), std::string::npos) << language << ": " << expected << "\n"
                                                             << pages.out;
    }
    // Every font embedded: the "emb" column (fifth from the end) of each font line says yes.
    const ProcessResult fonts = RunProcess({"pdffonts", pdf});
    std::istringstream lines(fonts.out);
    int fontLines = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words),
                                 std::istream_iterator<std::string>()};
      if (++fontLines <= 2 || w.size() < 6) continue;
      EXPECT_EQ(w[w.size() - 5], "yes") << line;
    }
    EXPECT_GT(fontLines, 2) << fonts.out;
    // A small chart per channel: the device's four channels are four images.
    const ProcessResult images = RunProcess({"pdfimages", "-list", pdf});
    EXPECT_EQ(std::count(images.out.begin(), images.out.end(), '\n'), 2 + 4) << images.out;
  }
}

// Under a German locale (decimal comma), which the PDF's toolkit takes from the environment, every
// number of the PDF and CSV still has a decimal point.
TEST_F(ReportCliTest, NumbersDoNotFollowTheLocale) {
  const TempDir locales;
  const ProcessResult made =
      RunProcess({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.File("de_DE.UTF-8")}, {}, 60000);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::vector<std::string> german = {kZone, "LOCPATH=" + locales.File(""), "LC_ALL=de_DE.UTF-8"};
  const ProcessResult check = RunProcess({"printf", "%.2f", "12.345"}, german);
  ASSERT_EQ(check.out, "12,35") << "the locale is in force";
  for (const char* format : {"pdf", "csv"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_.File(std::string("de.") + format);
    const ProcessResult run =
        RunProcess({VELMORA_CLI_PATH, "report", db_, "--day", "2026-06-10", "--format", format, "-o", out},
                   german, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = std::string(format) == "pdf" ? RunProcess({"pdftotext", "-layout", out, "-"}).out
                                                          : ReadFileBytes(out);
    EXPECT_NE(text.find("230.0"), std::string::npos) << text;
    EXPECT_NE(text.find("6.00"), std::string::npos);  // channel 1 current maximum
    EXPECT_EQ(text.find("230,0"), std::string::npos);
  }
}

TEST_F(ReportCliTest, BadArgumentsAndUnreadableDatabases) {
  const std::string out = dir_.File("x.csv");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const std::string garbage =
      dir_.WriteFile("garbage.db", std::string("SQLite format 3\0", 16) + std::string(2000, 'x'));
  const TempDir elsewhere;
  const std::string config = elsewhere.WriteFile("Velmora.ini", "");
  // A copy of the database whose events index has a damaged page (read errors end the report).
  std::string damaged = ReadFileBytes(db_);
  const std::int64_t root =
      QueryInt64(db_, "SELECT rootpage FROM sqlite_schema WHERE name = 'events_by_time'");
  const std::int64_t page = QueryInt64(db_, "PRAGMA page_size");
  ASSERT_GT(root, 1);
  damaged.replace(static_cast<std::size_t>((root - 1) * page), static_cast<std::size_t>(page),
                  std::string(static_cast<std::size_t>(page), '\xFF'));
  const std::string damagedDb = dir_.WriteFile("damaged.db", damaged);
  // Files that are not reports this program wrote: never replaced.
  const std::string station = dir_.WriteFile("Velmora.ini", "[App]\nStation=A\n");
  const std::string otherDb = dir_.WriteFile("other.db", ReadFileBytes(db_));
  const std::string notes = dir_.WriteFile("notes.pdf", "my own notes");
  const std::vector<std::string> kept = {db_, station, otherDb, notes};
  std::vector<std::string> keptBytes;
  for (const std::string& file : kept) keptBytes.push_back(ReadFileBytes(file));
  const Case cases[] = {
      {{"report", db_, "--day", "2026-06-10", "--format", "xlsx", "-o", db_}, 2},
      {{"report", station, "--day", "2026-06-10", "--format", "csv", "-o", db_}, 2},
      {{"report", station, "--day", "2026-06-10", "--format", "csv", "-o", station}, 2},
      {{"report", db_, "--day", "2026-06-10", "--format", "csv", "-o", station}, 2},
      {{"report", db_, "--day", "2026-06-10", "--format", "json", "-o", otherDb}, 2},
      {{"report", db_, "--day", "2026-06-10", "--format", "pdf", "-o", notes}, 2},
      {{"report", damagedDb, "--day", "2026-06-10", "--format", "csv", "-o", out}, 1},
      {{"report", db_, "--format", "csv", "-o", out}, 2},  // no period
      {{"report", db_, "--day", "2026-06-10", "--month", "2026-06", "--format", "csv", "-o", out}, 2},
      {{"report", db_, "--day", "2026-06-31", "--format", "csv", "-o", out}, 2},
      {{"report", db_, "--month", "2026-6", "--format", "csv", "-o", out}, 2},
      {{"report", db_, "--from", "2026-06-10", "--format", "csv", "-o", out}, 2},
      {{"report", db_, "--from", "2026-06-11", "--to", "2026-06-10", "--format", "csv", "-o", out}, 2},
      {{"report", db_, "--day", "2026-06-10", "--format", "xls", "-o", out}, 2},
      {{"report", db_, "--day", "2026-06-10", "--format", "csv"}, 2},
      {{"report", db_, "--day", "2026-06-10", "--device", "NOPE", "--format", "csv", "-o", out}, 2},
      {{"report", dir_.File("missing.db"), "--day", "2026-06-10", "--format", "csv", "-o", out}, 2},
      {{"report", garbage, "--day", "2026-06-10", "--format", "csv", "-o", out}, 1},
      {{"report", config, "--day", "2026-06-10", "--format", "csv", "-o", out}, 1},  // no database beside it
      {{"report", db_, "--day", "2026-06-10", "--format", "xlsx", "-o", dir_.File("no/such/dir.xlsx")}, 1},
      {{"report", db_, "--day", "2026-06-10", "--format", "csv", "-o", dir_.File("no/such/dir.csv")}, 1},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const ProcessResult run = Cli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << line << "\n" << run.err;
    EXPECT_FALSE(run.err.empty()) << line;
    // A refused output or an unreadable database is named in the message.
    if (c.args[1] == damagedDb) {
      EXPECT_NE(run.err.find(damagedDb), std::string::npos) << run.err;
    }
    if (std::find(kept.begin(), kept.end(), c.args.back()) != kept.end()) {
      EXPECT_NE(run.err.find(c.args.back()), std::string::npos) << run.err;
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_TRUE(ReadFileBytes(kept[i]) == keptBytes[i]) << kept[i];
  // A report written before is replaced by the next.
  const std::string again = dir_.File("again.csv");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Cli({"report", db_, "--day", "2026-06-10", "--format", "csv", "-o", again}).exitCode, 0);
  }
  const ProcessResult help = Cli({"report", "--help", "--lang", "en"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: velmora-cli report CONFIG.ini|FILE.db"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status:\n  0  success\n  1  the database could not be read"), std::string::npos)
      << help.out;
  EXPECT_NE(Cli({"report", "--help"}).out.find("退出状态"), std::string::npos);
}

// The service: velmora-cli poll --record with [Report] Daily writes the day before's report (the
// station was not running at midnight, so it is due at once) in each format, the PDF too, and says
// so on standard error. check-config names a format the station does not write.
TEST(ReportPollTest, RecordingServiceWritesTheScheduledReport) {
  TempDir dir;
  StationSettings settings;
  settings.report.daily = true;
  settings.report.formats = "csv,pdf,json";
  DeviceConfig device = ReportDevice("DEV001", "A");
  device.TcpPort = 1;  // nothing listens: the device stays offline
  ASSERT_TRUE(SaveConfiguration(dir.File("Velmora.ini"), {device}, settings));
  const ProcessResult check = Cli({"check-config", dir.File("Velmora.ini")});
  EXPECT_NE(check.out.find("problem: [Report] Formats：未知格式 json"), std::string::npos) << check.out;
  ScopedTimeZone zone("Europe/Berlin");
  const std::int64_t before = report::PreviousDay(UtcNowMs() - report::kScheduleDelayMs).fromMs;
  const ProcessResult run = Cli({"poll", dir.File("Velmora.ini"), "--seconds", "3", "--record"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::int64_t after = report::PreviousDay(UtcNowMs() - report::kScheduleDelayMs).fromMs;
  for (const char* format : {"csv", "pdf"}) {
    bool found = false;
    for (std::int64_t day : {before, after}) {
      const std::string name = report::ScheduledReportName(report::DayContaining(day), format);
      found = found || !ReadFileBytes(dir.File("Reports/" + name)).empty();
      if (std::string(format) == "pdf" && found) {
        const ProcessResult text = RunProcess({"pdftotext", dir.File("Reports/" + name), "-"});
        EXPECT_NE(text.out.find("日报表"), std::string::npos) << text.out;
        break;
      }
    }
    EXPECT_TRUE(found) << format << "\n" << run.err;
  }
  EXPECT_NE(run.err.find("已生成报表："), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velmora::test
