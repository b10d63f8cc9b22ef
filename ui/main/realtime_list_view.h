#pragma once

#include <QStyledItemDelegate>

#include "main/list_view_base.h"

namespace velmora {

class RealtimeListModel;

// Draws a realtime cell: striped background, text in the row's state colour; the device column is
// only filled with its device's group colour, as the view paints the merged device cells.
class RealtimeListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The realtime list view: list view 1106. After the cells it paints one merged cell per device
// over all of the device's rows (the name vertically centred, ending in an ellipsis when it does
// not fit) and the grid, whose lines inside a device's rows stop at the device column.
class RealtimeListView : public ListViewBase {
  Q_OBJECT

 public:
  explicit RealtimeListView(QWidget* parent = nullptr);
  void SetRealtimeModel(RealtimeListModel* model);

 protected:
  void paintEvent(QPaintEvent* event) override;
  int CellPadding(int column) const override;
  bool WrapsColumn(int column) const override;

 private:
  RealtimeListModel* realtimeModel_ = nullptr;
};

}  // namespace velmora
