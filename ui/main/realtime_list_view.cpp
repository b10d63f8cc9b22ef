/*
 * Paints the realtime table in two passes: the delegate fills each cell and draws its text in the
 * colour of the row's state, then the view's paintEvent draws over the device column one merged
 * cell per device spanning all of its rows, followed by the grid lines. The delegate and the
 * merged cells both pick white or the odd-row colour by the parity of the device's table index,
 * while the other columns stripe by row parity. Merged cells and grid rely on
 * RealtimeListModel::RunOf for a device's first and last row.
 */
#include "main/realtime_list_view.h"

#include <algorithm>

#include <QPainter>
#include <QTextLayout>

#include "main/list_colours.h"
#include "main/list_roles.h"
#include "main/main_layout.h"
#include "main/list_texts.h"
#include "main/realtime_list_model.h"

namespace velmora {

namespace {

constexpr int kTextPadding = 6;

// Same parity as the model's GroupRole, so the delegate's background and the merged cell agree.
QColor GroupColour(int deviceIndex) { return deviceIndex % 2 ? colours::kOddRow : colours::kWhite; }

// A device's name in its merged cell: on one line where it fits, else on as many lines as the
// cell's height holds (broken between words), centred; shortened with an ellipsis only where even
// that does not fit.
void DrawDeviceName(QPainter& painter, const QRect& rect, const QString& name, const QFontMetrics& metrics) {
  // A negative width is clamped to 0, and at width 0 the wrapping attempt is skipped.
  const int width = std::max(0, rect.width());
  if (metrics.horizontalAdvance(name) > width && width > 0) {
    QTextLayout layout(name, painter.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // Each line gets the full width and is stacked under the previous one, so height ends as the
    // total height of the wrapped text.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, height));
      height += line.height();
    }
    layout.endLayout();
    // Wrapped text that fits is centred vertically: two 15-pixel lines in a 50-pixel cell start 10
    // pixels down.
    if (height <= rect.height()) {
      layout.draw(&painter, QPointF(rect.left(), rect.top() + (rect.height() - height) / 2));
      return;
    }
  }
  // Reached both when the name fits on one line (elidedText then leaves it whole) and when even
  // the wrapped lines are too tall.
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(name, Qt::ElideRight, width));
}

}  // namespace

void RealtimeListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  using namespace colours;
  const QRect r = option.rect;
  painter->save();
  if (index.column() == RealtimeListModel::DeviceColumn) {
    // Only the background, since the merged cell that paintEvent draws covers this column's text.
    painter->fillRect(r, index.data(GroupRole).toInt() ? kOddRow : kWhite);
    painter->restore();
    return;
  }
  // The other columns stripe by row, not by device.
  painter->fillRect(r, index.row() % 2 ? kOddRow : kWhite);
  QColor text;
  switch (static_cast<RealtimeListModel::RowState>(index.data(RowStateRole).toInt())) {
    case RealtimeListModel::AlarmRow: text = kRealtimeAlarmText; break;
    case RealtimeListModel::OnlineRow: text = kRealtimeOnlineText; break;
    case RealtimeListModel::OfflineRow: text = kRealtimeOfflineText; break;
    // Idle and invalid rows use the palette's normal text colour.
    default: text = option.palette.color(QPalette::Text); break;
  }
  const Qt::Alignment alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
  // AlignVCenter is added so a model alignment without a vertical part is still centred.
  const int flags = static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine;
  // 6 pixels of padding on each side; the text is elided to the width that remains.
  const QRect textRect = r.adjusted(kTextPadding, 0, -kTextPadding, 0);
  const QString shown =
      option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
  painter->setFont(option.font);
  painter->setPen(text);
  painter->drawText(textRect, flags, shown);
  painter->restore();
}

RealtimeListView::RealtimeListView(QWidget* parent)
    : ListViewBase(kRealtimeListBaseWidths, kRealtimeListLastMinimum, parent) {
  // The values and the status texts come and go with the readings: the widest of them.
  SetLaterTexts(RealtimeListModel::CurrentColumn, {"-8888.88"});
  SetLaterTexts(RealtimeListModel::VoltageColumn, {"-8888.8"});
  SetLaterTexts(RealtimeListModel::StatusColumn, RealtimeStatusTexts());
}

bool RealtimeListView::WrapsColumn(int column) const { return column == RealtimeListModel::DeviceColumn; }

// 7 on each side adds up to the same 14 pixels as 8 plus 6.
int RealtimeListView::CellPadding(int column) const {
  // The merged device cell keeps 8 pixels at its left and 6 at its right.
  return column == RealtimeListModel::DeviceColumn ? 7 : kTextPadding;
}

void RealtimeListView::SetRealtimeModel(RealtimeListModel* model) {
  realtimeModel_ = model;
  // The typed pointer is kept for RunOf and RowData, which the generic model interface does not
  // offer.
  setModel(model);
}

void RealtimeListView::paintEvent(QPaintEvent* event) {
  // Cells first, so the merged cells and the grid are drawn on top of them.
  ListViewBase::paintEvent(event);
  if (realtimeModel_ == nullptr) return;

  QPainter painter(viewport());
  const int clientW = viewport()->width();
  const int clientH = viewport()->height();
  const int y0 = 0;  // the viewport starts at the header's bottom edge
  const QRect below(0, y0, clientW, clientH - y0);
  painter.setClipRect(below);

  const int rows = realtimeModel_->rowCount();
  int first = rows > 0 ? rowAt(y0) : -1;
  int last = rows > 0 ? rowAt(clientH - 1) : -1;
  // rowAt gives -1 past the last row; when the rows end above the viewport's bottom, last falls
  // back to the final row.
  if (first >= 0 && last < 0) last = rows - 1;

  // Merged device cells.
  const int x0 = columnViewportPosition(RealtimeListModel::DeviceColumn);
  const int x1 = x0 + columnWidth(RealtimeListModel::DeviceColumn);
  // Skipped when the device column is hidden or only one pixel wide.
  if (x1 - 1 > x0) {
    // Blanks the whole column first, including any space under the last row.
    painter.fillRect(QRect(x0, y0, x1 - x0, clientH - y0), colours::kWhite);
    painter.setFont(font());
    painter.setPen(colours::kMergedCellText);
    const QFontMetrics metrics(font());
    for (int r = first; r >= 0 && r <= last;) {
      // The run may begin above the viewport or end below it; the cell keeps its full extent so
      // the name stays centred over all the device's rows and moves with scrolling, while drawing
      // is clipped to the visible part.
      const auto [f, l] = realtimeModel_->RunOf(r);
      const int top = rowViewportPosition(f);
      const int bottom = rowViewportPosition(l) + rowHeight(l);
      const QRect cell(x0, top, x1 - x0, bottom - top);
      const QRect visible = cell & below;
      if (visible.height() > 0) {
        const int device = realtimeModel_->RowData(f) / kRealtimeRowDataStride;
        painter.fillRect(visible, GroupColour(device));
        painter.save();
        painter.setClipRect(visible, Qt::IntersectClip);
        // 8 pixels in from the left and 6 from the right; the extra -1 is because QRect's
        // two-corner constructor takes inclusive right and bottom coordinates.
        const QRect textRect(QPoint(x0 + 8, top), QPoint(x1 - 6 - 1, bottom - 1));
        const QString name =
            realtimeModel_->index(f, RealtimeListModel::DeviceColumn).data(Qt::DisplayRole).toString();
        DrawDeviceName(painter, textRect, name, metrics);
        painter.restore();
      }
      // Jumps to the row after the run; the max guarantees progress even if the run were to end
      // before r.
      r = std::max(l + 1, r + 1);
    }
  }

  // Grid: a line under the header, column separators, and a line under every row that spans
  // the device column only under the last row of a device.
  painter.fillRect(QRect(0, y0, clientW, 1), colours::kRealtimeGrid);
  for (int c = 0; c < RealtimeListModel::ColumnCount; ++c) {
    // The column's last pixel, so each separator lies inside its own column.
    const int x = columnViewportPosition(c) + columnWidth(c) - 1;
    if (x >= 0 && x < clientW) painter.fillRect(QRect(x, y0, 1, clientH - y0), colours::kRealtimeGrid);
  }
  for (int r = first; r >= 0 && r <= last; ++r) {
    const int y = rowViewportPosition(r) + rowHeight(r) - 1;
    const bool lastOfRun = realtimeModel_->RunOf(r).second == r;
    // Lines inside a device's rows start at x1, just right of the device column, so its merged
    // cell reads as one.
    const int startX = lastOfRun ? 0 : x1;
    if (startX < clientW) painter.fillRect(QRect(startX, y, clientW - startX, 1), colours::kRealtimeGrid);
  }
}

}  // namespace velmora
