#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace velmora {

// Every message box of the device editor goes through here: a modal box with the given icon,
// title and text and one "确定" button.
void ShowEditorMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text);

// Replaces how the editor shows its messages (tests record them instead of blocking on a box).
// An empty hook restores the message box. Returns the hook that was in place.
using EditorMessageHook =
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)>;
EditorMessageHook SetEditorMessageHook(EditorMessageHook hook);

}  // namespace velmora
