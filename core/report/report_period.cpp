/*
 * Turns calendar dates and instants into report periods in the process's local time zone, and
 * formats local times, hour columns and zone names for them. Every conversion from UTC
 * milliseconds goes through LocalTm or UtcOffset, both built on LocalTimeWithOffset after Seconds
 * floors the value to whole seconds. Dates go the other way through LocalMidnight and std::mktime.
 * DayPeriod and MonthPeriod end a period at the next local midnight, so its length follows summer
 * time, and the parsers and the Containing and Previous functions are all built on those two.
 */
#include "report/report_period.h"

#include <cstdio>
#include <ctime>

#include "platform/local_time.h"

namespace velmora::report {

namespace {

constexpr std::int64_t kHourMs = 3600000;

// Floors to whole seconds rather than truncating toward zero: -1 ms gives -1 s, not 0, so instants
// just before 1970 fall into the right second.
std::time_t Seconds(std::int64_t timeMs) {
  std::int64_t seconds = timeMs / 1000;
  if (timeMs % 1000 < 0) --seconds;
  return static_cast<std::time_t>(seconds);
}

// Only the broken-down local time is returned; the offset that LocalTimeWithOffset also reports is
// dropped here and read by UtcOffset instead.
std::tm LocalTm(std::int64_t timeMs) {
  std::tm tm{};
  long offset = 0;
  LocalTimeWithOffset(Seconds(timeMs), tm, offset);
  return tm;
}

// The offset from UTC in seconds (east positive) in force at the moment.
long UtcOffset(std::int64_t timeMs) {
  std::tm tm{};
  long offset = 0;
  LocalTimeWithOffset(Seconds(timeMs), tm, offset);
  return offset;
}

// The date is checked before mktime, which would otherwise quietly normalise it: 2026-02-30 is
// rejected here instead of becoming 2026-03-02. February has 29 days in leap years (2024 yes, 2100
// no).
bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// The sign is taken before the magnitude: 19800 s gives "+05:30", -12600 s gives "-03:30", and 0
// gives "+00:00".
std::string OffsetText(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  if (seconds < 0) seconds = -seconds;
  return std::string(1, sign) + TwoDigits(static_cast<int>(seconds / 3600)) + ":" +
         TwoDigits(static_cast<int>(seconds / 60 % 60));
}

// Digits of a fixed width at text[pos]; -1 when they are not all digits.
int Digits(std::string_view text, std::size_t pos, std::size_t width) {
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> LocalMidnight(int year, int month, int day) {
  if (!ValidDate(year, month, day)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // With tm_isdst -1, mktime decides whether summer time is in force at that midnight; a fixed 0
  // or 1 would shift the result by an hour on one side of a change.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000;
}

std::optional<ReportPeriod> DayPeriod(int year, int month, int day) {
  const auto from = LocalMidnight(year, month, day);
  if (!from) return std::nullopt;
  // The next day by the calendar, not by adding 24 hours.
  std::tm next{};
  next.tm_year = year - 1900;
  next.tm_mon = month - 1;
  // Day + 1 may run past the month (31 becomes 32); mktime normalises the fields, so 2026-12-31
  // gives 2027-01-01, and those normalised fields then feed LocalMidnight.
  next.tm_mday = day + 1;
  next.tm_isdst = -1;
  std::mktime(&next);
  const auto to = LocalMidnight(next.tm_year + 1900, next.tm_mon + 1, next.tm_mday);
  if (!to) return std::nullopt;
  return ReportPeriod{PeriodKind::Day, *from, *to,
                      std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day)};
}

std::optional<ReportPeriod> MonthPeriod(int year, int month) {
  const auto from = LocalMidnight(year, month, 1);
  if (!from) return std::nullopt;
  // December rolls over to January 1st of the next year, so a month's length in milliseconds
  // varies with its days and with any summer-time change inside it.
  const auto to = month == 12 ? LocalMidnight(year + 1, 1, 1) : LocalMidnight(year, month + 1, 1);
  if (!to) return std::nullopt;
  return ReportPeriod{PeriodKind::Month, *from, *to, std::to_string(year) + "-" + TwoDigits(month)};
}

std::optional<ReportPeriod> RangePeriod(std::int64_t fromMs, std::int64_t toMs) {
  if (fromMs >= toMs) return std::nullopt;
  // The label has minute precision, so two ranges that differ only in seconds get the same label.
  return ReportPeriod{PeriodKind::Range, fromMs, toMs,
                      FormatLocalTime(fromMs) + " - " + FormatLocalTime(toMs)};
}

std::optional<ReportPeriod> ParseDay(std::string_view text) {
  // Only the exact shape is accepted: "2026-3-9" or a trailing space fails on length, and Digits
  // rejects signs and letters. Range checks are left to DayPeriod.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return std::nullopt;
  return DayPeriod(year, month, day);
}

std::optional<ReportPeriod> ParseMonth(std::string_view text) {
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  if (year < 0 || month < 0) return std::nullopt;
  return MonthPeriod(year, month);
}

ReportPeriod DayContaining(std::int64_t timeMs) {
  const std::tm tm = LocalTm(timeMs);
  return *DayPeriod(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

ReportPeriod MonthContaining(std::int64_t timeMs) {
  const std::tm tm = LocalTm(timeMs);
  return *MonthPeriod(tm.tm_year + 1900, tm.tm_mon + 1);
}

// The day before is found by stepping one millisecond back from the start of the current day, so a
// 23- or 25-hour day cannot throw it off: nowMs at 2026-06-10 00:01 gives the period "2026-06-09".
ReportPeriod PreviousDay(std::int64_t nowMs) { return DayContaining(DayContaining(nowMs).fromMs - 1); }

// The same step back for months: from 2026-03-15, the instant before 2026-03-01 00:00 lies in
// February, which gives "2026-02".
ReportPeriod PreviousMonth(std::int64_t nowMs) { return MonthContaining(MonthContaining(nowMs).fromMs - 1); }

std::vector<HourColumn> HourColumns(const ReportPeriod& period) {
  std::vector<HourColumn> hours;
  // Columns advance by elapsed hours, not by clock hours, so a 25-hour day yields 25 columns and a
  // 23-hour day 23. A last partial hour is cut at toMs.
  for (std::int64_t start = period.fromMs; start < period.toMs; start += kHourMs) {
    const std::tm tm = LocalTm(start);
    HourColumn column;
    column.startMs = start;
    column.endMs = start + kHourMs < period.toMs ? start + kHourMs : period.toMs;
    column.label = TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min);
    hours.push_back(std::move(column));
  }
  // An hour that the day has twice (summer time ends) names its offset, both times.
  for (std::size_t i = 0; i < hours.size(); ++i) {
    for (std::size_t j = i + 1; j < hours.size(); ++j) {
      // Only the first five characters are compared, so a label that already got its offset still
      // matches later columns. The size check adds the offset only once: a day on which 02:00
      // repeats gets "02:00 +02:00" and "02:00 +01:00".
      if (hours[j].label.substr(0, 5) != hours[i].label.substr(0, 5)) continue;
      for (HourColumn* column : {&hours[i], &hours[j]}) {
        if (column->label.size() == 5) column->label += " " + OffsetText(UtcOffset(column->startMs));
      }
    }
  }
  return hours;
}

std::string FormatLocalTime(std::int64_t timeMs, bool withSeconds) {
  const std::tm tm = LocalTm(timeMs);
  char text[40];
  if (withSeconds) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
  }
  return text;
}

std::string TimeZoneText(const ReportPeriod& period) {
  const auto zone = [](std::int64_t timeMs) {
    const std::tm tm = LocalTm(timeMs);
    char name[64] = "";
    // strftime returns the number of characters written, so an empty or unavailable zone name
    // leaves only the "UTC±HH:MM" part.
    std::string text(name, std::strftime(name, sizeof name, "%Z", &tm));
    if (!text.empty()) text += " ";
    return text + "UTC" + OffsetText(UtcOffset(timeMs));
  };
  const std::string first = zone(period.fromMs);
  // toMs - 1 is the period's last millisecond, because toMs is exclusive; toMs itself may already
  // lie past an offset change at the next midnight.
  const std::string last = zone(period.toMs - 1);
  return first == last ? first : first + " / " + last;
}

}  // namespace velmora::report
