#include "main/message_box.h"

#include <QPushButton>

#include "about/message_lines.h"

namespace velmora {

bool ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    MessageButtons buttons) {
  // A dialog is placed over the middle of its parent; a parent that is not on the screen yet
  // (the main window while it loads its configuration) would put the box near the top-left
  // corner. Without a parent the box is centred on the screen.
  QWidget* owner = parent != nullptr && parent->isVisible() ? parent : nullptr;
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, owner);
  box.setTextFormat(Qt::PlainText);
  if (buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoDefaultNo) {
    box.addButton(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.addButton(QMessageBox::No)->setText(QStringLiteral("否"));
    box.setDefaultButton(buttons == MessageButtons::YesNo ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.addButton(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  KeepMessageLinesWhole(box);
  const int answer = box.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

}  // namespace velmora
