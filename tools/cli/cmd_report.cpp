// velmora-cli report: the report of a day, a month or a time range from the history database of a
// station, as an Excel workbook, PDF, CSV or JSON file: the same figures as the window's reports.
// A read never creates or changes a database.

#include <CLI/CLI.hpp>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli_command.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "publish/broker_login.h"
#include "report/report_builder.h"
#include "report/report_csv.h"
#include "report/report_workbook.h"
#include "time_text.h"
#ifdef VELMORA_CLI_PDF
#include "report/report_pdf.h"
#endif

namespace velmora::cli {
namespace {

// Tells a database from a configuration by its first 16 bytes. It is true only when all 16 bytes
// can be read and they equal the SQLite file header, including its trailing NUL. A shorter or
// missing file counts as not a database, so Run reads it as a configuration.
bool IsReportDatabase(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  // The std::string built with an explicit length of 16 keeps the final NUL, which a plain literal
  // comparison would stop short of.
  return in.gcount() == sizeof header &&
         std::string(header, sizeof header) == std::string("SQLite format 3\0", 16);
}

// Whether the bytes at the start of an existing file are what this program writes in the format:
// a workbook is a zip archive, a PDF starts with its marker, JSON with an object; a CSV report is
// text (with or without the byte order mark) and not an INI file.
bool LooksLikeReport(const std::string& path, const std::string& format) {
  std::ifstream in(path, std::ios::binary);
  // Only the first 4096 bytes are examined, and the buffer is then cut to gcount, the number of
  // bytes actually read.
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // A file that yields no bytes (empty, or one the stream could not read) is accepted as a report
  // and may be overwritten.
  if (head.empty()) return true;
  // The database header is tested before any format check, so no --format value accepts a SQLite
  // file.
  if (head.rfind(std::string("SQLite format 3\0", 16), 0) == 0) return false;
  if (format == "xlsx") return head.rfind("PK\x03\x04", 0) == 0;
  if (format == "pdf") return head.rfind("%PDF-", 0) == 0;
  if (format == "json") return head.rfind("{", 0) == 0;
  // Only the csv case reaches this point. Any NUL byte marks binary content, which a CSV report
  // never contains.
  if (head.find('\0') != std::string::npos) return false;
  std::istringstream lines(head);
  // Trailing CR and spaces are stripped first, so a CRLF line such as "[History]\r" still ends in
  // ']'. Any line shaped like an INI section header then refuses the file.
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return false;
  }
  return true;
}

// True only when both paths exist and name the same file. The error_code overload makes a missing
// path or a failed check give false instead of throwing.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// A NaN figure is written as JSON null rather than as a number.
Json FigureJson(double value) { return std::isnan(value) ? Json() : JsonNumber(value); }

// Milliseconds become fractional seconds: 90500 ms gives 90.5.
Json SecondsJson(std::int64_t ms) { return JsonNumber(static_cast<double>(ms) / 1000.0); }

Json StatsJson(const report::ValueStats& s) {
  Json json = {{"min", FigureJson(s.min)},
               {"mean", FigureJson(s.mean)},
               {"max", FigureJson(s.max)},
               {"readings", s.count}};
  // With count 0 there is no reading behind the extremes, so both times are null.
  json["minTime"] = s.count > 0 ? Json(FormatIsoTime(s.minMs)) : Json();
  json["maxTime"] = s.count > 0 ? Json(FormatIsoTime(s.maxMs)) : Json();
  return json;
}

Json QuantityJson(const report::QuantityFigures& q, const std::vector<report::HourColumn>& hours) {
  Json json = StatsJson(q.stats);
  json["lowLimit"] = FigureJson(q.lowLimit);
  json["highLimit"] = FigureJson(q.highLimit);
  json["belowLowSeconds"] = SecondsJson(q.belowMs);
  json["aboveHighSeconds"] = SecondsJson(q.aboveMs);
  json["alarms"] = q.alarms;
  // The hourly array appears only when the report has hour columns, which per Help is the day
  // report. The loop stops at the shorter of q.hourly and hours, so neither vector is read past
  // its end.
  if (!hours.empty()) {
    Json hourly = Json::array();
    for (std::size_t h = 0; h < q.hourly.size() && h < hours.size(); ++h) {
      Json hour = StatsJson(q.hourly[h]);
      hour["hour"] = FormatIsoTime(hours[h].startMs);
      hourly.push_back(std::move(hour));
    }
    json["hourly"] = std::move(hourly);
  }
  return json;
}

// Keys in English whatever the language; texts (offline reasons) translated.
std::string ReportJson(const report::Report& r) {
  // This is indexed by the integer value of the period kind, so it depends on the enum order day,
  // month, range.
  const char* kinds[] = {"day", "month", "range"};
  Json json;
  json["station"] = r.station;
  json["title"] = r.title;
  json["period"] = {{"kind", kinds[static_cast<int>(r.period.kind)]},
                    {"label", r.period.label},
                    {"from", FormatIsoTime(r.period.fromMs)},
                    {"to", FormatIsoTime(r.period.toMs)}};
  json["timeZone"] = r.timeZone;
  json["created"] = FormatIsoTime(r.createdMs);
  Json devices = Json::array();
  // The device index d is kept because channels refer to their device by this index.
  for (std::size_t d = 0; d < r.devices.size(); ++d) {
    const report::DeviceFigures& device = r.devices[d];
    Json offline = Json::array();
    for (const report::OfflinePeriod& p : device.offline) {
      offline.push_back({{"from", FormatIsoTime(p.fromMs)},
                         {"to", FormatIsoTime(p.toMs)},
                         {"ongoing", p.ongoing},
                         {"seconds", SecondsJson(p.toMs - p.fromMs)},
                         {"message", TranslateMessage(p.message)}});
    }
    Json channels = Json::array();
    for (const report::ChannelFigures& c : r.channels) {
      // The report holds all channels in one flat list. Matching c.device against d gives each
      // device only its own channels.
      if (c.device != d) continue;
      // Channel numbers are zero-based in the report and one-based in JSON: index 0 is written as
      // "channel": 1.
      Json channel = {{"channel", c.channel + 1}, {"name", c.name}};
      // A line voltage of the three-phase model carries no current.
      if (c.hasCurrent) channel["current"] = QuantityJson(c.current, r.hours);
      if (device.hasVoltage) channel["voltage"] = QuantityJson(c.voltage, r.hours);
      channels.push_back(std::move(channel));
    }
    devices.push_back({{"id", device.id},
                       {"name", device.name},
                       {"model", device.modelName},
                       {"acquisitionSeconds", SecondsJson(device.runMs)},
                       {"onlineSeconds", SecondsJson(device.onlineMs)},
                       {"availability", FigureJson(device.availability)},
                       {"offlinePeriods", offline},
                       {"downtimeSeconds", SecondsJson(device.downtimeMs)},
                       {"readings", device.readings},
                       {"readFailures", device.failures ? Json(*device.failures) : Json()},
                       {"alarms", device.alarms},
                       {"channels", std::move(channels)}});
  }
  json["devices"] = std::move(devices);
  Json events = Json::array();
  for (const report::LimitEvent& e : r.limitEvents) {
    // The event's device index is turned into the device's id, and its channel is made one-based
    // as in the device list.
    events.push_back({{"device", r.devices[e.device].id},
                      {"channel", e.channel + 1},
                      {"quantity", e.voltage ? "voltage" : "current"},
                      {"side", e.high ? "high" : "low"},
                      {"from", FormatIsoTime(e.fromMs)},
                      {"to", FormatIsoTime(e.toMs)},
                      {"ongoing", e.ongoing},
                      {"seconds", SecondsJson(e.toMs - e.fromMs)},
                      {"peak", FigureJson(e.peak)},
                      {"limit", FigureJson(e.limit)}});
  }
  json["limitEvents"] = std::move(events);
  // The JSON is indented by two spaces. The replace handler substitutes invalid UTF-8 instead of
  // throwing, and a newline ends the file.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// This is the translation callback given to the workbook, PDF and CSV writers, so their texts come
// out in the output language.
std::string ReportText(const std::string& text) { return TranslateMessage(text); }

// Define binds each option to a field, Check rejects invalid combinations of those fields, and Run
// reads them to build and write the report.
class ReportCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "report CONFIG.ini|FILE.db (--day YYYY-MM-DD | --month YYYY-MM | --from T --to T) [--device ID "
           "...] "
           "--format xlsx|pdf|csv|json -o FILE [--title TEXT]";
  }

  std::string Help() const override {
    return TranslateMessage(
        "生成一个站点在一天、一个月或一段时间内的报表：每台设备的可用率、离线时段和停机时间，\n"
        "每个通道电流和电压的最小值（及其时间）、平均值、最大值，超出上下限的时间和报警次数；\n"
        "日报表另有每个通道每小时的平均值、最小值和最大值。时间按本地时间：一天从午夜到午夜。\n"
        "CONFIG.ini 指定站点（其 [History] Path，或同目录的 VelmoraHistory.db），FILE.db 即数据库本身；\n"
        "不写入数据库。T 为 ISO 8601（2026-12-15T08:00，无时区时为本地时间）或相对现在（-2h、-7d）。\n"
        "--device 可重复，缺省为该时段的所有设备。--format：xlsx（Excel 工作簿）、pdf、csv 或 json。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("成功")},
            {kExitFailed, TranslateMessage("数据库无法读取或文件无法写入")},
            {kExitBadArguments,
             TranslateMessage("参数错误，也包括未知设备、文件不存在、输出文件是数据库或配置等非报表文件")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("SOURCE", source_, TranslateMessage("CONFIG.ini 或 FILE.db"))->required();
    app.add_option("--day", day_, TranslateMessage("报表日期 YYYY-MM-DD（本地时间的一天）"))
        ->type_name("DAY");
    app.add_option("--month", month_, TranslateMessage("报表月份 YYYY-MM"))->type_name("MONTH");
    app.add_option("--from", from_, TranslateMessage("时段的开始 T"))->type_name("T");
    app.add_option("--to", to_, TranslateMessage("时段的结束 T"))->type_name("T");
    app.add_option("--device", devices_, TranslateMessage("只报告这台设备（可重复）"))->type_name("ID");
    app.add_option("--format", format_, TranslateMessage("格式：xlsx、pdf、csv 或 json"))
        ->required()
        ->check(CLI::IsMember({"xlsx", "pdf", "csv", "json"}))
        ->type_name("FORMAT");
    app.add_option("-o,--output", output_, TranslateMessage("输出文件"))->required()->type_name("FILE");
    app.add_option("--title", title_, TranslateMessage("每页和每个工作表上方的标题（工厂或公司），缺省为 [Report] Title"))
        ->type_name("TEXT");
  }

  bool Check(std::string& reason) override {
    // --from and --to together count as one choice, so --day with --from is refused. A lone --from
    // passes this count and is caught by the pairing test below.
    const int chosen =
        (day_.empty() ? 0 : 1) + (month_.empty() ? 0 : 1) + (from_.empty() && to_.empty() ? 0 : 1);
    if (chosen != 1) {
      reason = "give one period: --day, --month, or --from with --to";
      return false;
    }
    if (from_.empty() != to_.empty()) {
      reason = "--from and --to go together";
      return false;
    }
    // -o is required, but an empty value given explicitly still reaches here.
    if (output_.empty()) {
      reason = "-o needs a file name";
      return false;
    }
#ifndef VELMORA_CLI_PDF
    // Without the PDF writer compiled in, a pdf request fails before any file is opened.
    if (format_ == "pdf") {
      reason = "this build writes no PDF (built without Qt)";
      return false;
    }
#endif
    return true;
  }

  int Run() override {
    // One clock reading serves both the relative --from/--to times and the request, so both use
    // the same now.
    const std::int64_t now = UtcNowMs();
    report::ReportRequest request;
    request.nowMs = now;
    request.deviceIds = devices_;
    // The period is parsed before the source is touched, so a bad date exits with the
    // bad-arguments status without opening anything.
    if (!ChoosePeriod(now, request.period)) return kExitBadArguments;

    // A missing source is a bad argument, not a read failure.
    if (!std::ifstream(source_, std::ios::binary).good()) {
      std::cerr << "velmora-cli report: no such file: " << source_ << "\n";
      return kExitBadArguments;
    }
    std::string database = source_;
    StationSettings settings;
    // A source that is not a SQLite file is read as a configuration, and the database path is
    // derived from its history settings. Given a database directly, the settings stay default, so
    // the station and the title come from those defaults unless --title is set.
    if (!IsReportDatabase(source_)) {
      settings = ReadStationSettings(source_);
      database = ProgramHistoryDatabasePath(source_, settings.history);
    }
    request.station = EffectiveStation(settings.mqtt);
    request.title = title_.empty() ? settings.report.title : title_;

    // The output never replaces the database, the configuration or a file this program did not
    // write as a report.
    std::error_code error;
    // The output is compared with both the source and the resolved database, so neither the
    // configuration nor the database it names can be overwritten. If exists fails through the
    // error code, the output is treated as absent.
    if (std::filesystem::exists(output_, error)) {
      const bool source = SameFile(output_, source_) || SameFile(output_, database);
      if (source || !LooksLikeReport(output_, format_)) {
        std::cerr << "velmora-cli report: "
                  << TranslateMessage(source ? "输出文件是报表的来源，不能覆盖：" + output_
                                             : "输出文件已存在且不是本程序写的报表，不覆盖：" + output_)
                  << "\n";
        return kExitBadArguments;
      }
    }

    std::string message;
    {
      // The reader lives only in this block and is used just to open the database and confirm each
      // --device id before BuildReport takes the path.
      history::HistoryReader reader;
      if (!reader.Open(database, message)) return Fail(message);
      for (const std::string& id : devices_) {
        history::RecordedDevice device;
        // An unknown device id is a bad argument (status kExitBadArguments), as listed in
        // ExitStatuses, not a read failure.
        if (!reader.FindDevice(id, device, message)) {
          std::cerr << "velmora-cli report: " << TranslateMessage(message) << "\n";
          return kExitBadArguments;
        }
      }
    }
    report::Report report;
    // Failures while building or writing the report exit with kExitFailed.
    if (!report::BuildReport(database, request, report, message)) return Fail(message);
    if (!Write(report, message)) return Fail(message);
    return kExitOk;
  }

 private:
  static int Fail(const std::string& message) {
    std::cerr << "velmora-cli report: " << TranslateMessage(message) << "\n";
    return kExitFailed;
  }

  // Only one branch runs, matching the single period that Check allowed. For a range, both times
  // are resolved against the same now, and RangePeriod yields nothing when from is not before to.
  bool ChoosePeriod(std::int64_t now, report::ReportPeriod& period) const {
    std::optional<report::ReportPeriod> chosen;
    if (!day_.empty()) {
      chosen = report::ParseDay(day_);
      if (!chosen)
        std::cerr << "velmora-cli report: --day needs a date such as 2026-12-15, not '" << day_ << "'\n";
    } else if (!month_.empty()) {
      chosen = report::ParseMonth(month_);
      if (!chosen)
        std::cerr << "velmora-cli report: --month needs a month such as 2026-12, not '" << month_ << "'\n";
    } else {
      const auto from = ParseTimeArgument(from_, now);
      const auto to = ParseTimeArgument(to_, now);
      // If either time cannot be parsed, the function returns at once, since RangePeriod would
      // have nothing to compare.
      if (!from || !to) {
        std::cerr << "velmora-cli report: --from and --to need times such as 2026-12-15T08:00 or -2h\n";
        return false;
      }
      chosen = report::RangePeriod(*from, *to);
      if (!chosen) std::cerr << "velmora-cli report: --from must come before --to\n";
    }
    if (!chosen) return false;
    period = *chosen;
    return true;
  }

  bool Write(const report::Report& report, std::string& message) const {
    // The workbook and PDF writers create the file themselves. CSV and JSON are built whole in
    // memory and then written in one piece.
    if (format_ == "xlsx") return report::WriteReportWorkbook(report, output_, ReportText, message);
#ifdef VELMORA_CLI_PDF
    if (format_ == "pdf") return report::WriteReportPdf(report, output_, ReportText, message);
#endif
    const std::string text = format_ == "json" ? ReportJson(report) : report::ReportCsv(report, ReportText);
    // Binary mode writes the newlines exactly as built, and trunc replaces an earlier report.
    std::ofstream out(output_, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the stream test makes a failure to write the last buffered bytes count as an
    // error.
    out.close();
    if (!out) {
      message = "无法写入报表文件：" + output_;
      return false;
    }
    return true;
  }

  std::string source_;
  std::string day_;
  std::string month_;
  std::string from_;
  std::string to_;
  std::vector<std::string> devices_;
  std::string format_;
  std::string output_;
  std::string title_;
};

const CommandRegistration cmdReportRegistration(RegisterCommand<ReportCommand>("report"));

}  // namespace
}  // namespace velmora::cli
