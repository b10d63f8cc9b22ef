#pragma once

#include <string>

#include "report/report_data.h"
#include "report/report_tables.h"

class QPagedPaintDevice;

namespace velmora::report {

// Draws the report on pages (a QPdfWriter or a QPrinter), A4 landscape: every page has a header
// (title, station, period, time zone) and a footer (creation time, "page n of m"); the first page
// also the summary. Tables keep their column headers on every page they run over; a table wider
// than the page continues in column groups that repeat its naming columns. Qt Gui only, so that
// velmora-cli draws the same pages without a display (offscreen platform).
// False when the device cannot be painted on.
bool PaintReport(const Report& report, QPagedPaintDevice& device, const TextFunction& text);

// Writes the report as a PDF file with its fonts embedded (Chinese and Latin). Needs a
// QGuiApplication; velmora-cli makes an offscreen one when it has none. False with a Chinese
// message when the file cannot be written.
bool WriteReportPdf(const Report& report, const std::string& path, const TextFunction& text,
                    std::string& message);

}  // namespace velmora::report
