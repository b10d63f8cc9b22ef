// Every window in English: no text the operator sees is left in Chinese, and no text is cut by
// its control. The windows run offscreen on real files, with acquisition against closed
// loopback ports and missing COM ports so that the core's own messages reach the log.
//
// With VELMORA_SCREENSHOT_DIR set, a picture of each window is saved there (docs/screenshots/en).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "about/about_dlg.h"
#include "about/ui_language.h"
#include "editor/comm_test_text.h"
#include "editor/device_edit_dlg.h"
#include "editor/editor_message.h"
#include "l10n/message_patterns.h"
#include "about/ui_fonts.h"
#include "main/app_icon.h"
#include "main/list_texts.h"
#include "main/main_layout.h"
#include "main/velmora_dlg.h"
#include "modbus/device_reading.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "support/temp_dir.h"

using namespace velmora;
using velmora::test::TempDir;

namespace {

bool HasChinese(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// A loopback port that nothing listens on.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

QString LogText(const QListWidget& log) {
  QStringList lines;
  for (int i = 0; i < log.count(); ++i) lines << log.item(i)->text();
  return lines.join('\n');
}

void SaveScreenshot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  widget->grab().save(dir + "/" + name + ".png");
}

// What is wrong with the texts of a window and its visible controls.
class TextChecker {
 public:
  void Check(QWidget* window) {
    where_ = window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                            : window->objectName();
    Text(window->windowTitle(), "window title");
    CheckWidget(window);
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (widget->isVisibleTo(window)) CheckWidget(widget);
    }
  }

  // A text shown somewhere the checker cannot see by itself (a message box, a listing).
  void Text(const QString& text, const QString& what) {
    if (HasChinese(text)) problems << QStringLiteral("%1 %2: Chinese text \"%3\"").arg(where_, what, text);
  }

  QStringList problems;

 private:
  void Fits(QWidget* widget, const QString& text, int needed, int available) {
    if (needed > available) {
      problems << QStringLiteral("%1 %2: \"%3\" needs %4 px, has %5")
                      .arg(where_, widget->objectName(), text)
                      .arg(needed)
                      .arg(available);
    }
  }

  void CheckWidget(QWidget* widget) {
    const QFontMetrics metrics(widget->font());
    const QString name = widget->objectName();
    if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
      Text(label->text(), name);
      if (label->wordWrap()) {
        Fits(label, label->text(), label->heightForWidth(label->contentsRect().width()),
             label->contentsRect().height());
      } else {
        for (const QString& line : label->text().split('\n')) {
          Fits(label, line, metrics.horizontalAdvance(line), label->contentsRect().width());
        }
      }
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      Text(check->text(), name);
      Fits(check, check->text(), check->sizeHint().width(), check->width());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      Text(button->text(), name);
      // The frame on both sides.
      Fits(button, button->text(), metrics.horizontalAdvance(button->text()) + 8, button->width());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      Text(group->title(), name);
      Fits(group, group->title(), metrics.horizontalAdvance(group->title()) + 16, group->width());
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) Text(combo->itemText(i), name);
      const int arrow = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
      Fits(combo, combo->currentText(), metrics.horizontalAdvance(combo->currentText()) + arrow,
           combo->width());
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      for (int i = 0; i < list->count(); ++i) Text(list->item(i)->text(), name);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(widget);
               view != nullptr && view->model() != nullptr) {
      CheckView(view);
    }
  }

  void CheckView(QAbstractItemView* view) {
    QAbstractItemModel* model = view->model();
    const QString name = view->objectName();
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        Text(model->index(row, column).data().toString(), name);
      }
    }
    auto* table = qobject_cast<QTableView*>(view);
    if (table == nullptr || table->horizontalHeader()->isHidden()) return;
    const QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < model->columnCount(); ++column) {
      const QString text = model->headerData(column, Qt::Horizontal).toString();
      Text(text, name + " header");
      if (!header->isSectionHidden(column)) {
        Fits(view, text, metrics.horizontalAdvance(text) + 8, header->sectionSize(column));
      }
    }
  }

  QString where_;

 public:
  // The cells of a list whose texts are the window's own (the delegates keep 6 px on each side;
  // the first row of the device list is bold).
  void CellsFit(QTableView* view, const QList<int>& columns, bool allColumnsOfFirstRow) {
    QAbstractItemModel* model = view->model();
    QFont bold = view->font();
    bold.setBold(true);
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        const bool firstRow = row == 0 && allColumnsOfFirstRow;
        if (!firstRow && !columns.contains(column)) continue;
        const QString text = model->index(row, column).data().toString();
        const QFontMetrics metrics(firstRow ? bold : view->font());
        Fits(view, text, metrics.horizontalAdvance(text) + 12, view->columnWidth(column));
      }
    }
  }
};

// Records each message box as it shows (and its picture), then answers it with its first button.
class MessageBoxAnswerer : public QObject {
 public:
  explicit MessageBoxAnswerer(TextChecker& checker, QString picture)
      : checker_(checker), picture_(std::move(picture)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible() || box == handled_) continue;
        handled_ = box;
        ++seen;
        checker_.Check(box);
        if (!picture_.isEmpty()) SaveScreenshot(box, picture_ + QString::number(seen));
        box->buttons().value(0)->click();
        return;
      }
    });
    timer_.start(20);
  }
  int seen = 0;

 private:
  TextChecker& checker_;
  QString picture_;
  QTimer timer_;
  QPointer<QMessageBox> handled_;
};

int ModelIdOfName(const std::string& name) { return FindModelByName(name)->modelId; }

std::string Device(int number, const std::string& id, const std::string& name, const std::string& model,
                   const std::string& link, bool enabled = true) {
  std::string section = "[Device" + std::to_string(number) + "]\nId=" + id + "\nName=" + name +
                        "\nModel=" + model + "\nEnabled=" + (enabled ? "1" : "0") + "\nSlave=1\nInterval=100\n" + link;
  const int channels = FindModelById(ModelIdOfName(model)).channels;
  for (int i = 0; i < channels; ++i)
    section += "ChName" + std::to_string(i) + "=Ch" + std::to_string(i + 1) + "\n";
  return section;
}

}  // namespace

class EnglishWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setWindowIcon(MakeAppIcon());
    QVERIFY(InstallUiLanguage(Language::English));
    QCOMPARE(CurrentUiLanguage(), Language::English);
    ports_ = std::make_unique<TempDir>();
    SetDeviceDirectory(ports_->path());
  }

  void cleanupTestCase() {
    SetDeviceDirectory("");
    InstallUiLanguage(Language::Chinese);
  }

  void mainWindowWhileAcquiring() {
    TempDir dir;
    const std::string tcp =
        "Interface=Ethernet\nIp=127.0.0.1\nTcpPort=" + std::to_string(ClosedLoopbackPort()) + "\n";
    const std::string path = dir.WriteFile(
        "Velmora.ini", "[App]\nFormat=2\n" + Device(1, "DEV001", "Incomer A", "QX-16C-DIE", tcp) +
                           Device(2, "DEV002", "Three-phase", "QX-3P-R1", "Interface=RS485\nComPort=3\n") +
                           Device(3, "DEV003", "Volts", "QX-4CV-R1", "Interface=RS485\nComPort=3\n") +
                           Device(4, "DEV004", "Spare", "QX-8C-R1", "Interface=RS485\nComPort=4\n", false));
    CVelmoraDlg window(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TextChecker checker;
    checker.Check(&window);
    auto* deviceList = window.findChild<QTableView*>("deviceList");
    auto* realtimeList = window.findChild<QTableView*>("realtimeList");
    checker.CellsFit(deviceList, {0, 3}, true);
    checker.CellsFit(realtimeList, {1, 5}, false);
    SaveScreenshot(&window, "main-window");

    window.StartCommand();
    auto* log = window.findChild<QListWidget*>("log");
    // Both links fail and report it: the workers' own messages, translated.
    QTRY_VERIFY_WITH_TIMEOUT(log->findItems("Failed to open COM3", Qt::MatchContains).size() > 0, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(log->findItems("Connection to 127.0.0.1:", Qt::MatchContains).size() > 0,
                              qPrintable(LogText(*log)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.findChild<QLabel*>("statusLine")->text().startsWith("Acquisition running    online"), 10000);
    checker.Check(&window);
    checker.CellsFit(deviceList, {0, 3}, true);
    checker.CellsFit(realtimeList, {1, 5}, false);
    SaveScreenshot(&window, "main-window-running");
    window.StopCommand();
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // A current and a voltage alarm at once still fit the realtime list's status column.
  void alarmTextsFitTheStatusColumn() {
    const QFontMetrics metrics(VelmoraFont(12));
    for (int current : {0, kAlarmCurrentLow, kAlarmCurrentHigh}) {
      for (int voltage : {0, kAlarmVoltageLow, kAlarmVoltageHigh}) {
        if (current + voltage == 0) continue;
        const QString text = QString::fromStdString(LocalAlarmText(current | voltage));
        QVERIFY2(!HasChinese(text), qPrintable(text));
        QVERIFY2(metrics.horizontalAdvance(text) + 12 <= kRealtimeListLastMinimum, qPrintable(text));
      }
    }
  }

  void mainWindowMessageBoxes() {
    TempDir dir;
    TextChecker checker;
    // A damaged file: the start-up question carries the core's reason.
    const std::string path = dir.WriteFile("Velmora.ini", std::string(300, '\x01'));
    {
      MessageBoxAnswerer answerer(checker, "message-damaged-file-");
      CVelmoraDlg window(path);
      QCOMPARE(answerer.seen, 2);  // the question, then where the backup went
      window.show();
      window.StartCommand();  // no devices
      QTRY_COMPARE(answerer.seen, 3);
      auto* log = window.findChild<QListWidget*>("log");
      for (int i = 0; i < log->count(); ++i) checker.Text(log->item(i)->text(), "log");
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  void deviceEditor() {
    TextChecker checker;
    {
      // A new device: the names the program gives are English too.
      CDeviceEditDlg editor(nullptr, nullptr, nullptr);
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      checker.Check(&editor);
      SaveScreenshot(&editor, "device-editor");
      QCOMPARE(editor.findChild<QLineEdit*>("nameEdit")->text(), QStringLiteral("Module"));
    }
    {
      DeviceConfig device = MakeDefaultDevice();
      device.Id = "DEV009";
      device.Name = "Gateway";
      device.Model = ModelIdOfName("QX-16C-DIE");
      device.Interface = kInterfaceEthernet;
      device.Ip = "127.0.0.1";
      for (int i = 0; i < kMaxChannels; ++i)
        device.Channels[static_cast<std::size_t>(i)].ChName = "Feeder " + std::to_string(i + 1);
      CDeviceEditDlg editor(nullptr, nullptr, &device);
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      checker.Check(&editor);
      SaveScreenshot(&editor, "device-editor-ethernet");

      // The editor's refusals.
      QList<QString> shown;
      const EditorMessageHook previous =
          SetEditorMessageHook([&shown](QWidget*, QMessageBox::Icon, const QString& title,
                                        const QString& text) { shown << title << text; });
      editor.findChild<QLineEdit*>("nameEdit")->clear();
      editor.accept();
      editor.findChild<QLineEdit*>("nameEdit")->setText("Gateway");
      editor.findChild<QLineEdit*>("ipEdit")->setText("300.1.1.1");
      editor.accept();
      SetEditorMessageHook(previous);
      QCOMPARE(shown.size(), 4);
      for (const QString& text : shown) checker.Text(text, "editor message");
    }
    {
      // The three-phase model names its channels by phase.
      CDeviceEditDlg editor(nullptr, nullptr, nullptr);
      editor.findChild<QComboBox*>("modelCombo")->setCurrentIndex(ModelRowOfId(ModelIdOfName("QX-3P-R1")));
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      checker.Check(&editor);
      SaveScreenshot(&editor, "device-editor-three-phase");
    }
    DeviceReading reading;
    reading.channelCount = 4;
    reading.hasVoltage = 1;
    for (int i = 0; i < 4; ++i) {
      reading.current[i] = 1.25 * (i + 1);
      reading.voltage[i] = 219.5 + i;
    }
    const QString listing = FormatCommTestListing(FindModelById(ModelIdOfName("QX-4CV-R1")), reading);
    QVERIFY2(listing.contains("Channel 01  I=001.25A  U=219.5V"), qPrintable(listing));
    {
      // The listing as the editor shows it.
      MessageBoxAnswerer answerer(checker, "device-editor-link-test-");
      ShowEditorMessage(nullptr, QMessageBox::Information,
                        QCoreApplication::translate("velmora::CDeviceEditDlg", "通信测试"), listing);
      QCOMPARE(answerer.seen, 1);
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  void aboutDialog() {
    TextChecker checker;
    CAboutDlg about(nullptr, QStringLiteral("/home/operator/.config/velmora/Velmora.ini"));
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    checker.Check(&about);
    SaveScreenshot(&about, "about");
    QCOMPARE(about.findChild<QLabel*>("configPathLabel")->text(),
             QStringLiteral("Configuration file: /home/operator/.config/velmora/Velmora.ini"));
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

 private:
  std::unique_ptr<TempDir> ports_;
};

QTEST_MAIN(EnglishWindowsTest)
#include "english_windows_test.moc"
