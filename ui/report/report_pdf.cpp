/*
 * Lays a report out on A4 landscape pages and paints it onto a paged device, then offers a PDF
 * writer built on that painter. ReportPages does its work in two passes. Its constructor measures
 * the page and the columns, then plans every page as a list of table pieces, curve blocks and the
 * signature block. Paint then draws each planned page in order, so the page count is already known
 * when each "page n of m" footer is drawn. WriteReportPdf makes an offscreen application when none
 * exists and commits the file only after painting succeeds.
 */
#include "report/report_pdf.h"

#include <QApplication>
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
#include <QThread>

#include <qcustomplot.h>

#include <algorithm>
#include <memory>

namespace velmora::report {

namespace {

// Twelve charts per page; Layout and PaintCurves both split channels by this product.
constexpr std::size_t kCurveColumns = 4;  // small charts per page: 4 × 3
constexpr std::size_t kCurveRows = 3;

// setFamilies gives a fallback list of CJK-capable families, so the first one installed on the
// machine supplies the glyphs for both Chinese and Latin text.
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
  // Index into ReportPages::tables_; columns and rows index into that table.
  std::size_t table = 0;
  std::vector<std::size_t> columns;
  std::vector<std::size_t> rows;
  // Set on every piece after a table's first, including the first piece of each later column
  // group, so its title gets the continuation suffix.
  bool continued = false;  // the table began on an earlier page or column group
};

// A block of channel curves on one page: channels [first, end) of the report.
struct Curves {
  std::size_t first = 0;
  std::size_t end = 0;
};

struct Page {
  std::vector<Piece> pieces;
  std::vector<Curves> curves;
  bool signatures = false;  // the signature block at the end of the report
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
  // Vertical space added after each table piece and used as the margin around the header rule and
  // signature block.
  double gap = 0;
  // Inner padding of a table cell on each side, and of each chart inside its grid cell.
  double pad = 0;
};

class ReportPages {
 public:
  // The steps run in a fixed order: frame sizes first, then MeasureColumns, because it caps widths
  // by frame_.width and adds frame_.pad; Layout comes last because it needs widths_. The device
  // must already carry its page layout, since width() and height() fix the frame.
  ReportPages(const Report& report, const TextFunction& text, QPaintDevice& device)
      : report_(report),
        text_(text),
        tables_(ReportTables(report, text)),
        header_(HeaderLines(report, text)) {
    const double dpi = device.logicalDpiY();
    // Device pixels per millimetre; at 300 dpi, 300 / 25.4 ≈ 11.8, so the 12 mm side margin is
    // about 142 px.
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
    // A row is 1.35 times the 7 pt line height, which leaves air above and below the text.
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
      // The device starts on its first page, so a new page is opened only before pages 2 onward.
      if (p > 0) device.newPage();
      PaintFrame(painter, static_cast<int>(p) + 1);
      double y = frame_.bodyTop;
      // PaintPiece returns the y below its last row, and the gap is added here, matching the
      // height Layout reserved for the piece.
      for (const Piece& piece : pages_[p].pieces) y = PaintPiece(painter, piece, y) + frame_.gap;
      for (const Curves& curves : pages_[p].curves) PaintCurves(painter, curves);
      // y is the bottom of the page's last table piece, or bodyTop on a page without tables.
      if (pages_[p].signatures) PaintSignatures(painter, y);
    }
  }

 private:
  // Each column's width is the widest of its bold header text and every cell's displayed text,
  // plus padding on both sides, capped at half the body width. Cells beyond the header count are
  // ignored.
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

  // The rows of a table that show something in a column group beyond the naming columns: a
  // current-only device has no row in the voltage columns, a line voltage none in the current ones.
  std::vector<std::size_t> RowsWithContent(std::size_t t, const std::vector<std::size_t>& group) const {
    const ReportTable& table = tables_[t];
    const auto keys = static_cast<std::size_t>(std::max(0, table.keyColumns));
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const auto& row = table.rows[r];
      // A group made only of key columns shows every row; otherwise a row counts when any of its
      // non-key cells in the group exists and is not Empty.
      const bool shows =
          group.size() <= keys ||
          std::any_of(group.begin() + static_cast<std::ptrdiff_t>(keys), group.end(), [&](std::size_t c) {
            return c < row.size() && row[c].kind != ReportCell::Kind::Empty;
          });
      if (shows) rows.push_back(r);
    }
    return rows;
  }

  // Pages are planned from y, the running top of the free body space; room starts a new page when
  // the requested height would pass bodyBottom.
  void Layout() {
    pages_.emplace_back();
    double y = frame_.bodyTop;
    // A piece is started only if its title, the header row and at least one data row fit;
    // otherwise it moves to the next page.
    const double minimum = frame_.titleHeight + frame_.rowHeight * 2;
    const auto room = [&](double height) {
      if (y + height > frame_.bodyBottom) {
        pages_.emplace_back();
        y = frame_.bodyTop;
      }
    };
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      bool continued = false;
      for (const auto& group : ColumnGroups(t)) {
        const std::vector<std::size_t> rows = RowsWithContent(t, group);
        // A column group in which no row shows anything is left out; an empty table keeps its headers.
        if (rows.empty() && !tables_[t].rows.empty()) continue;
        std::size_t row = 0;
        do {
          room(minimum);
          const double space = frame_.bodyBottom - y - frame_.titleHeight - frame_.rowHeight;
          // Rows that fit below the title and the header row, rounded down and at least one. For
          // example, space of 10.5 rows gives 10.
          const auto fit = static_cast<std::size_t>(std::max(1.0, space / frame_.rowHeight));
          const std::size_t end = std::min(rows.size(), row + fit);
          Piece piece{t, group,
                      std::vector<std::size_t>(rows.begin() + static_cast<std::ptrdiff_t>(row),
                                               rows.begin() + static_cast<std::ptrdiff_t>(end)),
                      continued};
          // The reserved height is the title, the header row plus the piece's rows, and the gap,
          // which is the same sum that Paint advances by.
          y +=
              frame_.titleHeight + frame_.rowHeight * static_cast<double>(piece.rows.size() + 1) + frame_.gap;
          row = end;
          pages_.back().pieces.push_back(std::move(piece));
          continued = true;
        } while (row < rows.size());
      }
    }
    // The channels' curves, a grid of small charts on pages of their own.
    const std::size_t perPage = kCurveColumns * kCurveRows;
    // Curve pages are made only when there are bucket bounds, which PaintCurve relies on when it
    // reads curveBounds.front() and back().
    for (std::size_t c = 0; c < report_.channels.size() && !report_.curveBounds.empty(); c += perPage) {
      pages_.emplace_back();
      pages_.back().curves.push_back(Curves{c, std::min(report_.channels.size(), c + perPage)});
      // Marking the curve page as full makes the signature block's room check open a fresh page
      // after the charts.
      y = frame_.bodyBottom;
    }
    // The signature block closes the report.
    room(SignatureHeight());
    pages_.back().signatures = true;
  }

  // Needs at least five header lines: [0] is the title, [1] to [3] share one line separated by
  // four spaces, and [4] sits at the left of the footer.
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
    // The page text is right-aligned by starting it its own advance width before the right edge of
    // the body.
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

    // Paints one row across the piece's columns in order; the header row gets a shaded background
    // as wide as those columns. Each row ends with a grey rule under it, and the pen goes back to
    // black afterwards.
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
    for (std::size_t r : piece.rows) {
      const auto& row = table.rows[r];
      drawRow(
          y, [&](std::size_t c) { return c < row.size() ? Q(row[c].Display()) : QString(); }, false,
          [&](std::size_t c) { return c < row.size() && row[c].kind == ReportCell::Kind::Number; });
      y += frame_.rowHeight;
    }
    return y;
  }

  // One small chart per channel: the mean of each bucket (hour or day) with its minimum–maximum
  // band, current on the left axis, voltage (where the device has it) on the right.
  void PaintCurves(QPainter& painter, const Curves& curves) {
    // The body is split into a 4 × 3 grid; channel first + 5, for example, lands in column 5 % 4 =
    // 1 and row 5 / 4 = 1.
    const double cellWidth = frame_.width / static_cast<double>(kCurveColumns);
    const double cellHeight = (frame_.bodyBottom - frame_.bodyTop) / static_cast<double>(kCurveRows);
    for (std::size_t i = curves.first; i < curves.end; ++i) {
      const std::size_t cell = i - curves.first;
      const QRectF rect(frame_.left + static_cast<double>(cell % kCurveColumns) * cellWidth,
                        frame_.bodyTop + static_cast<double>(cell / kCurveColumns) * cellHeight, cellWidth,
                        cellHeight);
      PaintCurve(painter, report_.channels[i],
                 rect.adjusted(frame_.pad, frame_.pad, -frame_.pad, -frame_.pad));
    }
  }

  void PaintCurve(QPainter& painter, const ChannelFigures& channel, const QRectF& rect) {
    const DeviceFigures& device = report_.devices[channel.device];
    const std::string number = std::to_string(channel.channel + 1);
    // A channel without a name gets a translated label with its 1-based channel number.
    const std::string name = channel.name.empty() ? text_("通道" + number) : channel.name;
    const bool hourly =
        report_.curveBounds.size() > 1 && report_.curveBounds[1] - report_.curveBounds[0] <= 3600000;
    const std::string title = device.id + " " + device.name + " / " + name;
    painter.setFont(ReportFont(7, true));
    const QFontMetricsF metrics(painter.font(), painter.device());
    painter.drawText(QPointF(rect.left(), rect.top() + metrics.ascent()), Q(title));
    const QRectF chart = rect.adjusted(0, metrics.height() * 1.2, 0, 0);
    // The chart is a widget: drawn where widgets may live, the application's thread (the window's
    // own scheduled files, written on a background thread, carry the titles only).
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
      return;
    }

    QCustomPlot plot;
    plot.setNoAntialiasingOnDrag(true);
    const QFont small = ReportFont(6);
    for (QCPAxis* axis : {plot.xAxis, plot.yAxis, plot.yAxis2}) {
      axis->setTickLabelFont(small);
      axis->setLabelFont(small);
    }
    // The date-time ticker reads keys as seconds since the epoch, so the millisecond bounds are
    // divided by 1000.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(hourly ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd"));
    plot.xAxis->setTicker(ticker);
    const auto addQuantity = [&](const QuantityFigures& q, QCPAxis* valueAxis, const QColor& color) {
      QVector<double> keys, means, mins, maxs;
      // Bucket b is keyed by its start bound and needs bounds[b + 1] as its end, so the last bound
      // never starts a bucket. Empty buckets get NaN, which breaks the line instead of drawing a
      // zero.
      for (std::size_t b = 0; b < q.curve.size() && b + 1 < report_.curveBounds.size(); ++b) {
        keys.push_back(static_cast<double>(report_.curveBounds[b]) / 1000.0);
        const bool data = q.curve[b].count > 0;
        means.push_back(data ? q.curve[b].mean : qQNaN());
        mins.push_back(data ? q.curve[b].min : qQNaN());
        maxs.push_back(data ? q.curve[b].max : qQNaN());
      }
      QCPGraph* low = plot.addGraph(plot.xAxis, valueAxis);
      QCPGraph* high = plot.addGraph(plot.xAxis, valueAxis);
      QCPGraph* mean = plot.addGraph(plot.xAxis, valueAxis);
      low->setData(keys, mins, true);
      high->setData(keys, maxs, true);
      mean->setData(keys, means, true);
      QColor band = color;
      band.setAlpha(60);
      low->setPen(QPen(band));
      high->setPen(QPen(band));
      low->setBrush(QBrush(band));
      // The minimum graph is filled up to the maximum graph, which draws the band between them;
      // the mean is drawn on top as a solid line.
      low->setChannelFillGraph(high);
      mean->setPen(QPen(color, 1.2));
    };
    bool any = false;
    if (channel.hasCurrent && channel.current.stats.count > 0) {
      addQuantity(channel.current, plot.yAxis, QColor(0x1F, 0x5F, 0xA8));
      plot.yAxis->setLabel(QStringLiteral("A"));
      any = true;
    }
    if (device.hasVoltage && channel.voltage.stats.count > 0) {
      addQuantity(channel.voltage, plot.yAxis2, QColor(0xC0, 0x39, 0x2B));
      plot.yAxis2->setVisible(true);
      plot.yAxis2->setLabel(QStringLiteral("V"));
      any = true;
    }
    // rescaleAxes fits the value axes to the data. The time axis is then set to the whole report
    // period, so buckets without data at either end still take their place.
    plot.rescaleAxes();
    plot.xAxis->setRange(static_cast<double>(report_.curveBounds.front()) / 1000.0,
                         static_cast<double>(report_.curveBounds.back()) / 1000.0);
    // With no quantity drawn, the value axis gets a fixed 0–1 range rather than an empty one.
    if (!any) plot.yAxis->setRange(0, 1);
    // Laid out at screen size (96 dots per inch of the page) and drawn at twice that: sharp on
    // paper, small in the file.
    const double perScreenPixel = std::max(1.0, painter.device()->logicalDpiX() / 96.0);
    // For example, at 300 dpi perScreenPixel is 3.125, so a 600 px chart is laid out at 192 px,
    // rendered at 384 px and stretched back to 600 px.
    const QPixmap image = plot.toPixmap(static_cast<int>(chart.width() / perScreenPixel),
                                        static_cast<int>(chart.height() / perScreenPixel), 2.0);
    painter.drawPixmap(chart, image, QRectF(image.rect()));
  }

  // Nine rows covers the labels, both signing lines and the remarks box drawn by PaintSignatures.
  double SignatureHeight() const { return frame_.rowHeight * 9; }

  // 编制 / 审核 / 批准 with lines to sign on, and a box for remarks.
  void PaintSignatures(QPainter& painter, double y) {
    // The block starts a gap below the last table, but never so low that its nine rows would pass
    // bodyBottom.
    const double top = std::min(y + frame_.gap, frame_.bodyBottom - SignatureHeight());
    painter.setFont(ReportFont(9));
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double third = frame_.width / 3;
    const double baseline = top + frame_.rowHeight * 2;
    int i = 0;
    for (const char* role : {"编制", "审核", "批准"}) {
      // Each role gets a third of the body width; its signing line starts after the label and
      // stops four pads short of the next third.
      const double x = frame_.left + third * i++;
      const QString label = Q(text_(role)) + QStringLiteral("：");
      painter.drawText(QPointF(x, baseline), label);
      const double lineFrom = x + metrics.horizontalAdvance(label) + frame_.pad;
      painter.drawLine(QPointF(lineFrom, baseline + frame_.pad),
                       QPointF(x + third - 4 * frame_.pad, baseline + frame_.pad));
      const QString date = Q(text_("日期")) + QStringLiteral("：");
      painter.drawText(QPointF(x, baseline + frame_.rowHeight * 1.6), date);
      painter.drawLine(QPointF(x + metrics.horizontalAdvance(date) + frame_.pad,
                               baseline + frame_.rowHeight * 1.6 + frame_.pad),
                       QPointF(x + third - 4 * frame_.pad, baseline + frame_.rowHeight * 1.6 + frame_.pad));
    }
    // The remarks label sits three rows below the role baselines, with a box 3.5 rows high under
    // it, inside the nine rows reserved.
    const double remarks = baseline + frame_.rowHeight * 3;
    painter.drawText(QPointF(frame_.left, remarks), Q(text_("备注")) + QStringLiteral("："));
    painter.drawRect(QRectF(frame_.left, remarks + frame_.pad, frame_.width, frame_.rowHeight * 3.5));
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
  // Zero device margins let Frame set every margin itself, and a QPrinter from a dialog is
  // switched to A4 landscape as well.
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  // If the painter cannot begin on the device, nothing is laid out and the call reports failure.
  if (!painter.begin(&device)) return false;
  ReportPages pages(report, text, device);
  pages.Paint(painter, device);
  // The result of end() is returned, so a device that fails while finishing the output also counts
  // as a failure.
  return painter.end();
}

bool WriteReportPdf(const Report& report, const std::string& path, const TextFunction& text,
                    std::string& message) {
  // velmora-cli has no application object: an offscreen one gives Qt its fonts without a display
  // (an application of widgets: the charts are drawn by a plotting widget).
  std::unique_ptr<QApplication> app;
  if (!QGuiApplication::instance()) {
    // The argument count and array are static because QApplication keeps references to them for
    // its whole life.
    static int argc = 1;
    static char name[] = "velmora-cli";
    static char* argv[] = {name, nullptr};
    // The platform must be chosen before the application is constructed; offscreen needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // app is declared before file and writer, so it is destroyed after them, when the function
    // returns.
    app = std::make_unique<QApplication>(argc, argv);
  }
  // QSaveFile writes to a temporary file, and the target appears only on commit; an uncommitted
  // file is discarded, so a failed paint leaves any existing file as it was.
  QSaveFile file(Q(path));
  if (!file.open(QIODevice::WriteOnly)) {
    message = "无法写入报表文件：" + path;
    return false;
  }
  bool painted = false;
  {
    // The writer lives in its own scope so its destructor finishes the PDF before commit.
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
