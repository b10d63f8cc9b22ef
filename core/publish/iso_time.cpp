/*
 * Formats and parses UTC timestamps with millisecond precision through day-count conversions of
 * the proleptic Gregorian calendar. Formatting splits the milliseconds into a day number and a
 * time of day, then turns the day number into a civil date. Parsing reads fixed-width fields,
 * checks the date against the month's length, and converts back. Both directions use the same pair
 * of day conversions, so a formatted time parses back to the same value.
 */
#include "publish/iso_time.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of each year; January and February
  // count as part of the previous year.
  y -= m <= 2 ? 1 : 0;
  // A 400-year era has 146097 days; subtracting 399 makes the division round down for negative
  // years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1. The expression (153*mp+2)/5 gives the days before month
  // mp: mp 0 (March) gives 0, and mp 1 (April) gives 155/5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, so 1970-01-01 gives 0: era 4, year of
  // era 369 and day of year 306 add up to exactly 719468.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts to days since 0000-03-01, so the era arithmetic works on March-based years.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year within the era. The divisions by 1460, 36524 and 146096, which are the 4-, 100- and
  // 400-year cycle lengths minus one, remove the leap days those cycles add.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // calendar year; the year below gains one for them.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly count digits at pos.
bool Digits(std::string_view text, std::size_t& pos, int count, int& value) {
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos++];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatUtcIsoMs(std::int64_t ms) {
  // The bounds are 0000-01-01T00:00:00.000 and 9999-12-31T23:59:59.999, the range a four-digit
  // year can show.
  const std::int64_t lowest = DaysFromCivil(0, 1, 1) * kMsPerDay;
  const std::int64_t highest = DaysFromCivil(10000, 1, 1) * kMsPerDay - 1;
  ms = std::clamp(ms, lowest, highest);
  std::int64_t days = ms / kMsPerDay;
  // Division truncates toward zero, so for negative times the remainder is moved into
  // 0..kMsPerDay-1 and the day is decremented. Example: -1 ms gives day -1 and rest 86399999,
  // formatted as 1969-12-31T23:59:59.999Z.
  std::int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(days, y, m, d);
  const int hh = static_cast<int>(rest / 3600000);
  const int mm = static_cast<int>(rest / 60000 % 60);
  const int ss = static_cast<int>(rest / 1000 % 60);
  const int fff = static_cast<int>(rest % 1000);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(y), m, d, hh,
                mm, ss, fff);
  return buffer;
}

bool ParseUtcIsoMs(std::string_view text, std::int64_t& ms) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return false;
  }
  // A 'T', a 't' or a space separates the date and the time.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return false;
  ++pos;
  if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return false;
  }
  int fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    // At most three fraction digits are read. A fourth digit stays in place and then fails the
    // zone check, so "…05.1234Z" is refused.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      fraction = fraction * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    // Scales the fraction to milliseconds: ".5" gives 500 and ".05" gives 50.
    for (int i = digits; i < 3; ++i) fraction *= 10;
  }
  const std::string_view zone = text.substr(pos);
  // The rest of the text must be exactly one of these zones; trailing characters are refused.
  if (zone != "Z" && zone != "z" && zone != "+00:00") return false;
  // Years 0000 to 9999 are all accepted. The day limit follows the month and leap year, so
  // 2024-02-29 passes and 2023-02-29 does not. Second 60 is refused.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The LL factors keep each product in 64 bits.
  ms = days * kMsPerDay + hour * 3600000LL + minute * 60000LL + second * 1000LL + fraction;
  return true;
}

}  // namespace velmora
