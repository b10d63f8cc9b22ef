/*
 * Shows every editor message through a replaceable hook when one is set, or else as a modal
 * plain-text box; the hook is a function-local static, so it exists at first use.
 */
#include "editor/editor_message.h"

#include <utility>

#include <QPushButton>

#include "about/message_lines.h"

namespace velmora {
namespace {

EditorMessageHook& CurrentHook() {
  static EditorMessageHook hook;
  return hook;
}

}  // namespace

void ShowEditorMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text) {
  if (CurrentHook()) {
    CurrentHook()(parent, icon, title, text);
    return;
  }
  // The box has just one accept button, which is both default and escape button, so Enter and Esc
  // close it alike.
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  KeepMessageLinesWhole(box);
  box.exec();
}

EditorMessageHook SetEditorMessageHook(EditorMessageHook hook) {
  return std::exchange(CurrentHook(), std::move(hook));
}

}  // namespace velmora
