#pragma once

#include <array>
#include <string>
#include <vector>

#include <QStringList>
#include <QTableView>

#include "main/main_layout.h"

namespace velmora {

// What both list views of the main window share: report view with full-row single selection,
// 32-pixel rows, white background, the six-column fitting rule, and a complete repaint after
// every scroll so that the drawing that spans several rows never shows stale pieces.
class ListViewBase : public QTableView {
  Q_OBJECT

 public:
  ListViewBase(const std::array<int, 5>& baseWidths, int lastMinimum, QWidget* parent = nullptr);

  // Sets the column widths from the client width (twice, as a scroll bar may come or go), each
  // column at least as wide as its texts need (NeededWidths).
  void FitColumns();

  // The width each column needs: its header, the texts of its rows and the texts it can show
  // later (SetLaterTexts), with the cells' padding.
  ColumnWidths NeededWidths() const;

  void setModel(QAbstractItemModel* model) override;

  // The first row at least partly visible, or 0.
  int FirstVisibleRow() const;
  // Scrolls so that the row (held within the rows) is the first visible one.
  void RestoreFirstVisibleRow(int row);

  static constexpr int kRowHeight = 32;

 protected:
  // Texts a column can show beyond those of its rows now (status texts that come and go).
  void SetLaterTexts(int column, const std::vector<std::string>& texts);
  // Whether a row is drawn in the bold font; the padding a column's cells keep on both sides.
  virtual bool BoldRow(int row) const;
  virtual int CellPadding(int column) const;
  // Whether a column wraps its texts onto several lines where it is too narrow (only its header
  // then counts towards what it needs).
  virtual bool WrapsColumn(int column) const;

  void scrollContentsBy(int dx, int dy) override;
  // Repaints only the visible part of the changed rows (the rows of one device on an update),
  // so updates for rows out of view cost no painting at all.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;

 private:
  std::array<int, 5> baseWidths_;
  int lastMinimum_;
  std::array<QStringList, 6> laterTexts_;
  // NeededWidths as of the model's last reset (the rows' texts that matter change only with it).
  ColumnWidths needed_{};
  bool neededValid_ = false;
};

}  // namespace velmora
