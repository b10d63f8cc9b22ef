#pragma once

#include <string>

#include "report/report_data.h"
#include "report/report_tables.h"

namespace velmora::report {

// Writes the report as an Excel workbook (.xlsx) with libxlsxwriter in its constant-memory mode:
// one sheet per table (the summary first), each starting with the report's header lines (title,
// station, period, time zone, creation time), numbers as numbers and times as dates, units in the
// column headers, the header row and the naming columns frozen, columns as wide as their texts.
// False with a Chinese message when the file cannot be written.
bool WriteReportWorkbook(const Report& report, const std::string& path, const TextFunction& text,
                         std::string& message);

}  // namespace velmora::report
