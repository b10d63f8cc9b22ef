/*
 * Tests the about dialog by finding its widgets through a "controlId" property and checking their
 * texts, fonts, colours and cursors. The https and mailto addresses the dialog opens are sent to a
 * recorder instead of the desktop. initTestCase installs that recorder for both schemes once, init
 * empties its list before each test, and cleanupTestCase removes the handlers. The tests also
 * check that Qt's own translations follow the interface language and that OK accepts while Escape
 * rejects. A screenshot is saved only when an environment variable names a folder.
 */
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "about/about_dlg.h"
#include "about/product_info.h"
#include "about/ui_language.h"

using velmora::CAboutDlg;

// Collects the addresses the dialog asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Appended in call order, so a test can compare the whole sequence of opened addresses,
  // duplicates included.
  QList<QUrl> opened;

 public slots:
  // QDesktopServices finds this by its slot name "Open", so it must stay a slot with this exact
  // name.
  void Open(const QUrl& url) { opened.append(url); }
};

class AboutDlgTest : public QObject {
  Q_OBJECT

 private:
  // Returns the first child of type Widget whose "controlId" property equals controlId, or nullptr
  // if none matches; a widget without the property reads as 0 through toInt.
  template <typename Widget>
  static Widget* Control(const QWidget& dialog, int controlId) {
    for (Widget* widget : dialog.findChildren<Widget*>()) {
      if (widget->property("controlId").toInt() == controlId) return widget;
    }
    return nullptr;
  }

  static void ClickLabel(QLabel* label) {
    // Clicks the centre of the label's own rect, so the press lands inside the label.
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
  }

  // The cursor the pointer takes at a point of the dialog.
  static Qt::CursorShape CursorAt(QWidget& dialog, QWidget* over) {
    // Maps the widget's centre into dialog coordinates and asks childAt for the topmost widget
    // there; where no child covers the point, the dialog's own cursor is used.
    const QPoint point = over->mapTo(&dialog, over->rect().center());
    QWidget* under = dialog.childAt(point);
    return (under ? under : &dialog)->cursor().shape();
  }

 private slots:
  void initTestCase() {
    // With these handlers, QDesktopServices::openUrl calls for https and mailto go to
    // recorder_.Open rather than to a browser or mail client.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder_, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder_, "Open");
  }

  void cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
  }

  // Cleared before every test, so each one sees only the addresses it caused.
  void init() { recorder_.opened.clear(); }

  void showsProductTextsAndColours() {
    CAboutDlg dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("应用介绍"));
    auto* title = Control<QLabel>(dialog, 1500);
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("澜衡采集模块监测系统"));
    QCOMPARE(title->font().pixelSize(), 18);
    QCOMPARE(title->font().weight(), QFont::Bold);
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(20, 70, 130));
    QCOMPARE(Control<QLabel>(dialog, 1501)->text(), QStringLiteral("版本 V1.0"));
    QVERIFY(Control<QLabel>(dialog, 1503)->text().contains(QStringLiteral("\n\n")));
    for (int link : {1508, 1510}) {
      auto* label = Control<QLabel>(dialog, link);
      QVERIFY(label);
      QVERIFY(label->font().underline());
      QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 102, 204));
    }
    QCOMPARE(Control<QLabel>(dialog, 1508)->text(), QString::fromUtf8(velmora::kMakerWebSite));
    QCOMPARE(Control<QLabel>(dialog, 1510)->text(), QString::fromUtf8(velmora::kMakerEmail));
    QCOMPARE(Control<QPushButton>(dialog, 1516)->text(), QStringLiteral("访问官网"));
    QVERIFY(Control<QPushButton>(dialog, 1)->isDefault());
    // The licence of LICENSE and of the package's copyright file, not a reservation of rights;
    // the line wraps beside the buttons rather than being cut.
    auto* legal = Control<QLabel>(dialog, 1515);
    QVERIFY(legal->text().contains(QStringLiteral("GPL-3.0-or-later")));
    QVERIFY(!legal->text().contains(QStringLiteral("保留所有权利")));
    QVERIFY(legal->wordWrap());
  }

  void handCursorOnlyOverLinks() {
    CAboutDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(CursorAt(dialog, Control<QLabel>(dialog, 1508)), Qt::PointingHandCursor);
    QCOMPARE(CursorAt(dialog, Control<QLabel>(dialog, 1510)), Qt::PointingHandCursor);
    // Plain labels keep the arrow cursor; only the two link labels show the hand.
    for (int other : {1500, 1503, 1506, 1515}) {
      QCOMPARE(CursorAt(dialog, Control<QWidget>(dialog, other)), Qt::ArrowCursor);
    }
    QCOMPARE(CursorAt(dialog, Control<QWidget>(dialog, 1516)), Qt::ArrowCursor);
  }

  void linksOpenMakerAddresses() {
    CAboutDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ClickLabel(Control<QLabel>(dialog, 1508));
    // The website button opens the same address as the website label, which is why web appears
    // twice in the expected list.
    QTest::mouseClick(Control<QPushButton>(dialog, 1516), Qt::LeftButton);
    ClickLabel(Control<QLabel>(dialog, 1510));
    // Labels that are not links open nothing.
    ClickLabel(Control<QLabel>(dialog, 1506));

    const QUrl web(QString::fromUtf8(velmora::kMakerWebSite));
    // The email label shows the bare address, so the expected URL adds the mailto: scheme.
    const QUrl mail(QStringLiteral("mailto:") + QString::fromUtf8(velmora::kMakerEmail));
    QCOMPARE(recorder_.opened, (QList<QUrl>{web, web, mail}));
    // Opening links leaves the dialog open.
    QVERIFY(dialog.isVisible());
  }

  // The build's parts are listed, each as present or "not available in this build".
  void listsWhatTheBuildHas() {
    CAboutDlg dialog(nullptr, QStringLiteral("/tmp/velmora/Velmora.ini"));
    auto* features = dialog.findChild<QLabel*>(QStringLiteral("featuresLabel"));
    QVERIFY(features != nullptr);
    const QString text = features->text();
    QVERIFY2(text.startsWith(QStringLiteral("本版本的功能：")), qPrintable(text));
    // Each part is present or absent depending on build macros, and each absent part adds one
    // "此版本不含"; for example, with both reports and notify off, the count is 2.
    QCOMPARE(text.contains(QStringLiteral("报表 有")), VELMORA_WITH_REPORTS != 0);
    QCOMPARE(text.contains(QStringLiteral("通知 有")), VELMORA_WITH_NOTIFY != 0);
    QCOMPARE(text.count(QStringLiteral("此版本不含")),
             int(!VELMORA_WITH_REPORTS) + int(!VELMORA_WITH_NOTIFY));
    QVERIFY2(text.contains(QStringLiteral("趋势图 有")), qPrintable(text));
  }

  // Qt's own texts (its dialogs and context menus) follow the language: Chinese from Qt's
  // translations, English without them.
  void qtTextsFollowTheLanguage() {
    QVERIFY(velmora::InstallUiLanguage(velmora::Language::Chinese));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("撤消(&U)"));
    QVERIFY(velmora::InstallUiLanguage(velmora::Language::English));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
    // Ends on Chinese, the language the other tests' texts are written in.
    QVERIFY(velmora::InstallUiLanguage(velmora::Language::Chinese));
  }

  void okAndEscapeEndTheDialog() {
    // Each pass builds its own dialog, because a dialog ended once is already hidden and already
    // has a result.
    for (bool useEscape : {false, true}) {
      CAboutDlg dialog(nullptr);
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      if (useEscape) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
      } else {
        QTest::mouseClick(Control<QPushButton>(dialog, 1), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
      }
      QVERIFY(!dialog.isVisible());
    }
  }

  void screenshot() {
    const QByteArray folder = qgetenv("VELMORA_SCREENSHOT_DIR");
    // QSKIP marks the test as skipped, not failed, when no folder is given.
    if (folder.isEmpty()) QSKIP("VELMORA_SCREENSHOT_DIR not set");
    CAboutDlg dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/about.png")));
  }

 private:
  UrlRecorder recorder_;
};

QTEST_MAIN(AboutDlgTest)
#include "about_dlg_test.moc"
