/*
 * Paints device-list cells and the view around them. DeviceListDelegate takes each cell's colours
 * from RowStateRole and the selection, draws its text elided to fit, then draws its border lines.
 * DeviceListView sizes the status column for every status text and paints a band across the
 * viewport top after each repaint. The row-0 checks match the model's all-devices row.
 */
#include "main/device_list_view.h"

#include <QPainter>

#include "main/device_list_model.h"
#include "main/list_colours.h"
#include "main/list_roles.h"
#include "main/list_texts.h"
#include "main/main_layout.h"

namespace velmora {

namespace {

constexpr int kTextPadding = 6;

}  // namespace

DeviceListDelegate::DeviceListDelegate(const QFont& boldListFont, QObject* parent)
    : QStyledItemDelegate(parent), boldListFont_(boldListFont) {}

void DeviceListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  using namespace colours;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const int row = index.row();
  const auto state = static_cast<DeviceListModel::RowState>(index.data(RowStateRole).toInt());
  const QColor ordinary = option.palette.color(QPalette::Text);

  QColor background;
  QColor text;
  QFont font = option.font;
  if (row == 0) {
    background = selected ? kSelectedRow : kAllRow;
    text = selected ? kWhite : kAllRowText;
    font = boldListFont_;
  } else if (selected) {
    background = kSelectedRow;
    text = state == DeviceListModel::AlarmRow ? kSelectedAlarmText : kWhite;
  } else {
    // Rows alternate from the first device row on: row 1 gets kOddRow, row 2 white, row 3 kOddRow
    // again.
    background = row % 2 ? kOddRow : kWhite;
    switch (state) {
      case DeviceListModel::AlarmRow: text = kAlarmText; break;
      case DeviceListModel::DisabledRow: text = kDisabledText; break;
      case DeviceListModel::OnlineRow: text = kOnlineText; break;
      case DeviceListModel::OfflineRow: text = kOfflineText; break;
      // ReadyRow and InvalidRow keep the palette's text colour; AllDevicesRow never gets here, as
      // row 0 is handled first.
      default: text = ordinary; break;
    }
  }

  const QRect r = option.rect;
  // save and restore keep this cell's pen and font from carrying over to the next cell painted
  // with the same painter.
  painter->save();
  painter->fillRect(r, background);

  const QRect textRect = r.adjusted(kTextPadding, 0, -kTextPadding, 0);
  const QFontMetrics metrics(font);
  const QString shown = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
  painter->setFont(font);
  painter->setPen(text);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);

  // Border lines of the row: thin lines at its top and bottom, for the all-devices row a second,
  // 2-pixel line inside each, then the column separator at the cell's right edge.
  const int left = r.left();
  const int top = r.top();
  const int width = r.width();
  const int right = left + width;
  const int bottom = top + r.height();
  const QColor thin = selected ? kSelectedLine : (row == 0 ? kAllRowLine : kDeviceRowLine);
  painter->fillRect(QRect(left, top, width, 1), thin);
  painter->fillRect(QRect(left, bottom - 1, width, 1), thin);
  if (row == 0) {
    const QColor thick = selected ? kSelectedLine : kAllRowBorder;
    painter->fillRect(QRect(left, top + 1, width, 2), thick);
    // For a 32-pixel row starting at y 0, the thin lines sit at 0 and 31 and the thick ones cover
    // 1 to 2 and 29 to 30.
    painter->fillRect(QRect(left, bottom - 3, width, 2), thick);
  }
  painter->fillRect(QRect(right - 1, top, 1, bottom - top), thin);
  // Only column 0 gets the marker, so it appears once per row, at the selected row's left edge.
  if (selected && index.column() == 0) painter->fillRect(QRect(left, top, 4, bottom - top), kSelectionMarker);
  painter->restore();
}

DeviceListView::DeviceListView(QWidget* parent)
    : ListViewBase(kDeviceListBaseWidths, kDeviceListLastMinimum, parent) {
  // Column 0 is sized for every status text a device row can show, so a status change never needs
  // a wider column.
  SetLaterTexts(0, DeviceStatusTexts());
}

void DeviceListView::paintEvent(QPaintEvent* event) {
  ListViewBase::paintEvent(event);
  QPainter painter(viewport());
  // The band is painted after the rows, over them, in viewport coordinates, so it stays at the top
  // whatever the scroll position.
  painter.fillRect(QRect(0, 0, viewport()->width(), 2), colours::kHeaderBand);
}

}  // namespace velmora
