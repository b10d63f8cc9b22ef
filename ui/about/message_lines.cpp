#include "about/message_lines.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace velmora {

namespace {

// The widest a message box lets its text become before it wraps it anywhere (Qt's own limit),
// less the room of the icon and the margins beside the text.
int WidestTextRoom(const QMessageBox& box) {
  const QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return 500;
  const int screenWidth = screen->availableGeometry().width();
  const int boxLimit = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
  return std::max(0, boxLimit - 120);
}

}  // namespace

void KeepMessageLinesWhole(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label == nullptr) return;
  const QFontMetrics metrics(label->font());
  int widest = 0;
  for (const QString& line : box.text().split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  // A little slack for the rounding of the text layout.
  const int wanted = widest + metrics.averageCharWidth() + 2 * label->margin();
  label->setMinimumWidth(std::min(wanted, WidestTextRoom(box)));
}

}  // namespace velmora
