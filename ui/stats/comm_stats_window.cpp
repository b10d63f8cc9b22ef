/*
 * Shows each device's communication counters in a table that refreshes every second while the
 * window is visible, and exports the same rows as CSV. CommStatsHeaders and CommStatsCells turn a
 * snapshot row into translated header and cell texts; both the table and CommStatsCsv use them, so
 * the file holds the same columns as the window. Each Refresh pulls a fresh snapshot from the
 * function the window was given. showEvent starts the timer and hideEvent stops it, so a hidden
 * window asks for no snapshots. Refresh reuses existing items, sets only changed texts, then
 * FitColumns widens the columns to their contents.
 */
#include "stats/comm_stats_window.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/csv_file.h"

namespace velmora {

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kColumnPadding = 16;  // the cell's margins on both sides, with a little room

std::string Count(std::uint64_t value) { return std::to_string(value); }

// Translates in the class's context, so these free functions give the same texts as tr() inside
// CommStatsWindow.
std::string Tr(const char* text) { return QCoreApplication::translate("velmora::CommStatsWindow", text).toStdString(); }

}  // namespace

// The number of headers fixes the table's column count and the length every row of CommStatsCells
// is padded to.
std::vector<std::string> CommStatsHeaders() {
  static const char* const kHeaders[] = {
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "设备ID"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "设备名称"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "地址"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "请求"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "成功"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "超时"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "CRC/帧错误"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "异常应答"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "链路故障"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "其他"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "重连"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "最近响应(ms)"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "平均响应(ms)"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "最大响应(ms)"),
      QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "可用率(%)"),
  };
  std::vector<std::string> headers;
  for (const char* header : kHeaders) headers.push_back(Tr(header));
  return headers;
}

std::vector<std::string> CommStatsCells(const CommStatsRow& row) {
  const DeviceCommStats& s = row.stats;
  // A disabled or not yet seen device keeps its id, name and address and fills the rest with "--".
  // With fifteen headers the three cells grow to fifteen, indexes 3 to 14 being "--". A disabled
  // device then shows 停用 in the requests column.
  if (!row.enabled || !row.seen) {
    std::vector<std::string> cells = {row.id, row.name, row.address};
    cells.resize(CommStatsHeaders().size(), "--");
    if (!row.enabled) cells[3] = Tr(QT_TRANSLATE_NOOP("velmora::CommStatsWindow", "停用"));
    return cells;
  }
  // The order must match CommStatsHeaders. The three response columns pass microsecond values to
  // FormatResponseMs.
  return {row.id,
          row.name,
          row.address,
          Count(s.requests),
          Count(s.goodReplies),
          Count(s.timeouts),
          Count(s.frameErrors),
          Count(s.exceptions),
          Count(s.linkErrors),
          Count(s.otherErrors),
          Count(s.reconnects),
          FormatResponseMs(static_cast<double>(s.lastResponseUs)),
          FormatResponseMs(s.MeanResponseUs()),
          FormatResponseMs(static_cast<double>(s.maxResponseUs)),
          FormatAvailability(s.AvailabilityPercent())};
}

// The header line comes first, then one line per snapshot row. Each field goes through CsvField,
// and lines end in CRLF.
std::string CommStatsCsv(const CommStatsSnapshot& snapshot) {
  std::string csv;
  const auto line = [&csv](const std::vector<std::string>& cells) {
    // The comma goes before every field but the first, so no line starts or ends with one.
    for (std::size_t i = 0; i < cells.size(); ++i) csv += (i > 0 ? "," : "") + CsvField(cells[i]);
    csv += "\r\n";
  };
  line(CommStatsHeaders());
  for (const CommStatsRow& row : snapshot.rows) line(CommStatsCells(row));
  return csv;
}

CommStatsWindow::CommStatsWindow(std::function<CommStatsSnapshot()> snapshot, QWidget* parent)
    : QDialog(parent), snapshot_(std::move(snapshot)) {
  // These flags give the dialog minimise and maximise buttons as well as a close button.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(tr("通讯统计"));
  table_ = new QTableWidget(this);
  table_->setObjectName(QStringLiteral("statsTable"));
  table_->setColumnCount(static_cast<int>(CommStatsHeaders().size()));
  QStringList headers;
  for (const std::string& h : CommStatsHeaders()) headers << QString::fromStdString(h);
  table_->setHorizontalHeaderLabels(headers);
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setAlternatingRowColors(true);
  table_->horizontalHeader()->setMinimumSectionSize(52);
  table_->setFocusPolicy(Qt::NoFocus);

  sinceLabel_ = new QLabel(this);
  sinceLabel_->setObjectName(QStringLiteral("sinceLabel"));
  exportButton_ = new QPushButton(tr("导出CSV"), this);
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  // With auto-default off, neither button becomes the default that Enter would press when it has
  // focus.
  exportButton_->setAutoDefault(false);
  auto* closeButton = new QPushButton(tr("关闭"), this);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setAutoDefault(false);
  connect(exportButton_, &QPushButton::clicked, this, &CommStatsWindow::ExportCommand);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* bottom = new QHBoxLayout();
  bottom->addWidget(sinceLabel_, 1);
  bottom->addWidget(exportButton_);
  bottom->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addLayout(bottom);

  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, &CommStatsWindow::Refresh);
  // Filling the table first lets FitColumns size the columns from the first snapshot, so the
  // header length measured below covers real texts.
  Refresh();
  // Wide enough for every column (the English headers are wider than the standard width allows).
  const int columns = table_->horizontalHeader()->length() + 2 * table_->frameWidth() +
                      table_->verticalScrollBar()->sizeHint().width() + 24;
  // The window is at least 1100 pixels wide and wider when the columns need it.
  resize(std::max(1100, columns), 360);
}

void CommStatsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Refreshing at once means the table never shows a second-old snapshot when the window
  // reappears.
  Refresh();
  refresh_->start(kRefreshMs);
}

void CommStatsWindow::hideEvent(QHideEvent* event) {
  refresh_->stop();
  QDialog::hideEvent(event);
}

void CommStatsWindow::Refresh() {
  const CommStatsSnapshot snapshot = snapshot_();
  // Updates are off while every cell is rewritten, so the table repaints once rather than per
  // cell.
  table_->setUpdatesEnabled(false);
  table_->setRowCount(static_cast<int>(snapshot.rows.size()));
  for (int r = 0; r < static_cast<int>(snapshot.rows.size()); ++r) {
    const std::vector<std::string> cells = CommStatsCells(snapshot.rows[static_cast<std::size_t>(r)]);
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
      QTableWidgetItem* item = table_->item(r, c);
      // Each item is created once and its alignment set then. Columns from index 3 on hold numbers
      // and are right-aligned.
      if (item == nullptr) {
        item = new QTableWidgetItem();
        item->setTextAlignment(c >= 3 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
        table_->setItem(r, c, item);
      }
      const QString text = QString::fromStdString(cells[static_cast<std::size_t>(c)]);
      // Only a changed text is set, so counters that did not move leave their cells alone.
      if (item->text() != text) item->setText(text);
    }
  }
  FitColumns();
  table_->setUpdatesEnabled(true);
  // A zero start time means acquisition has not been started since the counters began.
  if (snapshot.sinceMs == 0) {
    sinceLabel_->setText(tr("尚未启动采集"));
  } else {
    const QString since =
        QDateTime::fromMSecsSinceEpoch(snapshot.sinceMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    sinceLabel_->setText(snapshot.running ? tr("自 %1 启动采集以来的统计，每秒刷新").arg(since)
                                          : tr("%1 启动的采集已停止，显示该次采集的统计").arg(since));
  }
}

void CommStatsWindow::FitColumns() {
  // Each column as wide as its header and its cells, measured in their own fonts (a header's
  // size hint can fall short of its text in some fonts, Chinese ones among them).
  const QFontMetrics header(table_->horizontalHeader()->font());
  const QFontMetrics cells(table_->font());
  for (int c = 0; c < table_->columnCount(); ++c) {
    const QTableWidgetItem* title = table_->horizontalHeaderItem(c);
    // The floor of 52 matches the header's minimum section size. For example, a header 60 pixels
    // wide gives a column of 76 before the cells are measured.
    int width =
        std::max(52, header.horizontalAdvance(title != nullptr ? title->text() : QString()) + kColumnPadding);
    for (int r = 0; r < table_->rowCount(); ++r) {
      if (const QTableWidgetItem* item = table_->item(r, c)) {
        width = std::max(width, cells.horizontalAdvance(item->text()) + kColumnPadding);
      }
    }
    // The width is set only when it differs, so a steady table is not laid out again every second.
    if (table_->columnWidth(c) != width) table_->setColumnWidth(c, width);
  }
}

bool CommStatsWindow::ExportCsv(const QString& path, QString& error) const {
  std::string message;
  // The export takes its own snapshot rather than reading the table, so the file holds the
  // counters at the moment of export. These can be newer than the last refresh.
  if (!WriteCsvFile(path.toStdString(), CommStatsCsv(snapshot_()), message)) {
    error = QString::fromStdString(message);
    return false;
  }
  return true;
}

void CommStatsWindow::ExportCommand() {
  // The suggested name carries the local time as yyyyMMdd_HHmmss, so repeated exports do not share
  // a name.
  const QString name = tr("通讯统计_%1.csv")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
  const QString path = AskSavePath(this, tr("导出CSV"), name, CsvFilter());
  // An empty path returns without writing anything.
  if (path.isEmpty()) return;
  QString error;
  if (!ExportCsv(path, error)) QMessageBox::warning(this, tr("导出CSV"), error);
}

}  // namespace velmora
