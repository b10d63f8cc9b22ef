#pragma once

#include <string>

#include "report/report_data.h"
#include "report/report_tables.h"

namespace velmora::report {

// The UTF-8 byte order mark every CSV file of the program starts with.
inline constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// The report as CSV text (RFC 4180 quoting, "\n" line ends) after the byte order mark: the header lines, then
// every table as its title, its column headers and its rows, tables separated by a blank line. Times are
// local "YYYY-MM-DD HH:MM", numbers with the decimals of the tables.
std::string ReportCsv(const Report& report, const TextFunction& text);

}  // namespace velmora::report
