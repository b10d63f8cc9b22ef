#include "editor/channel_table.h"

#include <algorithm>

#include <QHeaderView>
#include <QPainter>
#include <QPen>

namespace velmora {
namespace {

constexpr int kNumberWidth = 40;
constexpr int kLimitWidth = 84;
constexpr int kNameMinWidth = 90;
// The fixed columns together: the number column and four limit columns.
constexpr int kFixedWidth = kNumberWidth + 4 * kLimitWidth;

struct ColumnLayout {
  const char* header;
  Qt::Alignment alignment;
  int initialWidth;
};

constexpr ColumnLayout kColumns[ChannelTable::ColumnCount] = {
    {"#", Qt::AlignLeft, 36},
    {QT_TRANSLATE_NOOP("velmora::ChannelTable", "通道名称"), Qt::AlignLeft, 90},
    {QT_TRANSLATE_NOOP("velmora::ChannelTable", "I最小"), Qt::AlignRight, 84},
    {QT_TRANSLATE_NOOP("velmora::ChannelTable", "I最大"), Qt::AlignRight, 84},
    {QT_TRANSLATE_NOOP("velmora::ChannelTable", "U最小"), Qt::AlignRight, 84},
    {QT_TRANSLATE_NOOP("velmora::ChannelTable", "U最大"), Qt::AlignRight, 84},
};

}  // namespace

ChannelTable::ChannelTable(QWidget* parent) : QTableWidget(0, ColumnCount, parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  // Tab leaves the table for the next control, as in any list.
  setTabKeyNavigation(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setStretchLastSection(false);
  // The style's own margin is so narrow that the last glyph of a right-aligned header runs into
  // the section border; a little padding keeps the header texts whole.
  horizontalHeader()->setStyleSheet(
      QStringLiteral("QHeaderView::section { padding-left: 3px; padding-right: 4px; }"));

  for (int column = 0; column < ColumnCount; ++column) {
    auto* header = new QTableWidgetItem(tr(kColumns[column].header));
    header->setTextAlignment(kColumns[column].alignment | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, header);
    setColumnWidth(column, kColumns[column].initialWidth);
  }
}

void ChannelTable::SetColumnWidths() {
  setColumnWidth(Number, kNumberWidth);
  setColumnWidth(Name, std::max(kNameMinWidth, viewport()->width() - kFixedWidth));
  for (int column = CurrentMin; column < ColumnCount; ++column) setColumnWidth(column, kLimitWidth);
}

QString ChannelTable::CellText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell ? cell->text() : QString();
}

void ChannelTable::SetCellText(int row, int column, const QString& text) {
  QTableWidgetItem* cell = item(row, column);
  if (!cell) {
    cell = new QTableWidgetItem;
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    cell->setTextAlignment(kColumns[column].alignment | Qt::AlignVCenter);
    setItem(row, column, cell);
  }
  cell->setText(text);
}

void ChannelTable::paintEvent(QPaintEvent* event) {
  QTableWidget::paintEvent(event);

  QPainter painter(viewport());
  painter.setPen(QPen(QColor(kGridRed, kGridGreen, kGridBlue), 0));
  const QRect client = viewport()->rect();
  // The line under the header, then one vertical line at the right edge of every column down
  // to the bottom of the client area, then one line under every row.
  painter.drawLine(client.left(), client.top(), client.right(), client.top());
  for (int column = 0; column < columnCount(); ++column) {
    const int x = columnViewportPosition(column) + columnWidth(column) - 1;
    if (x >= client.left() && x <= client.right()) {
      painter.drawLine(x, client.top(), x, client.bottom());
    }
  }
  for (int row = 0; row < rowCount(); ++row) {
    const int y = rowViewportPosition(row) + rowHeight(row) - 1;
    if (y >= client.top() && y <= client.bottom()) {
      painter.drawLine(client.left(), y, client.right(), y);
    }
  }
}

void ChannelTable::scrollContentsBy(int dx, int dy) {
  QTableWidget::scrollContentsBy(dx, dy);
  // Scrolling moves the painted pixels; a full repaint keeps the grid whole after a sideways move.
  if (dx != 0) {
    viewport()->update();
    horizontalHeader()->viewport()->update();
  }
}

}  // namespace velmora
