#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_data.h"

namespace velmora::report {

// The tables of a report as every output shows them (workbook sheets, PDF, CSV, the window's
// preview): a title, column headers with their units, and rows of cells. The texts are the
// core's Chinese; a translation function turns each into the reader's language on the way.
using TextFunction = std::function<std::string(const std::string&)>;

// The identity: Chinese.
std::string KeepText(const std::string& text);

struct ReportCell {
  enum class Kind { Empty, Text, Number, Time, Duration };
  Kind kind = Kind::Empty;
  std::string text;         // Text
  double number = 0.0;      // Number (never NaN: a missing figure is Empty)
  int decimals = 2;         // Number: digits after the point
  std::int64_t timeMs = 0;  // Time: shown as local time "YYYY-MM-DD HH:MM"; Duration: its length "h:mm:ss"

  static ReportCell Empty() { return {}; }
  static ReportCell Text(std::string text);
  static ReportCell Number(double value, int decimals);  // NaN gives an empty cell
  static ReportCell Time(std::int64_t timeMs);
  static ReportCell Duration(std::int64_t ms);

  // The cell as text: numbers with their decimals and "." whatever the locale, times in local
  // time, durations as hours, minutes and seconds ("26:03:09").
  std::string Display() const;

  friend bool operator==(const ReportCell&, const ReportCell&) = default;
};

struct ReportTable {
  std::string name;                  // short, for a sheet tab (at most 31 characters)
  std::string title;                 // above the table
  std::vector<std::string> columns;  // headers with units: "电流平均值 (A)"
  std::vector<std::vector<ReportCell>> rows;
  int keyColumns = 2;  // leading columns that name the row (kept in view, repeated on PDF pages)

  friend bool operator==(const ReportTable&, const ReportTable&) = default;
};

// The lines every page and sheet carries: the report's title (after the plant's or company's
// when one is set), station, period, time zone and the time it was made, translated.
std::vector<std::string> HeaderLines(const Report& report, const TextFunction& text);
std::string ReportTitle(const Report& report, const TextFunction& text);

// The summary (totals of the period), the devices table, the offline periods, the limit events,
// the channels' figures (voltage columns only when a device has voltage), and for a day report one
// hourly table per channel number and quantity (devices as rows, hours as columns, mean/min/max
// rows). Every duration in hours has its h:mm:ss beside it.
std::vector<ReportTable> ReportTables(const Report& report, const TextFunction& text);

// "h:mm:ss" of a duration (hours beyond 24 as they are: "26:03:09").
std::string DurationText(std::int64_t ms);

// "第 %1 页，共 %2 页", translated.
std::string PageText(int page, int pages, const TextFunction& text);

}  // namespace velmora::report
