#pragma once

#include <QTableWidget>

namespace velmora {

// The device editor's channel table: one row per channel with its number, name and four alarm
// limits. Cells are not edited by the table itself (the editor lays its own line edit over a
// cell); the table draws its grid after its normal painting, over the whole client area, so the
// lines continue below the last row.
class ChannelTable : public QTableWidget {
  Q_OBJECT

 public:
  enum Column { Number, Name, CurrentMin, CurrentMax, VoltageMin, VoltageMax, ColumnCount };

  explicit ChannelTable(QWidget* parent);

  // The widths of the columns: the number column 40, the limit columns 84 and the name column
  // whatever is left of the client width, at least 90.
  void SetColumnWidths();

  // The text of a cell, "" when the cell does not exist.
  QString CellText(int row, int column) const;
  void SetCellText(int row, int column, const QString& text);

  static constexpr int kGridRed = 180;
  static constexpr int kGridGreen = 180;
  static constexpr int kGridBlue = 180;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
};

}  // namespace velmora
