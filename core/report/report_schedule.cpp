/*
 * Finds the scheduled report files that are missing from the report folder and writes them, one
 * period and format at a time. DueReports takes the previous day and month from the current time
 * minus the schedule delay, and keeps each period-and-format pair whose file does not exist.
 * RunDue runs that check, takes a lock file in the folder, and checks again. It then builds each
 * period's Report once through BuildReport and passes it to the writer of each format. Failures
 * are remembered per path in failedUntil_ and tried again after kRetryMs. Each file written
 * triggers Prune, which deletes the oldest files of that kind and format beyond Keep.
 */
#include "report/report_schedule.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file_lock.h"
#include "report/report_builder.h"
#include "report/report_csv.h"
#include "report/report_workbook.h"

namespace velmora::report {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRetryMs = 10 * 60 * 1000;

// Strips spaces and tabs only; a blank piece becomes empty, and the format parsers then pass over
// it.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Any period that is not a Month is named "day". The name is part of the file names and of the
// prefix that Prune matches, so changing it means earlier files are no longer pruned.
std::string KindName(const ReportPeriod& period) {
  return period.kind == PeriodKind::Month ? "month" : "day";
}

// The lock file of a report folder, held while scheduled reports are written into it.
constexpr const char* kScheduleLockName = ".velmora-reports.lock";

// Writes to path + ".part" and renames it to path only after the stream reports no error.
// DueReports checks for the final name only, so a half-written file is never taken as done.
bool WriteCsvFile(const Report& report, const std::string& path, const TextFunction& text,
                  std::string& message) {
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << ReportCsv(report, text);
    // The stream is closed before it is checked, so a failure while flushing the last buffered
    // text also counts as a failed write.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      message = "无法写入报表文件：" + path;
      return false;
    }
  }
  std::error_code error;
  fs::rename(partial, path, error);
  if (error) {
    message = "无法写入报表文件：" + path;
    return false;
  }
  return true;
}

}  // namespace

// A relative folder is resolved against the database's folder, not the working directory:
// /data/history.db with Folder "out" gives /data/out. An absolute Folder is used as given.
std::string ScheduledReportFolder(const std::string& databasePath, const ReportSettings& settings) {
  const fs::path databaseFolder = fs::path(databasePath).parent_path();
  if (settings.folder.empty()) return (databaseFolder / "Reports").string();
  const fs::path folder(settings.folder);
  return folder.is_absolute() ? folder.string() : (databaseFolder / folder).string();
}

std::vector<std::string> ScheduledReportFormats(const ReportSettings& settings) {
  std::vector<std::string> formats;
  std::size_t start = 0;
  // Using start <= size lets the loop visit the piece after a trailing comma, and run once on an
  // empty setting. find returns npos after the last comma, which min clamps to the size. "XLSX,
  // csv,xlsx" gives xlsx and csv.
  while (start <= settings.formats.size()) {
    const std::size_t comma = std::min(settings.formats.find(',', start), settings.formats.size());
    std::string format = Trim(settings.formats.substr(start, comma - start));
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if ((format == "xlsx" || format == "pdf" || format == "csv") &&
        std::find(formats.begin(), formats.end(), format) == formats.end()) {
      formats.push_back(format);
    }
    start = comma + 1;
  }
  return formats;
}

// Splits and lowercases the setting exactly as ScheduledReportFormats does, so "PDF" counts as
// pdf. Empty pieces, as in "xlsx,,csv", produce no problem.
std::vector<std::string> ScheduledReportFormatProblems(const ReportSettings& settings, bool withPdf) {
  std::vector<std::string> problems;
  std::size_t start = 0;
  while (start <= settings.formats.size()) {
    const std::size_t comma = std::min(settings.formats.find(',', start), settings.formats.size());
    std::string format = Trim(settings.formats.substr(start, comma - start));
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (format == "pdf" && !withPdf) {
      problems.push_back("[Report] Formats：本程序未带 PDF 功能，不生成 pdf");
    } else if (!format.empty() && format != "xlsx" && format != "pdf" && format != "csv") {
      problems.push_back("[Report] Formats：未知格式 " + format + "（可用 xlsx、pdf、csv）");
    }
    start = comma + 1;
  }
  return problems;
}

// The period label sorts like a date ("2026-06-10", "2026-06"), and Prune relies on this when it
// sorts file names to find the oldest.
std::string ScheduledReportName(const ReportPeriod& period, const std::string& format) {
  return "velmora-" + KindName(period) + "-" + period.label + "." + format;
}

std::vector<DueReport> DueReports(const std::string& folder, const ReportSettings& settings,
                                  std::int64_t nowMs) {
  std::vector<ReportPeriod> periods;
  if (settings.daily) {
    // The delay is subtracted before choosing the day. At 2026-06-10 00:01 the shifted time is
    // 06-09 23:59, so the due day is still 06-08, and 06-09 only becomes due at 00:02.
    const ReportPeriod day = PreviousDay(nowMs - kScheduleDelayMs);
    periods.push_back(day);
  }
  if (settings.monthly) periods.push_back(PreviousMonth(nowMs - kScheduleDelayMs));
  std::vector<DueReport> due;
  for (const ReportPeriod& period : periods) {
    for (const std::string& format : ScheduledReportFormats(settings)) {
      const std::string path = (fs::path(folder) / ScheduledReportName(period, format)).string();
      std::error_code error;
      // exists with an error_code returns false on an error, so a path that cannot be checked
      // counts as missing.
      if (!fs::exists(path, error)) due.push_back(DueReport{period, format, path});
    }
  }
  return due;
}

ReportScheduler::ReportScheduler(std::string databasePath, std::string station, ReportSettings settings,
                                 TextFunction text, std::map<std::string, ReportFileWriter> writers)
    : databasePath_(std::move(databasePath)),
      station_(std::move(station)),
      settings_(std::move(settings)),
      writers_(std::move(writers)) {
  // emplace leaves an existing entry in place, so an xlsx or csv writer passed in writers is used
  // instead of these built-in ones. Each lambda keeps its own copy of text.
  writers_.emplace("xlsx", [text](const Report& report, const std::string& path, std::string& message) {
    return WriteReportWorkbook(report, path, text, message);
  });
  writers_.emplace("csv", [text](const Report& report, const std::string& path, std::string& message) {
    return WriteCsvFile(report, path, text, message);
  });
}

std::vector<std::string> ReportScheduler::RunDue(std::int64_t nowMs,
                                                 const std::function<void(const std::string&)>& log) {
  std::vector<std::string> written;
  if (!Enabled()) return written;
  const std::string folder = ScheduledReportFolder(databasePath_, settings_);
  const auto missing = DueReports(folder, settings_, nowMs);
  // Returns before touching the disk when nothing due has a writer (for example only pdf with no
  // pdf writer), so neither the folder nor the lock file is created in that case.
  if (std::none_of(missing.begin(), missing.end(),
                   [&](const DueReport& due) { return writers_.count(due.format); })) {
    return written;
  }
  // One writer at a time in a folder (the window and the service may share it): the other skips
  // this round and finds the files written at its next check. The lock ends with its process.
  std::error_code error;
  // The lock file lives inside the folder, so the folder has to exist before the file is opened.
  fs::create_directories(folder, error);
  LockFile claim;
  // Open and TryLock each report success as 0; any other result ends this round with nothing
  // written.
  if (claim.Open((fs::path(folder) / kScheduleLockName).string()) != 0 || claim.TryLock() != 0)
    return written;
  std::map<std::string, Report> built;  // by period label: one computation for every format
  // Read again under the claim: what the other writer finished is no longer due.
  for (const DueReport& due : DueReports(folder, settings_, nowMs)) {
    const auto writer = writers_.find(due.format);
    if (writer == writers_.end()) continue;
    const auto failed = failedUntil_.find(due.path);
    // A path that failed within the last kRetryMs is skipped until its retry time, so a failing
    // build or write is not repeated on every call.
    if (failed != failedUntil_.end() && nowMs < failed->second) continue;
    std::string message;
    // The report is built once per period label and shared by all its formats. A failed build is
    // not stored, so the next format of the same period tries the build again.
    auto report = built.find(due.period.label);
    if (report == built.end()) {
      ReportRequest request;
      request.period = due.period;
      request.station = station_;
      request.title = settings_.title;
      request.nowMs = nowMs;
      Report result;
      if (!BuildReport(databasePath_, request, result, message)) {
        failedUntil_[due.path] = nowMs + kRetryMs;
        log("无法生成报表 " + due.path + "：" + message);
        continue;
      }
      report = built.emplace(due.period.label, std::move(result)).first;
    }
    if (!writer->second(report->second, due.path, message)) {
      failedUntil_[due.path] = nowMs + kRetryMs;
      log("无法生成报表 " + due.path + "：" + message);
      continue;
    }
    // Success clears any retry delay left by an earlier failure of this path.
    failedUntil_.erase(due.path);
    log("已生成报表：" + due.path);
    written.push_back(due.path);
    // Pruning after each file keeps the folder within Keep even when several periods are written
    // in one call.
    Prune(due);
  }
  return written;
}

void ReportScheduler::Prune(const DueReport& written) const {
  // Keep of zero or less keeps every file.
  if (settings_.keep <= 0) return;
  const std::string prefix = "velmora-" + KindName(written.period) + "-";
  const std::string suffix = "." + written.format;
  std::vector<fs::path> files;
  std::error_code error;
  // Lists the written file's folder and collects names with the same kind prefix and format
  // suffix. A name must be longer than both together, so the bare prefix plus suffix does not
  // match. A folder that cannot be listed gives no files.
  for (const auto& entry : fs::directory_iterator(fs::path(written.path).parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(entry.path());
    }
  }
  // The names sort by date.
  std::sort(files.begin(), files.end());
  const auto keep = static_cast<std::size_t>(settings_.keep);
  // Removes files from the front of the sorted list until Keep remain: with keep 30 and 32 files,
  // i runs over 0 and 1. The form i + keep < size avoids unsigned underflow when there are fewer
  // files than keep.
  for (std::size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i], error);
}

}  // namespace velmora::report
