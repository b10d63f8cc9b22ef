#include "main/message_box.h"

#include <QPushButton>

namespace velmora {

bool ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    MessageButtons buttons) {
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
  if (buttons == MessageButtons::YesNo) {
    box.addButton(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.addButton(QMessageBox::No)->setText(QStringLiteral("否"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.addButton(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  const int answer = box.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

}  // namespace velmora
