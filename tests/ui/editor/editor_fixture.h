#pragma once

#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QWidget>

#include "editor/channel_table.h"
#include "editor/device_edit_dlg.h"
#include "editor/device_editor_host.h"
#include "editor/editor_message.h"
#include "model/device_config.h"

namespace velmora::test {

// The main window as the editor sees it: a device table and the running indicator.
class FakeHost : public DeviceEditorHost {
 public:
  std::vector<DeviceConfig> devices;
  bool running = false;

  std::vector<DeviceConfig> ConfiguredDevices() const override { return devices; }
  bool IsAcquisitionRunning() const override { return running; }
};

struct ShownMessage {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};

// Records the editor's message boxes instead of showing them, for the life of the recorder.
class MessageRecorder {
 public:
  MessageRecorder() {
    previous_ = SetEditorMessageHook(
        [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
          messages.append({icon, title, text});
        });
  }
  ~MessageRecorder() { SetEditorMessageHook(std::move(previous_)); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  QList<ShownMessage> messages;

 private:
  EditorMessageHook previous_;
};

// A control of a dialog by its control number.
template <typename Widget>
Widget* Control(const QWidget& dialog, int controlId) {
  for (Widget* widget : dialog.findChildren<Widget*>()) {
    if (widget->property("controlId").toInt() == controlId) return widget;
  }
  return nullptr;
}

inline QLineEdit* CellEditor(const QWidget& dialog) { return Control<QLineEdit>(dialog, 1400); }
inline ChannelTable* Table(const QWidget& dialog) { return Control<ChannelTable>(dialog, 1214); }
inline QComboBox* Combo(const QWidget& dialog, int controlId) { return Control<QComboBox>(dialog, controlId); }
inline QLineEdit* Edit(const QWidget& dialog, int controlId) { return Control<QLineEdit>(dialog, controlId); }

inline bool ShowAndActivate(QWidget& dialog) {
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  return QTest::qWaitForWindowExposed(&dialog) && QTest::qWaitForWindowActive(&dialog);
}

// Types text into a widget one character at a time, as key presses carrying the character
// (QTest::keyClicks knows only Latin-1 keys). A character outside the Basic Multilingual Plane
// comes in one key press, as a keyboard or an input method delivers it.
inline void TypeText(QWidget* widget, const QString& text) {
  for (int i = 0; i < text.size(); ++i) {
    const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, length);
    i += length - 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
    QApplication::sendEvent(widget, &release);
  }
}

// Clicks a cell of the channel table as the operator would.
inline void ClickCell(const QWidget& dialog, int row, int column) {
  ChannelTable* table = Table(dialog);
  const QRect cell = table->visualRect(table->model()->index(row, column));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

// Waits until the cell editor is open on the cell (the edit starts after the click is handled).
inline bool WaitForEditorOn(const QWidget& dialog, int row, int column) {
  ChannelTable* table = Table(dialog);
  QLineEdit* editor = CellEditor(dialog);
  return QTest::qWaitFor([&] {
    if (editor->isHidden()) return false;
    const QRect cell = table->visualRect(table->model()->index(row, column));
    const QPoint centre = table->viewport()->mapTo(&dialog, cell.center());
    return editor->geometry().contains(centre) && editor->hasFocus();
  }, 10000);
}

// Opens the editor on a cell, replaces its text by typing, and ends with the given key.
inline bool TypeIntoCell(const QWidget& dialog, int row, int column, const QString& text,
                         Qt::Key endKey = Qt::Key_Return) {
  ClickCell(dialog, row, column);
  if (!WaitForEditorOn(dialog, row, column)) return false;
  QLineEdit* editor = CellEditor(dialog);
  editor->selectAll();
  QTest::keyClick(editor, Qt::Key_Delete);
  TypeText(editor, text);
  QTest::keyClick(editor, endKey);
  return true;
}

}  // namespace velmora::test
