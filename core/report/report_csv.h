#pragma once

#include <string>

#include "report/report_data.h"
#include "report/report_tables.h"

namespace velmora::report {

// The report as CSV text (RFC 4180 quoting, "\n" line ends): the header lines, then every table
// as its title, its column headers and its rows, tables separated by a blank line. Times are
// local "YYYY-MM-DD HH:MM", numbers with the decimals of the tables.
std::string ReportCsv(const Report& report, const TextFunction& text);

}  // namespace velmora::report
