#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/station_settings.h"
#include "report/report_data.h"
#include "report/report_tables.h"

namespace velmora::report {

// Scheduled reports ([Report] in Velmora.ini): shortly after local midnight the previous day's
// report, and on the 1st the previous month's, in each chosen format, into the report folder. A
// report is due while its file is missing, so a station that was off at midnight writes it when it
// runs next (the previous day and month only), and two writers (the window and the service) never
// write one twice. Files are written under a temporary name and renamed.

// How long after midnight a day's report waits, so that the day's last minutes are recorded.
inline constexpr std::int64_t kScheduleDelayMs = 2 * 60 * 1000;

// The folder: [Report] Folder (a relative one from the database's folder), or "Reports" beside the
// history database.
std::string ScheduledReportFolder(const std::string& databasePath, const ReportSettings& settings);

// The formats of [Report] Formats that are known (xlsx, pdf, csv), each once, in the order given.
std::vector<std::string> ScheduledReportFormats(const ReportSettings& settings);

// What is wrong with [Report] Formats, as Chinese sentences: each value that names no format, and
// pdf where the program was built without the PDF pages (withPdf false).
std::vector<std::string> ScheduledReportFormatProblems(const ReportSettings& settings, bool withPdf);

// "velmora-day-2026-06-10.xlsx", "velmora-month-2026-06.pdf".
std::string ScheduledReportName(const ReportPeriod& period, const std::string& format);

struct DueReport {
  ReportPeriod period;
  std::string format;
  std::string path;

  friend bool operator==(const DueReport&, const DueReport&) = default;
};

// The reports due at nowMs whose files are not in the folder.
std::vector<DueReport> DueReports(const std::string& folder, const ReportSettings& settings,
                                  std::int64_t nowMs);

// Writes one report file; false with a Chinese message.
using ReportFileWriter = std::function<bool(const Report&, const std::string& path, std::string& message)>;

class ReportScheduler {
 public:
  // text: the language of the workbook and CSV files. writers: the writer of each format beyond
  // xlsx and csv (the PDF is drawn by Qt, outside the core); a format without a writer is skipped.
  ReportScheduler(std::string databasePath, std::string station, ReportSettings settings,
                  TextFunction text = KeepText, std::map<std::string, ReportFileWriter> writers = {});

  bool Enabled() const { return settings_.daily || settings_.monthly; }

  // Writes the reports due at nowMs and keeps at most Keep files of each kind and format. Every
  // file written, and every failure (tried again ten minutes later), gives a Chinese log line.
  // Returns the files written.
  std::vector<std::string> RunDue(std::int64_t nowMs, const std::function<void(const std::string&)>& log);

 private:
  void Prune(const DueReport& written) const;

  std::string databasePath_;
  std::string station_;
  ReportSettings settings_;
  std::map<std::string, ReportFileWriter> writers_;
  std::map<std::string, std::int64_t> failedUntil_;  // by path
};

}  // namespace velmora::report
