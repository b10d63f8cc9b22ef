#include "report/report_pdf.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace velmora::report {

namespace {

QFont ReportFont(double pointSize, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A part of a table on one page: some of its columns (the naming ones first) and some rows.
struct Piece {
  std::size_t table = 0;
  std::vector<std::size_t> columns;
  std::size_t firstRow = 0;
  std::size_t endRow = 0;
  bool continued = false;  // the table began on an earlier page or column group
};

struct Page {
  std::vector<Piece> pieces;
};

// The measures of a page in device pixels.
struct Frame {
  double left = 0;
  double width = 0;
  double headerTop = 0;
  double bodyTop = 0;
  double bodyBottom = 0;
  double footerTop = 0;
  double rowHeight = 0;
  double titleHeight = 0;
  double gap = 0;
  double pad = 0;
};

class ReportPages {
 public:
  ReportPages(const Report& report, const TextFunction& text, QPaintDevice& device)
      : report_(report),
        text_(text),
        tables_(ReportTables(report, text)),
        header_(HeaderLines(report, text)) {
    const double dpi = device.logicalDpiY();
    const double mm = dpi / 25.4;
    frame_.left = 12 * mm;
    frame_.width = device.width() - 24 * mm;
    frame_.headerTop = 10 * mm;
    frame_.bodyTop = frame_.headerTop + 16 * mm;
    frame_.footerTop = device.height() - 10 * mm;
    frame_.bodyBottom = frame_.footerTop - 4 * mm;
    body_ = ReportFont(7);
    bold_ = ReportFont(7, true);
    const QFontMetricsF metrics(body_, &device);
    frame_.rowHeight = metrics.height() * 1.35;
    frame_.titleHeight = QFontMetricsF(ReportFont(9, true), &device).height() * 1.6;
    frame_.gap = 4 * mm;
    frame_.pad = 1.2 * mm;
    MeasureColumns(device);
    Layout();
  }

  int PageCount() const { return static_cast<int>(pages_.size()); }

  void Paint(QPainter& painter, QPagedPaintDevice& device) {
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      if (p > 0) device.newPage();
      PaintFrame(painter, static_cast<int>(p) + 1);
      double y = frame_.bodyTop;
      for (const Piece& piece : pages_[p].pieces) y = PaintPiece(painter, piece, y) + frame_.gap;
    }
  }

 private:
  void MeasureColumns(QPaintDevice& device) {
    const QFontMetricsF metrics(body_, &device);
    const QFontMetricsF boldMetrics(bold_, &device);
    for (const ReportTable& table : tables_) {
      std::vector<double> widths;
      for (const std::string& column : table.columns)
        widths.push_back(boldMetrics.horizontalAdvance(Q(column)));
      for (const auto& row : table.rows) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
          widths[c] = std::max(widths[c], metrics.horizontalAdvance(Q(row[c].Display())));
        }
      }
      for (double& width : widths) width = std::min(width + 2 * frame_.pad, frame_.width / 2);
      widths_.push_back(std::move(widths));
    }
  }

  // Column groups that fit the page width: the naming columns and as many others as fit.
  std::vector<std::vector<std::size_t>> ColumnGroups(std::size_t t) const {
    const std::vector<double>& widths = widths_[t];
    const std::size_t keys =
        std::min(widths.size(), static_cast<std::size_t>(std::max(0, tables_[t].keyColumns)));
    double keyWidth = 0;
    for (std::size_t c = 0; c < keys; ++c) keyWidth += widths[c];
    std::vector<std::vector<std::size_t>> groups;
    std::size_t c = keys;
    do {
      std::vector<std::size_t> group;
      for (std::size_t k = 0; k < keys; ++k) group.push_back(k);
      double used = keyWidth;
      while (c < widths.size() && (group.size() == keys || used + widths[c] <= frame_.width)) {
        used += widths[c];
        group.push_back(c++);
      }
      groups.push_back(std::move(group));
    } while (c < widths.size());
    return groups;
  }

  void Layout() {
    pages_.emplace_back();
    double y = frame_.bodyTop;
    const double minimum = frame_.titleHeight + frame_.rowHeight * 2;
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      bool continued = false;
      for (const auto& group : ColumnGroups(t)) {
        std::size_t row = 0;
        do {
          if (y + minimum > frame_.bodyBottom) {
            pages_.emplace_back();
            y = frame_.bodyTop;
          }
          const double room = frame_.bodyBottom - y - frame_.titleHeight - frame_.rowHeight;
          const auto fit = static_cast<std::size_t>(std::max(1.0, room / frame_.rowHeight));
          Piece piece{t, group, row, std::min(tables_[t].rows.size(), row + fit), continued};
          y += frame_.titleHeight +
               frame_.rowHeight * static_cast<double>(piece.endRow - piece.firstRow + 1) + frame_.gap;
          row = piece.endRow;
          pages_.back().pieces.push_back(std::move(piece));
          continued = true;
        } while (row < tables_[t].rows.size());
      }
    }
  }

  void PaintFrame(QPainter& painter, int page) {
    painter.setPen(Qt::black);
    painter.setFont(ReportFont(12, true));
    const QFontMetricsF titleMetrics(painter.font(), painter.device());
    painter.drawText(QPointF(frame_.left, frame_.headerTop + titleMetrics.ascent()), Q(header_[0]));
    painter.setFont(ReportFont(8));
    const QFontMetricsF metrics(painter.font(), painter.device());
    const QString line =
        Q(header_[1]) + QStringLiteral("    ") + Q(header_[2]) + QStringLiteral("    ") + Q(header_[3]);
    painter.drawText(QPointF(frame_.left, frame_.headerTop + titleMetrics.height() + metrics.ascent() * 1.2),
                     line);
    const double rule = frame_.bodyTop - frame_.gap / 2;
    painter.drawLine(QPointF(frame_.left, rule), QPointF(frame_.left + frame_.width, rule));
    painter.drawLine(QPointF(frame_.left, frame_.footerTop - metrics.height() * 0.3),
                     QPointF(frame_.left + frame_.width, frame_.footerTop - metrics.height() * 0.3));
    const double baseline = frame_.footerTop + metrics.ascent();
    painter.drawText(QPointF(frame_.left, baseline), Q(header_[4]));
    const QString pageText = Q(PageText(page, PageCount(), text_));
    painter.drawText(QPointF(frame_.left + frame_.width - metrics.horizontalAdvance(pageText), baseline),
                     pageText);
  }

  double PaintPiece(QPainter& painter, const Piece& piece, double y) {
    const ReportTable& table = tables_[piece.table];
    const std::vector<double>& widths = widths_[piece.table];
    painter.setFont(ReportFont(9, true));
    const QFontMetricsF titleMetrics(painter.font(), painter.device());
    QString title = Q(table.title);
    if (piece.continued) title += QStringLiteral(" ") + Q(text_("（续）"));
    painter.drawText(QPointF(frame_.left, y + titleMetrics.ascent()), title);
    y += frame_.titleHeight;

    const auto drawRow = [&](double top, const auto& cellText, bool header, const auto& rightAligned) {
      double x = frame_.left;
      painter.setFont(header ? bold_ : body_);
      if (header)
        painter.fillRect(QRectF(x, top, RowWidth(piece), frame_.rowHeight), QColor(0xE8, 0xEE, 0xF4));
      for (std::size_t c : piece.columns) {
        const QRectF cell(x + frame_.pad, top, widths[c] - 2 * frame_.pad, frame_.rowHeight);
        painter.drawText(cell, Qt::AlignVCenter | (rightAligned(c) ? Qt::AlignRight : Qt::AlignLeft),
                         cellText(c));
        x += widths[c];
      }
      painter.setPen(QColor(0xB0, 0xB0, 0xB0));
      painter.drawLine(QPointF(frame_.left, top + frame_.rowHeight), QPointF(x, top + frame_.rowHeight));
      painter.setPen(Qt::black);
    };
    drawRow(
        y, [&](std::size_t c) { return Q(table.columns[c]); }, true, [](std::size_t) { return false; });
    y += frame_.rowHeight;
    for (std::size_t r = piece.firstRow; r < piece.endRow; ++r) {
      const auto& row = table.rows[r];
      drawRow(
          y, [&](std::size_t c) { return c < row.size() ? Q(row[c].Display()) : QString(); }, false,
          [&](std::size_t c) { return c < row.size() && row[c].kind == ReportCell::Kind::Number; });
      y += frame_.rowHeight;
    }
    return y;
  }

  double RowWidth(const Piece& piece) const {
    double width = 0;
    for (std::size_t c : piece.columns) width += widths_[piece.table][c];
    return width;
  }

  const Report& report_;
  const TextFunction& text_;
  std::vector<ReportTable> tables_;
  std::vector<std::string> header_;
  std::vector<std::vector<double>> widths_;
  std::vector<Page> pages_;
  Frame frame_;
  QFont body_;
  QFont bold_;
};

}  // namespace

bool PaintReport(const Report& report, QPagedPaintDevice& device, const TextFunction& text) {
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  if (!painter.begin(&device)) return false;
  ReportPages pages(report, text, device);
  pages.Paint(painter, device);
  return painter.end();
}

bool WriteReportPdf(const Report& report, const std::string& path, const TextFunction& text,
                    std::string& message) {
  // velmora-cli has no application object: an offscreen one gives Qt its fonts without a display.
  std::unique_ptr<QGuiApplication> app;
  if (!QGuiApplication::instance()) {
    static int argc = 1;
    static char name[] = "velmora-cli";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  QSaveFile file(Q(path));
  if (!file.open(QIODevice::WriteOnly)) {
    message = "无法写入报表文件：" + path;
    return false;
  }
  bool painted = false;
  {
    QPdfWriter writer(&file);
    writer.setResolution(300);
    writer.setTitle(Q(ReportTitle(report, text)));
    writer.setCreator(QStringLiteral("Velmora"));
    painted = PaintReport(report, writer, text);
  }
  if (!painted || !file.commit()) {
    message = "无法写入报表文件：" + path;
    return false;
  }
  return true;
}

}  // namespace velmora::report
