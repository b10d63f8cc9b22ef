/*
 * Sets up the table-view behaviour both lists share and sizes their six columns. NeededWidths
 * measures the headers, the row texts and the later texts. FitColumns caches that result until the
 * model resets or its rows or layout change, then hands it with the viewport width to
 * FitColumnWidths. dataChanged narrows repaints to the visible changed rows, while scrolling
 * repaints the whole viewport.
 */
#include "main/list_view_base.h"

#include <algorithm>
#include <cmath>

#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>

#include "main/main_layout.h"

namespace velmora {

ListViewBase::ListViewBase(const std::array<int, 5>& baseWidths, int lastMinimum, QWidget* parent)
    : QTableView(parent), baseWidths_(baseWidths), lastMinimum_(lastMinimum) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // Per-item vertical scrolling makes the scroll bar's value a row index, which
  // RestoreFirstVisibleRow relies on.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFocusPolicy(Qt::StrongFocus);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A 1-pixel minimum lets the fitting rule set any width it computes.
  horizontalHeader()->setMinimumSectionSize(1);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, Qt::white);
  setPalette(p);
}

void ListViewBase::SetLaterTexts(int column, const std::vector<std::string>& texts) {
  QStringList& later = laterTexts_[static_cast<std::size_t>(column)];
  later.clear();
  // Each call replaces the column's earlier list.
  for (const std::string& text : texts) later << QString::fromStdString(text);
}

bool ListViewBase::BoldRow(int) const { return false; }

int ListViewBase::CellPadding(int) const { return 6; }

bool ListViewBase::WrapsColumn(int) const { return false; }

ColumnWidths ListViewBase::NeededWidths() const {
  ColumnWidths needed{};
  // Without a model, or with fewer than six columns, every width is 0.
  if (model() == nullptr || model()->columnCount() < 6) return needed;
  // Measured to the fraction of a pixel and rounded up, with the 1-pixel column line: a text
  // that takes its cell to the last pixel is not shortened by the drawing.
  const QFontMetricsF headerMetrics(horizontalHeader()->font());
  const QFontMetricsF metrics(font());
  QFont boldFont = font();
  boldFont.setBold(true);
  const QFontMetricsF bold(boldFont);
  const auto width = [](const QFontMetricsF& m, const QString& text, int padding) {
    // A text 57.3 pixels wide with 6 pixels of padding on each side needs 58 + 12 + 1 = 71.
    return static_cast<int>(std::ceil(m.horizontalAdvance(text))) + padding + 1;
  };
  const int rows = model()->rowCount();
  for (int c = 0; c < 6; ++c) {
    const int padding = 2 * CellPadding(c);
    // A header keeps the style's 4-pixel margin on each side.
    int column = width(headerMetrics, model()->headerData(c, Qt::Horizontal).toString(), 8);
    for (int r = 0; r < rows; ++r) {
      const QString text = model()->index(r, c).data().toString();
      if (!WrapsColumn(c)) {
        column = std::max(column, width(BoldRow(r) ? bold : metrics, text, padding));
        continue;
      }
      // A column that wraps needs its longest word (its texts break between words).
      for (const QString& word :
           text.split(QRegularExpression(QStringLiteral("\\s+|(?<=-)")), Qt::SkipEmptyParts)) {
        column = std::max(column, width(BoldRow(r) ? bold : metrics, word, padding));
      }
    }
    for (const QString& text : laterTexts_[static_cast<std::size_t>(c)]) {
      // Later texts are measured in the regular font, whichever row may show them.
      column = std::max(column, width(metrics, text, padding));
    }
    needed[static_cast<std::size_t>(c)] = column;
  }
  return needed;
}

void ListViewBase::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  neededValid_ = false;
  if (model == nullptr) return;
  const auto invalidate = [this] { neededValid_ = false; };
  connect(model, &QAbstractItemModel::modelReset, this, invalidate);
  connect(model, &QAbstractItemModel::rowsInserted, this, invalidate);
  connect(model, &QAbstractItemModel::rowsRemoved, this, invalidate);
  // A change of cell texts within rows does not clear the cache; the widths stay as of the last
  // reset or row change.
  connect(model, &QAbstractItemModel::layoutChanged, this, invalidate);
}

void ListViewBase::FitColumns() {
  if (model() == nullptr || model()->columnCount() < 6) return;
  if (!neededValid_) {
    needed_ = NeededWidths();
    neededValid_ = true;
  }
  const ColumnWidths& needed = needed_;
  // A scroll bar may appear or disappear after the first pass and change the viewport width; the
  // second pass fits the width that results.
  for (int pass = 0; pass < 2; ++pass) {
    const ColumnWidths widths = FitColumnWidths(viewport()->width(), baseWidths_, lastMinimum_, needed);
    for (int c = 0; c < 6; ++c) setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    updateGeometries();
  }
}

int ListViewBase::FirstVisibleRow() const {
  const int row = rowAt(0);
  return row < 0 ? 0 : row;
}

void ListViewBase::RestoreFirstVisibleRow(int row) {
  if (model() == nullptr) return;
  const int rows = model()->rowCount();
  if (rows <= 0) return;
  const int t = std::clamp(row, 0, rows - 1);
  // Runs any pending layout so the scroll bar's range covers the current rows before the value is
  // set; row 40 with 10 rows is held at 9.
  executeDelayedItemsLayout();
  updateGeometries();
  verticalScrollBar()->setValue(t);
}

void ListViewBase::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  if (!topLeft.isValid() || !bottomRight.isValid() || model() == nullptr) {
    QTableView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  const int firstVisible = rowAt(0);
  // With no visible row there is nothing to repaint.
  if (firstVisible < 0) return;
  int lastVisible = rowAt(viewport()->height() - 1);
  // rowAt gives -1 when the rows end above the viewport's bottom; the last row is then the last
  // visible one.
  if (lastVisible < 0) lastVisible = model()->rowCount() - 1;
  const int top = std::max(topLeft.row(), firstVisible);
  const int bottom = std::min(bottomRight.row(), lastVisible);
  if (top > bottom) return;
  const int y0 = rowViewportPosition(top);
  const int y1 = rowViewportPosition(bottom) + rowHeight(bottom);
  // The base handler is not called on this path. When rows 5 to 8 change and rows 0 to 6 are
  // visible, only the band of rows 5 and 6 is repainted.
  viewport()->update(QRect(0, y0, viewport()->width(), y1 - y0));
}

void ListViewBase::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  // Repaints the whole viewport after the base scroll, so nothing drawn for the old position is
  // kept.
  viewport()->update();
}

}  // namespace velmora
