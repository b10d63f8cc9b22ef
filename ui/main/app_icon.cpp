/*
 * Paints the icon at 16, 32, 48 and 64 pixels: a blue rounded square with three yellow bars
 * standing on a common baseline.
 */
#include "main/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace velmora {

QIcon MakeAppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(33, 118, 186));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    // The square is split into eighths; at 32 pixels the unit is 4, so the middle bar is 5 units =
    // 20 high, starts at x = 4 × 3.25 = 13, is 6 wide and ends one unit above the bottom edge.
    const double unit = size / 8.0;
    const double heights[] = {3.0, 5.0, 4.0};
    painter.setBrush(QColor(255, 196, 48));
    for (int bar = 0; bar < 3; ++bar) {
      const double h = heights[bar] * unit;
      painter.drawRect(QRectF(unit * (1.25 + 2.0 * bar), size - unit - h, unit * 1.5, h));
    }
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace velmora
