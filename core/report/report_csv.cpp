/*
 * Renders a report as CSV text after a byte order mark: each header line becomes a one-field row,
 * then each table follows a blank line as its title, its column names and its rows of displayed
 * cell text.
 */
#include "report/report_csv.h"

namespace velmora::report {

namespace {

// Quotes only text containing a comma, quote, CR or LF, doubling inner quotes, so a"b becomes
// "a""b".
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void AppendLine(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += Field(fields[i]);
  }
  out += '\n';
}

}  // namespace

std::string ReportCsv(const Report& report, const TextFunction& text) {
  // The UTF-8 byte order mark: spreadsheet programs on Chinese Windows read the file as UTF-8
  // only with it.
  std::string out = kUtf8Bom;
  for (const std::string& line : HeaderLines(report, text)) AppendLine(out, {line});
  for (const ReportTable& table : ReportTables(report, text)) {
    // A blank line separates consecutive tables.
    out += '\n';
    AppendLine(out, {table.title});
    AppendLine(out, table.columns);
    for (const auto& row : table.rows) {
      std::vector<std::string> fields;
      fields.reserve(row.size());
      for (const ReportCell& cell : row) fields.push_back(cell.Display());
      AppendLine(out, fields);
    }
  }
  return out;
}

}  // namespace velmora::report
