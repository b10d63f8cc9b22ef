/*
 * Answers message boxes from a script while tests run. A 20 ms timer polls the top-level widgets
 * for a visible QMessageBox that was not the last one answered. It records the box's caption,
 * text, icon, buttons, geometry and whether each text line fits the label's width. It then clicks
 * the button whose text matches the next scripted answer.
 */
#include "message_box_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace velmora::test {

MessageBoxDriver::MessageBoxDriver(QStringList answers) : answers_(std::move(answers)) {
  connect(&timer_, &QTimer::timeout, this, &MessageBoxDriver::Poll);
  // The timer fires inside the nested event loop of a modal box's exec() too, so a box opened by a
  // blocking call is still answered.
  timer_.start(20);
}

void MessageBoxDriver::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    // handled_ is a QPointer and resets to null when the box is destroyed; skipping it keeps a box
    // that is still visible after its click from being answered twice.
    if (box == nullptr || !box->isVisible() || box == handled_) continue;
    handled_ = box;
    SeenMessageBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.textFormat = box->textFormat();
    if (box->defaultButton() != nullptr) seen.defaultButton = box->defaultButton()->text();
    seen.frame = box->frameGeometry();
    if (box->screen() != nullptr) seen.screenArea = box->screen()->availableGeometry();
    if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label != nullptr) {
      const QFontMetrics metrics(label->font());
      // A line counts as whole when its advance in the label's font is no wider than the label's
      // content area; a single wider line makes linesWhole false.
      seen.linesWhole = true;
      for (const QString& line : seen.text.split(QLatin1Char('\n'))) {
        seen.linesWhole = seen.linesWhole && metrics.horizontalAdvance(line) <= label->contentsRect().width();
      }
    }
    QAbstractButton* toClick = nullptr;
    // One scripted answer is used up per box, even when no button matches it.
    const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
      if (button->text() == answer) toClick = button;
    }
    if (toClick == nullptr) {
      ++unexpected_;
      // value(0) yields null for a box without buttons, which is why the click below checks for
      // null.
      toClick = box->buttons().value(0);
    }
    seen_.append(seen);
    if (toClick != nullptr) toClick->click();
    // At most one box is handled per poll; a box opened by the click waits for the next tick.
    return;
  }
}

}  // namespace velmora::test
