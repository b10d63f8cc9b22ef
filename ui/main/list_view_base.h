#pragma once

#include <array>

#include <QTableView>

namespace velmora {

// What both list views of the main window share: report view with full-row single selection,
// 32-pixel rows, white background, the six-column fitting rule, and a complete repaint after
// every scroll so that the drawing that spans several rows never shows stale pieces.
class ListViewBase : public QTableView {
  Q_OBJECT

 public:
  ListViewBase(const std::array<int, 5>& baseWidths, int lastMinimum, QWidget* parent = nullptr);

  // Sets the column widths from the client width (twice, as a scroll bar may come or go).
  void FitColumns();

  // The first row at least partly visible, or 0.
  int FirstVisibleRow() const;
  // Scrolls so that the row (held within the rows) is the first visible one.
  void RestoreFirstVisibleRow(int row);

  static constexpr int kRowHeight = 32;

 protected:
  void scrollContentsBy(int dx, int dy) override;
  // Repaints only the visible part of the changed rows (the rows of one device on an update),
  // so updates for rows out of view cost no painting at all.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;

 private:
  std::array<int, 5> baseWidths_;
  int lastMinimum_;
};

}  // namespace velmora
