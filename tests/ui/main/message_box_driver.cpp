#include "message_box_driver.h"

#include <QAbstractButton>
#include <QApplication>

namespace velmora::test {

MessageBoxDriver::MessageBoxDriver(QStringList answers) : answers_(std::move(answers)) {
  connect(&timer_, &QTimer::timeout, this, &MessageBoxDriver::Poll);
  timer_.start(20);
}

void MessageBoxDriver::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr || !box->isVisible() || box == handled_) continue;
    handled_ = box;
    SeenMessageBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    QAbstractButton* toClick = nullptr;
    const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
      if (button->text() == answer) toClick = button;
    }
    if (toClick == nullptr) {
      ++unexpected_;
      toClick = box->buttons().value(0);
    }
    seen_.append(seen);
    if (toClick != nullptr) toClick->click();
    return;
  }
}

}  // namespace velmora::test
