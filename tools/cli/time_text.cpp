/*
 * Parses the command line's time and duration arguments into UTC milliseconds and formats such
 * times back as local ISO 8601 text. ParseTimeArgument accepts "now", a minus sign before a
 * ParseDuration span, or a date with optional time, fraction and offset. An explicit offset is
 * applied by day arithmetic through DaysFromCivil, and a missing one goes through the C library's
 * local time. AppendIsoTime keeps the minute's text per thread, so times within one minute skip
 * the local-time conversion.
 */
#include "time_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/local_time.h"

namespace velmora::cli {

namespace {

// Reads exactly digits characters as a number and consumes them only on success; "1a" read as two
// digits fails because from_chars stops before the end.
bool ReadNumber(std::string_view& text, std::size_t digits, int& value) {
  if (text.size() < digits) return false;
  const auto result = std::from_chars(text.data(), text.data() + digits, value);
  if (result.ec != std::errc() || result.ptr != text.data() + digits) return false;
  text.remove_prefix(digits);
  return true;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// Milliseconds per unit letter; any other final letter makes the duration invalid.
std::optional<std::int64_t> UnitMs(char unit) {
  switch (unit) {
    case 's':
      return 1000;
    case 'm':
      return 60000;
    case 'h':
      return 3600000;
    case 'd':
      return 86400000;
    default:
      return std::nullopt;
  }
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Years are counted from March so that February 29 falls last; 1970-01-01 gives era 4, yoe 369,
  // doy 306, doe 135080, and 4×146097+135080−719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const auto unit = UnitMs(text.back());
  if (!unit) return std::nullopt;
  std::int64_t count = 0;
  // The count is every character but the unit, so "15m" gives 15 × 60000 = 900000; the cap keeps
  // any span within 36500 days, so the product cannot overflow.
  const auto result = std::from_chars(text.data(), text.data() + text.size() - 1, count);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() - 1 || count <= 0 ||
      count > 36500LL * 86400000LL / *unit) {
    return std::nullopt;
  }
  return count * *unit;
}

std::optional<std::int64_t> ParseTimeArgument(std::string_view text, std::int64_t nowMs) {
  if (text == "now") return nowMs;
  if (!text.empty() && text.front() == '-') {
    const auto span = ParseDuration(text.substr(1));
    if (!span) return std::nullopt;
    return nowMs - *span;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!ReadNumber(text, 4, year) || !Take(text, '-') || !ReadNumber(text, 2, month) || !Take(text, '-') ||
      !ReadNumber(text, 2, day)) {
    return std::nullopt;
  }
  if (!text.empty() && (text.front() == 'T' || text.front() == ' ')) {
    text.remove_prefix(1);
    if (!ReadNumber(text, 2, hour) || !Take(text, ':') || !ReadNumber(text, 2, minute)) return std::nullopt;
    if (Take(text, ':')) {
      if (!ReadNumber(text, 2, second)) return std::nullopt;
      if (Take(text, '.')) {
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0 || digits > 9) return std::nullopt;
        int fraction = 0;
        // The digits were checked above, so this read succeeds; the fraction is then scaled to
        // exactly three digits: ".5" becomes 500 and ".123456" becomes 123.
        ReadNumber(text, digits, fraction);
        for (std::size_t d = digits; d < 3; ++d) fraction *= 10;
        for (std::size_t d = 3; d < digits; ++d) fraction /= 10;
        millis = fraction;
      }
    }
  }
  // Only field ranges are checked here; whether the day exists in its month is checked below, and
  // a second of 60 is let through.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::optional<int> offsetMinutes;
  if (Take(text, 'Z')) {
    offsetMinutes = 0;
  } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int oh = 0, om = 0;
    if (!ReadNumber(text, 2, oh)) return std::nullopt;
    // The colon is optional and the minutes may be absent, so "+08", "+0800" and "+08:00" all
    // parse.
    Take(text, ':');
    if (!text.empty() && !ReadNumber(text, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  }
  if (!text.empty()) return std::nullopt;

  // The date must exist (no 31 February).
  const std::int64_t days = DaysFromCivil(year, month, day);
  const int nextMonth = month == 12 ? 1 : month + 1;
  const int nextYear = month == 12 ? year + 1 : year;
  // 2026-02-31 counts as March 3, which is not before March 1, so it is refused.
  if (days >= DaysFromCivil(nextYear, nextMonth, 1)) return std::nullopt;

  if (offsetMinutes) {
    // UTC is the given time minus the offset: 08:00+08:00 gives 00:00 of the same day.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - *offsetMinutes * 60LL;
    return seconds * 1000 + millis;
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // mktime returns -1 both on failure and for the valid instant one second before the epoch, so -1
  // is accepted only on 1969-12-31.
  if (seconds == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

void AppendIsoTime(std::string& out, std::int64_t timeMs) {
  std::int64_t seconds = timeMs / 1000;
  int millis = static_cast<int>(timeMs % 1000);
  // Division truncates toward zero, so negative times are moved down to floor values: -1 ms
  // becomes second -1 with 999 ms, and then minute -1 at second 59.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::int64_t minute = seconds / 60;
  int second = static_cast<int>(seconds % 60);
  if (second < 0) {
    second += 60;
    --minute;
  }
  // "YYYY-MM-DDTHH:MM:" and "+HH:MM" of the minute last converted. Offsets change only at whole
  // minutes, so the seconds and milliseconds are all that differ within one.
  thread_local std::int64_t cachedMinute = std::numeric_limits<std::int64_t>::min();
  thread_local std::string head;
  thread_local std::string offsetText;
  if (minute != cachedMinute) {
    const std::time_t t = static_cast<std::time_t>(minute * 60);
    std::tm local{};
    long offset = 0;
    LocalTimeWithOffset(t, local, offset);
    const long offsetAbs = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    head = buffer;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(offsetAbs / 3600 % 100),
                  static_cast<int>(offsetAbs % 3600 / 60));
    offsetText = buffer;
    cachedMinute = minute;
  }
  out += head;
  const char digits[] = {static_cast<char>('0' + second / 10), static_cast<char>('0' + second % 10), '.',
                         static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                         static_cast<char>('0' + millis % 10)};
  out.append(digits, sizeof digits);
  out += offsetText;
}

std::string FormatIsoTime(std::int64_t timeMs) {
  std::string text;
  AppendIsoTime(text, timeMs);
  return text;
}

}  // namespace velmora::cli
