#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include "main/list_view_base.h"

namespace velmora {

// Draws a device-list cell: the row's background and text colour from its state and selection
// (the all-devices row in the bold font), the row's border lines, the column separator and, for
// the selected row, a 4-pixel marker at its left edge. Neither the toolkit's selection highlight
// nor its focus frame is drawn.
class DeviceListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  DeviceListDelegate(const QFont& boldListFont, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QFont boldListFont_;
};

// The device list view: list view 1105, with a band under its header.
class DeviceListView : public ListViewBase {
  Q_OBJECT

 public:
  explicit DeviceListView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool BoldRow(int row) const override { return row == 0; }
};

}  // namespace velmora
