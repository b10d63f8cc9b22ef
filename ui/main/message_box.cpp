#include "main/message_box.h"

#include <QCoreApplication>
#include <QPushButton>

namespace velmora {

bool ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    MessageButtons buttons) {
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
  if (buttons == MessageButtons::YesNo) {
    box.addButton(QMessageBox::Yes)->setText(QCoreApplication::translate("velmora::MessageBox", "是"));
    box.addButton(QMessageBox::No)->setText(QCoreApplication::translate("velmora::MessageBox", "否"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.addButton(QMessageBox::Ok)->setText(QCoreApplication::translate("velmora::MessageBox", "确定"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  const int answer = box.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

}  // namespace velmora
