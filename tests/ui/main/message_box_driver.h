#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>

namespace velmora::test {

// What one message box showed.
struct SeenMessageBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // button texts in the box's order
  QString defaultButton;
  Qt::TextFormat textFormat = Qt::AutoText;
  QRect frame;       // where the box is on the screen
  QRect screenArea;  // the available area of the box's screen
  // Every line of the text fits on one line of the box (none is wrapped).
  bool linesWhole = false;
};

// Answers message boxes as an operator would: watches for a visible QMessageBox, records what it
// shows and clicks the button whose text is the next scripted answer (the first button when the
// script is used up, which is counted as unexpected).
class MessageBoxDriver : public QObject {
  Q_OBJECT

 public:
  explicit MessageBoxDriver(QStringList answers = {});

  const QList<SeenMessageBox>& seen() const { return seen_; }
  int unexpected() const { return unexpected_; }

 private:
  void Poll();

  QTimer timer_;
  QStringList answers_;
  QList<SeenMessageBox> seen_;
  QPointer<QMessageBox> handled_;
  int unexpected_ = 0;
};

}  // namespace velmora::test
