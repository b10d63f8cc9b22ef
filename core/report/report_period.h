#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::report {

// The periods of reports follow the station's local time (the process's time zone): a day runs
// from local midnight to the next local midnight, so a day on which summer time begins has 23
// hours and one on which it ends 25; a month from the local midnight of its 1st to that of the
// next month's 1st. Times are UTC milliseconds since 1970-01-01.

enum class PeriodKind { Day, Month, Range };

struct ReportPeriod {
  PeriodKind kind = PeriodKind::Range;
  std::int64_t fromMs = 0;  // inclusive
  std::int64_t toMs = 0;    // exclusive
  std::string label;        // "2026-03-29", "2026-03", "2026-03-29 08:00 - 2026-03-30 08:00"

  friend bool operator==(const ReportPeriod&, const ReportPeriod&) = default;
};

// One column of a day's hourly table: an hour of local time.
struct HourColumn {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::string label;  // "02:00"; an hour that a 25-hour day has twice carries its UTC offset: "02:00 +01:00"

  friend bool operator==(const HourColumn&, const HourColumn&) = default;
};

// The local midnight that starts the day; nullopt for a date that does not exist.
std::optional<std::int64_t> LocalMidnight(int year, int month, int day);

std::optional<ReportPeriod> DayPeriod(int year, int month, int day);
std::optional<ReportPeriod> MonthPeriod(int year, int month);
// A custom range; nullopt unless fromMs < toMs.
std::optional<ReportPeriod> RangePeriod(std::int64_t fromMs, std::int64_t toMs);

// "YYYY-MM-DD" and "YYYY-MM"; nullopt for anything else.
std::optional<ReportPeriod> ParseDay(std::string_view text);
std::optional<ReportPeriod> ParseMonth(std::string_view text);

// The local day and month before the one that contains nowMs (what a scheduled report covers).
ReportPeriod PreviousDay(std::int64_t nowMs);
ReportPeriod PreviousMonth(std::int64_t nowMs);
// The local day and month that contain timeMs.
ReportPeriod DayContaining(std::int64_t timeMs);
ReportPeriod MonthContaining(std::int64_t timeMs);

// The hours of a period, one column per hour of elapsed time from its start.
std::vector<HourColumn> HourColumns(const ReportPeriod& period);

// Local time as text: "2026-03-29 02:00" (withSeconds: "2026-03-29 02:00:00").
std::string FormatLocalTime(std::int64_t timeMs, bool withSeconds = false);

// The time zone of a period: "CET UTC+01:00", or "CET UTC+01:00 / CEST UTC+02:00" when the
// offset changes within it.
std::string TimeZoneText(const ReportPeriod& period);

}  // namespace velmora::report
