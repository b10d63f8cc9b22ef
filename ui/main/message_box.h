#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace velmora {

// YesNoDefaultNo: a question whose answer Yes does something that cannot be undone, so that a
// stray Enter answers No.
enum class MessageButtons { Ok, YesNo, YesNoDefaultNo };

// A modal message box with the buttons labelled in Chinese ("确定", "是", "否"). The text is
// plain text (names typed by the operator are never read as markup), and each of its lines is
// kept whole where the screen allows. A box whose parent is not shown yet (at start-up) is
// centred on the screen instead of on the hidden parent.
// True when the operator answered Yes (or OK for an OK-only box).
bool ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    MessageButtons buttons = MessageButtons::Ok);

}  // namespace velmora
