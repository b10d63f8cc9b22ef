// The settings dialog on a 1366×768 screen (the offscreen platform given that one screen): the
// dialog with its frame fits the screen, 确定 and 取消 are in view without scrolling, and every
// control can be scrolled into view inside the dialog.

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "settings/settings_dlg.h"

using namespace velmora;

namespace {

// Every setting that shows something: all groups in use, reports scheduled.
StationSettings Full() {
  StationSettings s;
  s.mqtt.enabled = true;
  s.mqtt.host = "127.0.0.1";
  s.report.daily = true;
  s.report.monthly = true;
  s.notify.enabled = true;
  s.notify.sound = kSoundUntilAcknowledged;
  s.notify.eventsProblems = NotifyEventsProblems("Alarm-Raised,ofline");
  return s;
}

// Whether the widget's whole rectangle shows inside the dialog (and inside the scroll area's
// viewport when it lies on the scrolled page).
bool Shown(const QDialog& dialog, const QScrollArea& scroll, const QWidget& widget) {
  const QRect inDialog(widget.mapTo(&dialog, QPoint(0, 0)), widget.size());
  if (!dialog.rect().contains(inDialog)) return false;
  if (!scroll.widget()->isAncestorOf(&widget)) return true;
  const QRect inViewport(widget.mapTo(scroll.viewport(), QPoint(0, 0)), widget.size());
  return scroll.viewport()->rect().contains(inViewport);
}

// Scrolls the page as a user would until the whole widget shows (the scroll area's own
// ensureWidgetVisible stops at a spin box's text cursor).
void ScrollTo(QScrollArea& scroll, const QWidget& widget) {
  if (!scroll.widget()->isAncestorOf(&widget)) return;
  const int top = widget.mapTo(scroll.widget(), QPoint(0, 0)).y();
  const int bottom = top + widget.height();
  QScrollBar* bar = scroll.verticalScrollBar();
  if (bottom > bar->value() + scroll.viewport()->height()) bar->setValue(bottom - scroll.viewport()->height());
  if (top < bar->value()) bar->setValue(top);
}

}  // namespace

class SettingsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void EveryControlIsReachableAt1366x768() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->geometry().size(), QSize(1366, 768));
    SettingsDialog dialog(Full(), "/etc/velmora/Velmora.ini");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(dialog.frameGeometry().height() <= screen->availableGeometry().height(),
             qPrintable(QString::number(dialog.frameGeometry().height())));
    auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
    QVERIFY(scroll != nullptr);
    for (const char* name : {"okButton", "cancelButton"}) {
      QVERIFY2(Shown(dialog, *scroll, *dialog.findChild<QPushButton*>(QString::fromLatin1(name))), name);
    }
    int controls = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
      if (!widget->property("controlId").isValid() || !widget->isVisibleTo(&dialog)) continue;
      if (widget->objectName() == QStringLiteral("problem")) continue;  // shown only with a problem
      ScrollTo(*scroll, *widget);
      const QRect inDialog(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
      QVERIFY2(Shown(dialog, *scroll, *widget),
               qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in a dialog of %6x%7, the page scrolled to %8 of %9")
                              .arg(widget->objectName())
                              .arg(inDialog.x())
                              .arg(inDialog.y())
                              .arg(inDialog.width())
                              .arg(inDialog.height())
                              .arg(dialog.width())
                              .arg(dialog.height())
                              .arg(scroll->verticalScrollBar()->value())
                              .arg(scroll->verticalScrollBar()->maximum())));
      ++controls;
    }
    QVERIFY(controls >= 30);
    auto* events = dialog.findChild<QWidget*>(QStringLiteral("notifyEventsProblem"));
    QVERIFY(events != nullptr && events->isVisibleTo(&dialog));
    ScrollTo(*scroll, *events);
    QVERIFY(Shown(dialog, *scroll, *events));
  }
};

int main(int argc, char** argv) {
  // One screen of 1366×768, as on the plant's office laptops.
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("screens.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96}]})");
  file.close();
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
  QApplication app(argc, argv);
  SettingsScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "settings_screen_test.moc"
