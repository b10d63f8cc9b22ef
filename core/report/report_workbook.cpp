/*
 * Writes each report table as one worksheet of an .xlsx workbook through libxlsxwriter in
 * constant-memory mode. WriteReportWorkbook builds the header lines and tables, and AddSheet fills
 * each sheet in a fixed order: column widths measured from every cell, then header lines, title,
 * column row, data rows and frozen panes. Formats are created once in the constructor, and number
 * formats are created on first use per decimal count. The file is written under a temporary name
 * and renamed into place only after the library closes it without error.
 */
#include "report/report_workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace velmora::report {

namespace {

// Rows 0 to 4 hold the header lines and row 5 stays blank. Row 6 holds the title, row 7 the column
// headers, and data starts at row 8.
constexpr lxw_row_t kHeaderRows = 5;  // the header lines, then a blank row, the title and the columns
constexpr lxw_row_t kTitleRow = kHeaderRows + 1;
constexpr lxw_row_t kColumnRow = kTitleRow + 1;

// How many character widths a text takes in a spreadsheet column: CJK characters count double.
double TextWidth(const std::string& text) {
  // Counts one unit per UTF-8 lead byte below 0xE0 and two for a three- or four-byte character:
  // "电流平均值 (A)" gives 5 × 2 + 4 = 14.
  double width = 0.0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    width += byte >= 0xE0 ? 2.0 : 1.0;
  }
  return width;
}

lxw_datetime LocalDateTime(std::int64_t timeMs) {
  std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm tm{};
  // Uses the process's local time zone; the division above drops the milliseconds.
  localtime_r(&seconds, &tm);
  return lxw_datetime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour,        tm.tm_min,     static_cast<double>(tm.tm_sec)};
}

class Workbook {
 public:
  explicit Workbook(const std::string& path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (!book_) return;
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    title_ = workbook_add_format(book_);
    format_set_bold(title_);
    format_set_font_size(title_, 14);
    header_ = workbook_add_format(book_);
    format_set_bold(header_);
    format_set_bottom(header_, LXW_BORDER_THIN);
    format_set_bg_color(header_, 0xE8EEF4);
    time_ = workbook_add_format(book_);
    format_set_num_format(time_, "yyyy-mm-dd hh:mm");
    duration_ = workbook_add_format(book_);
    format_set_num_format(duration_, "[h]:mm:ss");
  }

  bool Valid() const { return book_ != nullptr; }

  // Formats are cached so every cell with the same decimals shares one: 3 gives "0.000", and 0 or
  // a negative count gives "0".
  lxw_format* NumberFormat(int decimals) {
    auto found = numbers_.find(decimals);
    if (found != numbers_.end()) return found->second;
    std::string pattern = decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
    lxw_format* format = workbook_add_format(book_);
    format_set_num_format(format, pattern.c_str());
    numbers_.emplace(decimals, format);
    return format;
  }

  void AddSheet(const ReportTable& table, const std::vector<std::string>& header) {
    // When the library refuses to add the sheet, the table is left out of the workbook.
    lxw_worksheet* sheet = workbook_add_worksheet(book_, SheetName(table.name).c_str());
    if (!sheet) return;
    // Widths first: in constant-memory mode rows go out as they are written.
    std::vector<double> widths(table.columns.size(), 6.0);
    for (std::size_t c = 0; c < table.columns.size(); ++c)
      widths[c] = std::max(widths[c], TextWidth(table.columns[c]));
    for (const auto& row : table.rows) {
      for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
        // A duration is written as a number of days shown as h:mm:ss: its text is its width.
        const double width = row[c].kind == ReportCell::Kind::Time ? 16.0 : TextWidth(row[c].Display());
        widths[c] = std::max(widths[c], width);
      }
    }
    for (std::size_t c = 0; c < widths.size(); ++c) {
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           std::min(widths[c] + 2.0, 60.0), nullptr);
    }
    // Only the first five header lines fit above the blank row; the first one is the report title
    // and gets the 14-point bold format.
    for (std::size_t line = 0; line < header.size() && line < kHeaderRows; ++line) {
      worksheet_write_string(sheet, static_cast<lxw_row_t>(line), 0, header[line].c_str(),
                             line == 0 ? title_ : nullptr);
    }
    worksheet_write_string(sheet, kTitleRow, 0, table.title.c_str(), bold_);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      worksheet_write_string(sheet, kColumnRow, static_cast<lxw_col_t>(c), table.columns[c].c_str(), header_);
    }
    lxw_row_t r = kColumnRow + 1;
    for (const auto& row : table.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        const ReportCell& cell = row[c];
        const auto col = static_cast<lxw_col_t>(c);
        switch (cell.kind) {
          case ReportCell::Kind::Empty:
            break;
          case ReportCell::Kind::Text:
            worksheet_write_string(sheet, r, col, cell.text.c_str(), nullptr);
            break;
          case ReportCell::Kind::Number:
            worksheet_write_number(sheet, r, col, cell.number, NumberFormat(cell.decimals));
            break;
          case ReportCell::Kind::Time: {
            lxw_datetime when = LocalDateTime(cell.timeMs);
            worksheet_write_datetime(sheet, r, col, &when, time_);
            break;
          }
          case ReportCell::Kind::Duration:
            // Seconds, as the text shows them, in days: Excel's unit of time.
            worksheet_write_number(
                sheet, r, col,
                static_cast<double>((std::max<std::int64_t>(0, cell.timeMs) + 500) / 1000) / 86400.0,
                duration_);
            break;
        }
      }
      ++r;
    }
    // Freezes everything above the first data row plus the row-naming columns; a negative
    // keyColumns freezes no columns.
    worksheet_freeze_panes(sheet, kColumnRow + 1, static_cast<lxw_col_t>(std::max(0, table.keyColumns)));
  }

  // Closes and writes the file; the library's reason on failure.
  bool Close(std::string& reason) {
    // book_ is cleared whatever the result, because the library's close also frees the workbook
    // and the destructor must not close it again.
    const lxw_error error = workbook_close(book_);
    book_ = nullptr;
    if (error == LXW_NO_ERROR) return true;
    reason = lxw_strerror(error);
    return false;
  }

  ~Workbook() {
    if (book_) workbook_close(book_);
  }

 private:
  // Sheet names: at most 31 characters, none of []:*?/\ and unique in the workbook.
  std::string SheetName(const std::string& wanted) {
    std::string name;
    int characters = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const char ch = wanted[i];
      const auto byte = static_cast<unsigned char>(ch);
      // Counts characters by their UTF-8 lead bytes and stops after 28, which leaves room within
      // 31 for a suffix such as " 2" or " 10".
      if ((byte & 0xC0) != 0x80 && ++characters > 28) break;
      name += std::string("[]:*?/\\").find(ch) == std::string::npos ? ch : '_';
    }
    std::string unique = name;
    // A taken name gets " 2", " 3" and so on after the shortened name until the result is unused.
    for (int n = 2; std::find(names_.begin(), names_.end(), unique) != names_.end(); ++n) {
      unique = name + " " + std::to_string(n);
    }
    names_.push_back(unique);
    return unique;
  }

  lxw_workbook* book_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* title_ = nullptr;
  lxw_format* header_ = nullptr;
  lxw_format* time_ = nullptr;
  lxw_format* duration_ = nullptr;
  std::map<int, lxw_format*> numbers_;
  std::vector<std::string> names_;
};

}  // namespace

bool WriteReportWorkbook(const Report& report, const std::string& path, const TextFunction& text,
                         std::string& message) {
  // Written under a temporary name and renamed, so that the file is either absent or complete.
  const std::string partial = path + ".part";
  {
    // The inner scope destroys the Workbook before the rename below.
    Workbook book(partial);
    if (!book.Valid()) {
      message = "无法写入报表文件：" + path;
      return false;
    }
    const std::vector<std::string> header = HeaderLines(report, text);
    for (const ReportTable& table : ReportTables(report, text)) book.AddSheet(table, header);
    std::string reason;
    if (!book.Close(reason)) {
      // A failed close leaves the partial file behind, so it is removed before the library's
      // reason is reported.
      std::remove(partial.c_str());
      message = "无法写入报表文件：" + path + "（" + reason + "）";
      return false;
    }
  }
  // When the rename fails, the complete partial file is removed, so only the earlier state of path
  // remains.
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    message = "无法写入报表文件：" + path;
    return false;
  }
  return true;
}

}  // namespace velmora::report
