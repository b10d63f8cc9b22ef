#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace velmora {

enum class MessageButtons { Ok, YesNo };

// A modal message box with the buttons labelled in Chinese ("确定", "是", "否").
// True when the operator answered Yes (or OK for an OK-only box).
bool ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    MessageButtons buttons = MessageButtons::Ok);

}  // namespace velmora
