// The real main window under the offscreen platform: start-up with configuration files on disk
// (message boxes answered by a driver), controls and layout, the lists, the log, the close
// request, and Add, Edit and Delete saving to a real file.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTimer>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "about/about_dlg.h"
#include "config/config_store.h"
#include "editor/device_edit_dlg.h"
#include "main/app_icon.h"
#include "main/device_list_model.h"
#include "main/list_colours.h"
#include "main/list_roles.h"
#include "main/list_view_base.h"
#include "main/main_layout.h"
#include "main/realtime_list_model.h"
#include "main/velmora_dlg.h"
#include "main/worker_events.h"
#include "message_box_driver.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::MessageBoxDriver;
using velmora::test::ReadFileBytes;
using velmora::test::TempDir;

namespace {

// Button texts that the MessageBoxDriver presses and checks against. The window's boxes carry
// these labels for Yes, No and OK. A list such as {kYes, kOk} answers a question and then the
// notice after it, as the reset case of DamagedFileIsResetOrKept shows with two boxes seen.
const QString kYes = QStringLiteral("是");
const QString kNo = QStringLiteral("否");
const QString kOk = QStringLiteral("确定");

// Reads a test data file as raw bytes from the directory given by VELMORA_TEST_DATA_DIR. Tests
// write these bytes into a temporary Velmora.ini, so the data file itself is never changed, and
// the result can be compared with them byte for byte later.
std::string Fixture(const std::string& name) { return ReadFileBytes(std::string(VELMORA_TEST_DATA_DIR) + "/" + name); }

using test::LogTexts;

// Looks the label up by object name on each call, so it gives the text as it stands after the last
// command.
QString StatusText(const CVelmoraDlg& window) { return window.findChild<QLabel*>("statusLine")->text(); }

QPushButton* Button(const CVelmoraDlg& window, const char* name) { return window.findChild<QPushButton*>(name); }

QTableView* DeviceList(const CVelmoraDlg& window) { return window.findChild<QTableView*>("deviceList"); }

// Clicks the middle of column 1 of the given row, as an operator would, so the selection goes
// through the view's mouse handling. Row 0 is the all-devices row and rows 1 onward are the
// devices in table order. An invalid rect means the row is not laid out. QVERIFY then fails the
// test and returns from this helper only.
void SelectDeviceRow(const CVelmoraDlg& window, int row) {
  QTableView* list = DeviceList(window);
  const QRect cell = list->visualRect(list->model()->index(row, 1));
  QVERIFY(cell.isValid());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

// Collects the backups the window made beside the configuration file: every name in the temp
// directory that begins with "Velmora.ini.broken-" (rfind at position 0 is a prefix test).
// directory_iterator gives no set order, so callers only count the backups or read a single one.
std::vector<std::string> BackupsOf(const TempDir& dir) {
  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Velmora.ini.broken-", 0) == 0) backups.push_back(entry.path().string());
  }
  return backups;
}

// Reads the file back to see what was really written. Only the device list is returned; the
// message and load status are thrown away and not checked.
std::vector<DeviceConfig> Reload(const std::string& path) {
  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadOk;
  LoadConfiguration(path, message, devices, status);
  return devices;
}

// A small serial device: model 3, the given COM port and unit 4. No Id is set here, so the Add
// path has to assign one. Name and port are the values tests read back after a save.
DeviceConfig NewDevice(const std::string& name, int comPort) {
  DeviceConfig d;
  d.Name = name;
  d.Model = 3;
  d.ComPort = comPort;
  d.Slave = 4;
  return d;
}

// Closes every dialog of type Dialog with Cancel as soon as it shows, and counts them.
template <typename Dialog>
class DialogRejecter {
 public:
  // A 20 ms timer scans the top-level widgets. This lets it find a modal dialog that blocks inside
  // AddCommand or EditCommand, because the timer still fires in the dialog's own event loop. Each
  // scan counts and rejects every visible Dialog. reject() hides the dialog, so each one is
  // counted once.
  DialogRejecter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog != nullptr && dialog->isVisible()) {
          ++seen_;
          dialog->reject();
        }
      }
    });
    timer_.start(20);
  }
  // Number of dialogs rejected since this object was built.
  int seen() const { return seen_; }

 private:
  // Owned by the rejecter: destroying it stops the scans, so the rejecter's scope bounds which
  // dialogs get cancelled.
  QTimer timer_;
  int seen_ = 0;
};

// A device update that presses the window's close button when it is dropped unprocessed, as the
// stop sequence does with queued updates: a close request in the middle of a stop.
class CloseWhenDropped : public DeviceUpdateEvent {
 public:
  // Carries an empty DeviceStatus so that it travels like an ordinary queued update.
  explicit CloseWhenDropped(CVelmoraDlg* window)
      : DeviceUpdateEvent(std::make_unique<DeviceStatus>()), window_(window) {}
  // The close runs in the destructor, that is, when the event is deleted without being delivered.
  // If the window has already been destroyed, the QPointer is null and nothing happens.
  ~CloseWhenDropped() override {
    if (window_ != nullptr) window_->close();
  }

 private:
  // QPointer clears itself when the window is destroyed, so deleting the event late never touches
  // a destroyed window.
  QPointer<CVelmoraDlg> window_;
};

}  // namespace

// Each slot builds its own window on a fresh TempDir, so configuration files and backups never
// carry over from one test to the next.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // With no file on disk, construction asks nothing and creates no file. The device list still
  // holds its all-devices row, which is selected. Only Add is enabled, since there is nothing to
  // start, edit or delete.
  void NoConfigurationFileStartsEmpty() {
    TempDir dir;
    MessageBoxDriver driver;
    CVelmoraDlg window(dir.File("Velmora.ini"));
    QVERIFY(driver.seen().isEmpty());
    QVERIFY(window.DeviceTable().empty());
    QCOMPARE(LogTexts(window), QStringList{"澜衡采集模块监测系统已启动"});
    QCOMPARE(StatusText(window), QString("就绪  可添加设备并启动采集"));
    QVERIFY(!std::filesystem::exists(dir.File("Velmora.ini")));

    QCOMPARE(DeviceList(window)->model()->rowCount(), 1);
    QCOMPARE(DeviceList(window)->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(window.RealtimeModel()->rowCount(), 0);
    QVERIFY(!Button(window, "startButton")->isEnabled());
    QVERIFY(!Button(window, "stopButton")->isEnabled());
    QVERIFY(Button(window, "addButton")->isEnabled());
    QVERIFY(!Button(window, "editButton")->isEnabled());
    QVERIFY(!Button(window, "deleteButton")->isEnabled());
  }

  // Each control is found by object name and checked against its numeric "controlId" property,
  // 1100 to 1111 in table order. Controls with a text must also use an 11 pt font, while the
  // device list and its header use 12 pt.
  void ControlsTitleAndFonts() {
    TempDir dir;
    CVelmoraDlg window(dir.File("Velmora.ini"));
    QCOMPARE(window.windowTitle(), QString("澜衡采集模块监测系统  V1.0"));
    const struct {
      const char* name;
      int id;
      const char* text;
    } controls[] = {
        {"startButton", 1100, "启动采集"},   {"stopButton", 1101, "停止采集"},
        {"addButton", 1102, "添加设备"},     {"editButton", 1103, "编辑设备"},
        {"deleteButton", 1104, "删除设备"},  {"deviceList", 1105, nullptr},
        {"realtimeList", 1106, nullptr},     {"log", 1107, nullptr},
        {"statusLine", 1108, nullptr},       {"deviceLabel", 1109, "设备组态  （单击选择）"},
        {"realtimeLabel", 1110, "实时监测"}, {"aboutButton", 1111, "应用介绍"},
    };
    for (const auto& c : controls) {
      QWidget* widget = window.findChild<QWidget*>(c.name);
      QVERIFY2(widget != nullptr, c.name);
      QCOMPARE(widget->property("controlId").toInt(), c.id);
      if (c.text == nullptr) continue;
      if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), QString(c.text));
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), QString(c.text));
      QCOMPARE(widget->font().pointSizeF(), 11.0);
    }
    QCOMPARE(DeviceList(window)->font().pointSizeF(), 12.0);
    QCOMPARE(DeviceList(window)->horizontalHeader()->font().pointSizeF(), 12.0);
    QCOMPARE(window.findChild<QWidget*>("log")->font().pointSizeF(), 11.0);
    // 980 x 500, or the initial size where the screen is smaller.
    const QRect work = window.screen()->availableGeometry();
    const QSize initial = InitialWindowSize(work.width(), work.height());
    QCOMPARE(window.minimumSize(), QSize(std::min(kMinWindowWidth, initial.width()), std::min(kMinWindowHeight, initial.height())));
    // Device rows are 32 px high. The drawing checks below rely on this: a row's top position plus
    // 31 is its last pixel line.
    QCOMPARE(DeviceList(window)->verticalHeader()->defaultSectionSize(), 32);

    const QStringList deviceHeaders = {"状态", "名称", "型号", "接入", "地址", "更新"};
    const QStringList realtimeHeaders = {"设备", "通道", "别名", "电流(A)", "电压(V)", "状态"};
    auto* realtime = window.findChild<QTableView*>("realtimeList");
    // Both lists have six columns. Header texts are read from the models, so the check does not
    // depend on how the header view paints them.
    for (int c = 0; c < 6; ++c) {
      QCOMPARE(DeviceList(window)->model()->headerData(c, Qt::Horizontal).toString(), deviceHeaders[c]);
      QCOMPARE(realtime->model()->headerData(c, Qt::Horizontal).toString(), realtimeHeaders[c]);
    }
  }

  void LayoutFollowsTheClientSize() {
    TempDir dir;
    CVelmoraDlg window(dir.File("Velmora.ini"));
    window.resize(1200, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* log = window.findChild<QListWidget*>("log");
    // Expected rectangles come from MainLayout, given the log's font height and frame width as
    // inputs, so the check follows font changes. Only About and the list width are pinned to
    // numbers. About sits at 1200 − 120 = 1080, and the device list is (1200 − 32) / 2 = 584 px
    // wide.
    const MainWindowLayout expected = MainLayout(1200, 700, log->fontMetrics().height(), log->frameWidth());
    QCOMPARE(DeviceList(window)->geometry(), expected.deviceList);
    QCOMPARE(window.findChild<QWidget*>("realtimeList")->geometry(), expected.realtimeList);
    QCOMPARE(log->geometry(), expected.log);
    QCOMPARE(window.findChild<QWidget*>("statusLine")->geometry(), expected.status);
    QCOMPARE(Button(window, "aboutButton")->geometry(), QRect(1080, 10, 108, 32));
    QCOMPARE(DeviceList(window)->geometry().width(), (1200 - 32) / 2);

    // Narrower than the base widths: every column in view, none narrower than its texts.
    QTableView* list = DeviceList(window);
    // At 1200 px the list is narrower than the base widths, so its columns shrink. A scroll-bar
    // maximum of 0 means nothing scrolls sideways. Each column must still be at least as wide as
    // NeededWidths reports for its texts.
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    const ColumnWidths needed = static_cast<ListViewBase*>(list)->NeededWidths();
    for (int c = 0; c < 6; ++c) QVERIFY(list->columnWidth(c) >= needed[static_cast<std::size_t>(c)]);

    // Wide enough for them: five base widths, the sixth fills the client width.
    window.resize(1600, 700);
    // QTRY is used because the new width reaches the list through a resize event; (1600 − 32) / 2
    // = 784.
    QTRY_COMPARE(DeviceList(window)->geometry().width(), (1600 - 32) / 2);
    const int client = list->viewport()->width();
    QCOMPARE(list->columnWidth(0), 64);
    QCOMPARE(list->columnWidth(4), 148);
    // The last column gets the client width less 682, with the client taken as at least 160 and
    // the result as at least 78. For example, a 780 px viewport gives max(78, 780 − 682) = 98, and
    // a 700 px one gives 78.
    QCOMPARE(list->columnWidth(5), std::max(78, std::max(client, 160) - 682));
  }

  // The sizes are the outer window size: a small screen gets a window that fits it, centred,
  // and the minimum size never enlarges it again.
  void InitialSizeFitsTheWorkArea_data() {
    // Each row gives a work area, the outer frame expected inside it and the expected outer
    // minimum. For 1366 x 728 the full 1280 x 600 frame is centred at ((1366 − 1280) / 2, (728 −
    // 600) / 2) = (43, 64). For 800 x 480 the frame shrinks to 784 x 464 with 8 px on every side,
    // and the minimum shrinks with it.
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("1366x728") << QRect(0, 0, 1366, 728) << QRect(43, 64, 1280, 600) << QSize(980, 500);
    QTest::newRow("1000x560") << QRect(0, 0, 1000, 560) << QRect(10, 12, 980, 536) << QSize(980, 500);
    QTest::newRow("800x480") << QRect(0, 0, 800, 480) << QRect(8, 8, 784, 464) << QSize(784, 464);
    // The frame is wider than the work area, so it cannot shrink below 640 x 400. It is centred
    // with an overhang of (600 − 640) / 2 = −20 and (380 − 400) / 2 = −10.
    QTest::newRow("600x380") << QRect(0, 0, 600, 380) << QRect(-20, -10, 640, 400) << QSize(640, 400);
    // Centring adds the work area's origin: 100 + 8 = 108 and 30 + 8 = 38, the same 784 x 464
    // frame as the 800 x 480 row.
    QTest::newRow("offset area") << QRect(100, 30, 800, 480) << QRect(108, 38, 784, 464) << QSize(784, 464);
  }
  void InitialSizeFitsTheWorkArea() {
    QFETCH(QRect, workArea);
    QFETCH(QRect, frame);
    QFETCH(QSize, minimum);
    TempDir dir;
    CVelmoraDlg window(dir.File("Velmora.ini"));
    // The work area is passed in directly, so the result does not depend on the size of the
    // offscreen screen.
    window.SetInitialSize(workArea);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The outer size must match exactly. The position may be off by up to 2 px in either
    // direction.
    QCOMPARE(window.frameGeometry().size(), frame.size());
    const QPoint offset = window.frameGeometry().topLeft() - frame.topLeft();
    QVERIFY2(std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2,
             qPrintable(QString("at %1,%2").arg(window.frameGeometry().x()).arg(window.frameGeometry().y())));
    // The minimum is an outer size too.
    QCOMPARE(window.minimumSize() + (window.frameGeometry().size() - window.size()), minimum);
    // Only in the 600 x 380 row is the frame wider than the work area. There some controls may lie
    // off screen, so the buttons are checked only in the other rows.
    if (workArea.width() >= frame.width()) {
      // Every button is on the screen.
      for (const char* name : {"startButton", "aboutButton"}) {
        // Built in global coordinates by mapping the button's top-left through the window, so it
        // can be compared with the work area.
        const QRect button(window.mapToGlobal(Button(window, name)->geometry().topLeft()), Button(window, name)->size());
        QVERIFY2(workArea.contains(button), name);
      }
    }
  }

  void DamagedFileIsResetOrKept_data() {
    // reset answers the damage question Yes and then the notice OK. keep answers No and expects no
    // second box.
    QTest::addColumn<bool>("reset");
    QTest::newRow("reset") << true;
    QTest::newRow("keep") << false;
  }
  void DamagedFileIsResetOrKept() {
    QFETCH(bool, reset);
    TempDir dir;
    // The fixture is encoded as UTF-16 big-endian, which the loader reports as unsupported. Its
    // exact bytes are kept so that the backup, or the untouched file, can be compared with them.
    const std::string original = Fixture("utf16-be.ini");
    const std::string path = dir.WriteFile("Velmora.ini", original);
    MessageBoxDriver driver(reset ? QStringList{kYes, kOk} : QStringList{kNo});
    CVelmoraDlg window(path);
    QCOMPARE(driver.unexpected(), 0);
    QVERIFY(window.DeviceTable().empty());

    QVERIFY(!driver.seen().isEmpty());
    const auto& question = driver.seen().first();
    QCOMPARE(question.caption, QString("配置文件"));
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(question.buttons.size(), 2);
    QVERIFY(question.buttons.contains(kYes) && question.buttons.contains(kNo));
    QVERIFY(question.text.startsWith("配置文件异常或已损坏，无法可靠读取。\n\n文件：" + QString::fromStdString(path)));
    QVERIFY(question.text.contains("原因：配置文件编码不受支持（UTF-16 BE）"));

    const std::vector<std::string> backups = BackupsOf(dir);
    // Reset: there is one backup holding the original bytes. The new file has an [App] section and
    // no Device sections. An information box names the backup path, and the first log line repeats
    // it.
    if (reset) {
      QCOMPARE(backups.size(), std::size_t{1});
      QCOMPARE(ReadFileBytes(backups[0]), original);
      QVERIFY(ReadFileBytes(path).find("[App]") != std::string::npos);
      QVERIFY(ReadFileBytes(path).find("Device") == std::string::npos);
      QCOMPARE(driver.seen().size(), 2);
      QCOMPARE(driver.seen()[1].icon, QMessageBox::Information);
      QCOMPARE(driver.seen()[1].buttons, QStringList{kOk});
      QCOMPARE(driver.seen()[1].text, "已备份原文件并重置配置。\n\n备份位置：\n" + QString::fromStdString(backups[0]));
      QCOMPARE(LogTexts(window).first(), "已重置配置文件，原文件备份为: " + QString::fromStdString(backups[0]));
    } else {
      // Keep: no backup is made, the file keeps its original bytes, and only the question is
      // shown.
      QVERIFY(backups.empty());
      QCOMPARE(ReadFileBytes(path), original);
      QCOMPARE(driver.seen().size(), 1);
      QCOMPARE(LogTexts(window).first(), QString("配置文件损坏，已跳过加载并保留原文件"));
    }
    // Whichever answer is given, the start-up line is logged after the configuration messages.
    QCOMPARE(LogTexts(window).last(), QString("澜衡采集模块监测系统已启动"));
  }

  // The operator keeps a damaged file and then adds a device: the file is backed up first.
  void KeptDamagedFileIsBackedUpBeforeTheFirstSave() {
    TempDir dir;
    const std::string original = Fixture("utf16-be.ini");
    const std::string path = dir.WriteFile("Velmora.ini", original);
    MessageBoxDriver driver({kNo});
    CVelmoraDlg window(path);
    QCOMPARE(driver.unexpected(), 0);
    // The runner takes the dialog's place, so AddCommand returns at once with the new device and
    // no editor is shown.
    window.SetDeviceEditorRunner([](const DeviceConfig*) { return DeviceEditorResult{true, NewDevice("新设备", 7), false}; });
    window.AddCommand();
    // The kept damaged file is copied to a backup before the first save overwrites it. The saved
    // file then loads as one device.
    const std::vector<std::string> backups = BackupsOf(dir);
    QCOMPARE(backups.size(), std::size_t{1});
    QCOMPARE(ReadFileBytes(backups[0]), original);
    QCOMPARE(Reload(path).size(), std::size_t{1});
    const QStringList log = LogTexts(window);
    // The backup line comes before the added-device line. The table was empty, so the new device
    // gets DEV001.
    QCOMPARE(log.mid(log.size() - 2),
             (QStringList{"原配置文件未完整加载，保存前已备份为: " + QString::fromStdString(backups[0]),
                          "已添加设备: 新设备 (DEV001)"}));
    // Later saves replace a file the program wrote itself: no further backup.
    window.AddCommand();
    QCOMPARE(BackupsOf(dir).size(), std::size_t{1});
  }

  // Start-up questions come before the window is shown: they are centred on the screen, and a
  // long reason is not broken in the middle of a line.
  void StartupQuestionIsCentredWithWholeLines() {
    TempDir dir;
    // Device2's Id "a1" differs from Device1's "A1" only in case, yet the question reports
    // duplicate Ids. Device3's model QX-99Z is unknown and its section is ignored. Both problems
    // appear in one question.
    const std::string path = dir.WriteFile("Velmora.ini",
                                           "[App]\nFormat=2\n[Device1]\nId=A1\nModel=QX-8C-R1\n[Device2]\nId=a1\n"
                                           "Model=QX-8C-R1\n[Device3]\nId=A3\nModel=QX-99Z\n");
    MessageBoxDriver driver({kNo});
    CVelmoraDlg window(path);
    QCOMPARE(driver.seen().size(), 1);
    const auto& question = driver.seen()[0];
    QVERIFY(question.text.contains("已忽略 1 个无效或未知型号的设备节；存在重复设备 ID，已自动重新编号"));
    QVERIFY(question.linesWhole);
    QCOMPARE(question.textFormat, Qt::PlainText);
    QVERIFY(question.screenArea.isValid());
    // Compares centres with 2 px of slack, as for the main window, since the question is shown
    // before the window and is placed on the screen.
    const QPoint offset = question.frame.center() - question.screenArea.center();
    QVERIFY2(std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2,
             qPrintable(QString("box at %1,%2").arg(question.frame.x()).arg(question.frame.y())));
  }

  void PartialFileIsRepairedOrKept_data() {
    QTest::addColumn<bool>("repair");
    QTest::newRow("repair") << true;
    QTest::newRow("keep") << false;
  }
  void PartialFileIsRepairedOrKept() {
    QFETCH(bool, repair);
    TempDir dir;
    const std::string original = Fixture("partial.ini");
    const std::string path = dir.WriteFile("Velmora.ini", original);
    MessageBoxDriver driver(QStringList{repair ? kYes : kNo});
    CVelmoraDlg window(path);
    QCOMPARE(driver.unexpected(), 0);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen()[0].caption, QString("配置文件"));
    QCOMPARE(driver.seen()[0].icon, QMessageBox::Warning);
    QCOMPARE(driver.seen()[0].text, QString("配置文件部分内容异常。\n\n原因：已忽略 1 个无效或未知型号的设备节\n已恢复 2 台设备。\n\n"
                                            "是否备份原文件并保存当前有效配置？"));
    // Partial loading still gives a working table: the two valid devices, with the ignored section
    // left out.
    QCOMPARE(window.DeviceTable().size(), std::size_t{2});
    QCOMPARE(window.DeviceTable()[1].config.Name, std::string("照明回路"));
    // Three rows: the all-devices row plus the two recovered devices.
    QCOMPARE(DeviceList(window)->model()->rowCount(), 3);

    const std::vector<std::string> backups = BackupsOf(dir);
    if (repair) {
      QCOMPARE(backups.size(), std::size_t{1});
      QCOMPARE(ReadFileBytes(backups[0]), original);
      const std::vector<DeviceConfig> saved = Reload(path);
      QCOMPARE(saved.size(), std::size_t{2});
      // After repair the saved Ids stay DEV001 and DEV003; they are not renumbered. The sections
      // are rewritten as [Device1] and [Device2], so no [Device3] remains.
      QCOMPARE(saved[0].Id, std::string("DEV001"));
      QCOMPARE(saved[1].Id, std::string("DEV003"));
      QVERIFY(ReadFileBytes(path).find("[Device2]") != std::string::npos);
      QVERIFY(ReadFileBytes(path).find("[Device3]") == std::string::npos);
      QCOMPARE(LogTexts(window).first(), "已保存修复后的配置，原文件备份为: " + QString::fromStdString(backups[0]));
    } else {
      QVERIFY(backups.empty());
      QCOMPARE(ReadFileBytes(path), original);
      QCOMPARE(LogTexts(window).first(), QString("已加载部分有效配置，原文件未改动"));
    }
  }

  void DeviceListShowsTheConfiguration() {
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", Fixture("good.ini"));
    MessageBoxDriver driver;
    CVelmoraDlg window(path);
    QVERIFY(driver.seen().isEmpty());
    QCOMPARE(LogTexts(window), QStringList{"澜衡采集模块监测系统已启动"});

    const QAbstractItemModel* model = DeviceList(window)->model();
    const QStringList expected[] = {
        {"全部", "全部设备", "查看全部设备", "-", "共 3 台", ""},
        {"就绪", "一号进线柜", "QX-16C-R1", "RS485", "COM3 #12", "--:--:--"},
        {"停用", "照明回路", "QX-8C-R1", "RS485", "COM3 #2", "--:--:--"},
        {"就绪", "三相总表", "QX-3P-R1", "以太网", "192.168.1.10:502 #1", "--:--:--"},
    };
    QCOMPARE(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
      for (int c = 0; c < 6; ++c) QCOMPARE(model->index(row, c).data().toString(), expected[row][c]);
      // RowDataRole on column 0 gives each row's device index: −1 for the all-devices row, then 0,
      // 1, 2.
      QCOMPARE(model->index(row, 0).data(RowDataRole).toInt(), row - 1);
    }

    // All devices: 16 + 8 + 6 realtime rows, no values while stopped.
    const RealtimeListModel* realtime = window.RealtimeModel();
    // 30 rows = 16 + 8 + 6. Row 16 is the first channel of the disabled second device, hence 停用.
    // Row 27 is the fourth row of the third device (16 + 8 + 3), whose channel is named AB.
    QCOMPARE(realtime->rowCount(), 30);
    QCOMPARE(realtime->index(16, 5).data().toString(), QString("停用"));
    QCOMPARE(realtime->index(0, 5).data().toString(), QString("无数据"));
    QCOMPARE(realtime->index(0, 3).data().toString(), QString("--"));
    QCOMPARE(realtime->index(27, 1).data().toString(), QString("AB"));
    QVERIFY(Button(window, "startButton")->isEnabled());
  }

  void SelectionChoosesTheRealtimeRows() {
    TempDir dir;
    CVelmoraDlg window(dir.WriteFile("Velmora.ini", Fixture("good.ini")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    SelectDeviceRow(window, 3);
    QCOMPARE(window.FilterDeviceId(), std::string("DEV003"));
    QCOMPARE(window.RealtimeModel()->rowCount(), 6);
    // RowData is the device index times 256 plus the channel. Here 2 × 256 is channel 0 of the
    // third device. Likewise, RowData(8) = 256 later is channel 0 of device 1.
    QCOMPARE(window.RealtimeModel()->RowData(0), 2 * 256);
    QVERIFY(Button(window, "editButton")->isEnabled());
    QVERIFY(Button(window, "deleteButton")->isEnabled());

    // Clicking below the last row changes neither the filter nor the buttons.
    QTableView* list = DeviceList(window);
    // 3 px above the viewport's bottom lies below the fourth and last row, so the click hits no
    // row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(40, list->viewport()->height() - 3));
    QCOMPARE(window.FilterDeviceId(), std::string("DEV003"));
    QVERIFY(Button(window, "editButton")->isEnabled());

    SelectDeviceRow(window, 0);
    QVERIFY(window.FilterDeviceId().empty());
    QCOMPARE(window.RealtimeModel()->rowCount(), 30);
    QVERIFY(!Button(window, "editButton")->isEnabled());

    // Double-clicking the all-devices row opens nothing.
    int editorRuns = 0;
    window.SetDeviceEditorRunner([&editorRuns](const DeviceConfig*) {
      ++editorRuns;
      return DeviceEditorResult{};
    });
    const QRect cell = list->visualRect(list->model()->index(0, 1));
    // A double-click on the all-devices row never reaches the runner. The same gesture on a
    // selected device row runs it exactly once.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(editorRuns, 0);
    SelectDeviceRow(window, 1);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 1)).center());
    QCOMPARE(editorRuns, 1);
  }

  void LogKeepsTheNewest200Lines() {
    TempDir dir;
    CVelmoraDlg window(dir.File("Velmora.ini"));
    auto* log = window.findChild<QListWidget*>("log");
    for (int i = 1; i <= 200; ++i) window.AppendLog("line " + std::to_string(i));
    QCOMPARE(log->count(), 200);
    QCOMPARE(LogTexts(window).first(), QString("line 1"));  // the start-up line went out with the 201st
    window.AppendLog("line 201");
    QCOMPARE(log->count(), 200);
    QCOMPARE(LogTexts(window).first(), QString("line 2"));
    // The newest line becomes current and selected. Its text carries an [hh:mm:ss] prefix.
    QCOMPARE(log->currentRow(), 199);
    QVERIFY(log->item(199)->isSelected());
    QVERIFY(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] line 201$").match(log->item(199)->text()).hasMatch());
  }

  void EnterDoesNothingEscapeCloses() {
    TempDir dir;
    CVelmoraDlg window(dir.WriteFile("Velmora.ini", Fixture("good.ini")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DeviceList(window)->setFocus();
    // Return and Enter on the list, and even accept(), leave the window open. Only Escape closes
    // it, with the Rejected result.
    QTest::keyClick(DeviceList(window), Qt::Key_Return);
    QTest::keyClick(DeviceList(window), Qt::Key_Enter);
    QVERIFY(window.isVisible());
    window.accept();
    QVERIFY(window.isVisible());

    QTest::keyClick(DeviceList(window), Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
    // A second close request is ignored.
    window.setVisible(true);
    window.reject();
    QVERIFY(window.isVisible());
  }

  void CloseDuringAStopIsHandledAfterIt() {
    TempDir dir;
    CVelmoraDlg window(dir.WriteFile("Velmora.ini", Fixture("good.ini")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The posted event waits in the queue while StopCommand runs. The window must still be
    // visible, with the stop's log and status already written, when StopCommand returns. QTRY then
    // lets the event loop deliver the close.
    QCoreApplication::postEvent(&window, new CloseWhenDropped(&window));
    window.StopCommand();
    // The stop and the command around it finish first; the close follows from the event loop.
    QVERIFY(window.isVisible());
    QCOMPARE(LogTexts(window).last(), QString("采集已停止"));
    QCOMPARE(StatusText(window), QString("已停止采集"));
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
  }

  void StartRefusesWithoutEnabledDevices_data() {
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("message");
    // Refusal cases: no devices at all, or two devices that are both disabled. Each shows one
    // information box and logs nothing beyond the start-up line.
    QTest::newRow("empty table") << true << "请先添加设备";
    QTest::newRow("nothing enabled") << false << "没有启用的设备";
  }
  void StartRefusesWithoutEnabledDevices() {
    QFETCH(bool, empty);
    QFETCH(QString, message);
    TempDir dir;
    std::vector<DeviceConfig> devices;
    if (!empty) {
      devices = {NewDevice("a", 3), NewDevice("b", 4)};
      devices[0].Id = "A";
      devices[1].Id = "B";
      devices[0].Enabled = devices[1].Enabled = 0;
    }
    const std::string path = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(path, devices));
    CVelmoraDlg window(path);
    MessageBoxDriver driver({kOk});
    window.StartCommand();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen()[0].caption, QString("提示"));
    QCOMPARE(driver.seen()[0].icon, QMessageBox::Information);
    QCOMPARE(driver.seen()[0].text, message);
    QVERIFY(!window.IsAcquisitionRunning());
    QCOMPARE(LogTexts(window).size(), 1);
  }

  void AddEditDeleteArePersisted() {
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", Fixture("good.ini"));
    CVelmoraDlg window(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DeviceEditorResult next;
    const DeviceConfig* shownToEditor = nullptr;
    DeviceConfig seenExisting;
    // The runner records what the window hands to the editor: null for Add, the selected device's
    // configuration for Edit. next sets what the editor returns at each step.
    window.SetDeviceEditorRunner([&](const DeviceConfig* existing) {
      shownToEditor = existing;
      if (existing != nullptr) seenExisting = *existing;
      return next;
    });

    // Add: the editor returns a device without Id; the window gives it the next free one.
    next = {true, NewDevice("新设备", 7), false};
    window.AddCommand();
    QVERIFY(shownToEditor == nullptr);
    QCOMPARE(window.DeviceTable().size(), std::size_t{4});
    // The fixture's devices are DEV001 to DEV003, so the new one gets DEV004. It is selected at
    // list row 4, after the all-devices row, and the realtime list narrows to its 8 channels.
    QCOMPARE(window.DeviceTable()[3].config.Id, std::string("DEV004"));
    QCOMPARE(window.FilterDeviceId(), std::string("DEV004"));
    QCOMPARE(DeviceList(window)->selectionModel()->selectedRows().value(0).row(), 4);
    QCOMPARE(window.RealtimeModel()->rowCount(), 8);
    QCOMPARE(LogTexts(window).last(), QString("已添加设备: 新设备 (DEV004)"));
    std::vector<DeviceConfig> saved = Reload(path);
    QCOMPARE(saved.size(), std::size_t{4});
    QCOMPARE(saved[3].Name, std::string("新设备"));
    QCOMPARE(saved[3].ComPort, 7);

    // Edit that changes nothing writes nothing.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = std::filesystem::last_write_time(path);
    const std::string bytes = ReadFileBytes(path);
    // The editor hands back the device exactly as it was. Neither the time, the bytes nor the log
    // may change.
    next = {true, window.DeviceTable()[3].config, true};
    window.EditCommand();
    QCOMPARE(seenExisting.Id, std::string("DEV004"));
    QCOMPARE(std::filesystem::last_write_time(path), stamp);
    QCOMPARE(ReadFileBytes(path), bytes);
    QCOMPARE(LogTexts(window).last(), QString("已添加设备: 新设备 (DEV004)"));

    // A real edit replaces the record and saves.
    DeviceConfig changed = window.DeviceTable()[3].config;
    changed.Name = "改名";
    changed.Slave = 9;
    next = {true, changed, false};
    window.EditCommand();
    QCOMPARE(window.DeviceTable()[3].config, changed);
    QCOMPARE(LogTexts(window).last(), QString("已更新设备: 改名 (DEV004)"));
    saved = Reload(path);
    QCOMPARE(saved[3].Name, std::string("改名"));
    QCOMPARE(saved[3].Slave, 9);

    // Delete asks first; No changes nothing.
    SelectDeviceRow(window, 1);
    {
      MessageBoxDriver driver({kNo});
      window.DeleteCommand();
      QCOMPARE(driver.seen().size(), 1);
      QCOMPARE(driver.seen()[0].caption, QString("确认"));
      QCOMPARE(driver.seen()[0].icon, QMessageBox::Question);
      QCOMPARE(driver.seen()[0].text, QString("确认删除设备 \"一号进线柜\" ?"));
      QCOMPARE(window.DeviceTable().size(), std::size_t{4});
    }
    {
      MessageBoxDriver driver({kYes});
      window.DeleteCommand();
      QCOMPARE(driver.unexpected(), 0);
    }
    QCOMPARE(window.DeviceTable().size(), std::size_t{3});
    // Deleting the first device moves the others up: DEV002 becomes table entry 0, and the filter
    // returns to all devices. The realtime list then shows 8 + 6 + 8 = 22 rows for the three
    // remaining devices.
    QCOMPARE(window.DeviceTable()[0].config.Id, std::string("DEV002"));
    QVERIFY(window.FilterDeviceId().empty());
    QCOMPARE(DeviceList(window)->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(LogTexts(window).last(), QString("已删除设备: 一号进线柜 (DEV001)"));
    QCOMPARE(window.RealtimeModel()->rowCount(), 8 + 6 + 8);
    QCOMPARE(window.RealtimeModel()->RowData(8), 256);  // the records moved up
    saved = Reload(path);
    QCOMPARE(saved.size(), std::size_t{3});
    QCOMPARE(saved[0].Id, std::string("DEV002"));

    // Edit and Delete do nothing on the all-devices row.
    shownToEditor = nullptr;
    seenExisting = {};
    window.EditCommand();
    QVERIFY(seenExisting.Id.empty());
  }

  // A device name is shown as typed in the Delete question, never read as markup, and a stray
  // Enter answers No.
  void DeleteQuestionShowsThePlainNameAndDefaultsToNo() {
    TempDir dir;
    // The name carries HTML tags that rich text would render as bold. PlainText keeps them as
    // literal characters in the question.
    DeviceConfig device = NewDevice("<b>粗</b>", 3);
    device.Id = "A";
    const std::string path = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(path, {device}));
    CVelmoraDlg window(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SelectDeviceRow(window, 1);
    {
      MessageBoxDriver driver({kNo});
      window.DeleteCommand();
      QCOMPARE(driver.seen().size(), 1);
      QCOMPARE(driver.seen()[0].text, QString("确认删除设备 \"<b>粗</b>\" ?"));
      QCOMPARE(driver.seen()[0].textFormat, Qt::PlainText);
      QCOMPARE(driver.seen()[0].defaultButton, kNo);
    }
    // Enter on the question keeps the device.
    QTimer::singleShot(0, [] {
      (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 10000);
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) QTest::keyClick(box, Qt::Key_Return);
    });
    window.DeleteCommand();
    QCOMPARE(window.DeviceTable().size(), std::size_t{1});
  }

  // The window's icon is the application's, so the About dialog shows it too.
  void AboutShowsTheApplicationIcon() {
    TempDir dir;
    CVelmoraDlg window(dir.File("Velmora.ini"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QImage shown;
    // Same approach: while the About dialog is modal, copy its icon label's pixmap, then reject
    // the dialog so AboutCommand returns.
    QTimer::singleShot(0, [&shown] {
      (void)QTest::qWaitFor([] { return qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()); }, 10000);
      auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
      if (about == nullptr) return;
      if (const auto* icon = about->findChild<QLabel*>("appIcon")) shown = icon->pixmap().toImage();
      about->reject();
    });
    window.AboutCommand();
    QVERIFY(!shown.isNull());
    // Both images are converted to ARGB32, so only pixels are compared, against the application
    // icon at 32 × 32.
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
             MakeAppIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32));
  }

  // After Add the new device is selected and, with more rows than fit, scrolled into view.
  void AddedDeviceIsScrolledIntoView() {
    TempDir dir;
    std::vector<DeviceConfig> devices;
    // 40 devices with COM ports cycling 1 to 4. At 1100 x 600 the list cannot show all 41 rows, so
    // the added row has to be scrolled to.
    for (int i = 0; i < 40; ++i) {
      DeviceConfig d = NewDevice("设备" + std::to_string(i), 1 + i % 4);
      d.Id = "D" + std::to_string(i);
      devices.push_back(d);
    }
    const std::string path = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(path, devices));
    CVelmoraDlg window(path);
    window.resize(1100, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView* list = DeviceList(window);
    QCOMPARE(list->rowAt(0), 0);
    window.SetDeviceEditorRunner([](const DeviceConfig*) { return DeviceEditorResult{true, NewDevice("新", 2), false}; });
    window.AddCommand();
    // The all-devices row plus 40 devices puts the new one at row 41.
    const QModelIndex added = list->model()->index(41, 1);
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 41);
    QVERIFY(list->viewport()->rect().contains(list->visualRect(added)));
  }

  // [App] AutoStart=1 starts acquisition once the window runs, and the log says so.
  void AutoStartStartsAcquisition_data() {
    QTest::addColumn<QString>("appKeys");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("logLine");
    // An empty log line means that row expects no extra message between the start-up line and any
    // start line.
    QTest::newRow("on") << "AutoStart=1\n" << 1 << true << "按配置自动启动采集";
    QTest::newRow("on, nothing enabled") << "AutoStart=1\n" << 0 << false << "配置要求自动启动采集，但没有启用的设备";
    QTest::newRow("off") << "AutoStart=0\n" << 1 << false << "";
    QTest::newRow("absent") << "" << 1 << false << "";
  }
  void AutoStartStartsAcquisition() {
    QFETCH(QString, appKeys);
    QFETCH(int, enabled);
    QFETCH(bool, running);
    QFETCH(QString, logLine);
    TempDir dir;
    // A port that no computer has: the worker only reports that it cannot open it.
    const std::string path =
        dir.WriteFile("Velmora.ini", "[App]\nFormat=2\n" + appKeys.toStdString() +
                                         "[Device1]\nId=A\nModel=QX-8C-R1\nComPort=250\nEnabled=" +
                                         std::to_string(enabled) + "\n");
    CVelmoraDlg window(path);
    // Auto-start waits until the window runs. Nothing starts during construction, hence the short
    // wait after the window is shown.
    QVERIFY(!window.IsAcquisitionRunning());  // not before the window runs
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    QCOMPARE(window.IsAcquisitionRunning(), running);
    QStringList expected = {"澜衡采集模块监测系统已启动"};
    if (!logLine.isEmpty()) expected << logLine;
    if (running) expected << "开始实时采集";
    // Only the leading lines are compared, because the worker may log more about the port
    // afterwards.
    QCOMPARE(LogTexts(window).mid(0, expected.size()), expected);
    if (running) QVERIFY(StatusText(window).startsWith("采集运行中"));
  }

  void DeviceLimitOf256() {
    TempDir dir;
    std::vector<DeviceConfig> devices;
    // 255 devices leave room for exactly one more under the 256 limit. After that device is added,
    // Add is disabled. A direct AddCommand then only shows the limit notice: the table and the
    // file both stay at 256.
    for (int i = 0; i < 255; ++i) {
      DeviceConfig d = NewDevice("d", 1);
      d.Id = "D" + std::to_string(i);
      devices.push_back(d);
    }
    const std::string path = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(path, devices));
    CVelmoraDlg window(path);
    QVERIFY(Button(window, "addButton")->isEnabled());
    window.SetDeviceEditorRunner([](const DeviceConfig*) { return DeviceEditorResult{true, NewDevice("最后", 2), false}; });
    window.AddCommand();
    QCOMPARE(window.DeviceTable().size(), std::size_t{256});
    QVERIFY(!Button(window, "addButton")->isEnabled());

    MessageBoxDriver driver({kOk});
    window.AddCommand();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen()[0].caption, QString("添加设备"));
    QCOMPARE(driver.seen()[0].icon, QMessageBox::Information);
    QCOMPARE(driver.seen()[0].text, QString("设备数量已达上限 256 台"));
    QCOMPARE(window.DeviceTable().size(), std::size_t{256});
    QCOMPARE(Reload(path).size(), std::size_t{256});
  }

  void FailedSaveKeepsTheChangeInMemory() {
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", Fixture("good.ini"));
    CVelmoraDlg window(path);
    const std::string before = ReadFileBytes(path);
    // A read-only file makes the save fail. The added device stays in memory and in the list (5
    // rows), the failure is logged before the added-device line, and the file keeps its bytes.
    QCOMPARE(chmod(path.c_str(), 0444), 0);
    window.SetDeviceEditorRunner([](const DeviceConfig*) { return DeviceEditorResult{true, NewDevice("新", 2), false}; });
    MessageBoxDriver driver({kOk});
    window.AddCommand();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen()[0].caption, QString("配置文件"));
    QCOMPARE(driver.seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(driver.seen()[0].text, QString("保存配置文件失败，请检查磁盘空间或文件是否被占用"));
    QCOMPARE(window.DeviceTable().size(), std::size_t{4});
    const QStringList log = LogTexts(window);
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"保存配置文件失败", "已添加设备: 新 (DEV004)"}));
    QCOMPARE(ReadFileBytes(path), before);
    QCOMPARE(DeviceList(window)->model()->rowCount(), 5);
  }
  void RefillsKeepScrollPositionAndRealtimeSelection() {
    TempDir dir;
    std::vector<DeviceConfig> devices;
    for (int i = 0; i < 40; ++i) {
      DeviceConfig d = NewDevice("设备" + std::to_string(i), 1 + i % 4);
      d.Id = "D" + std::to_string(i);
      devices.push_back(d);
    }
    const std::string path = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(path, devices));
    CVelmoraDlg window(path);
    window.resize(1100, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTableView* list = DeviceList(window);
    auto* realtime = window.findChild<QTableView*>("realtimeList");
    // Both lists are scrolled away from the top and one realtime row is selected. Comparing
    // RowData, not the row number, checks that the same channel is still selected after
    // StopCommand refills both models.
    list->verticalScrollBar()->setValue(20);
    realtime->verticalScrollBar()->setValue(100);
    const int firstDevice = list->rowAt(0);
    const int firstRealtime = realtime->rowAt(0);
    QVERIFY(firstDevice >= 20 && firstRealtime >= 100);
    realtime->selectRow(firstRealtime + 2);
    const int selectedRowData = window.RealtimeModel()->RowData(firstRealtime + 2);

    window.StopCommand();  // refills both lists
    QCOMPARE(list->rowAt(0), firstDevice);
    QCOMPARE(realtime->rowAt(0), firstRealtime);
    const QModelIndexList selected = realtime->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(window.RealtimeModel()->RowData(selected.first().row()), selectedRowData);
  }

  void ListsAreDrawnWithTheirColoursAndLines() {
    TempDir dir;
    CVelmoraDlg window(dir.WriteFile("Velmora.ini", Fixture("good.ini")));
    window.resize(1200, 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Reads the colour at viewport coordinates from a grabbed image.
    const auto pixel = [](const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); };

    // Device list: row 0 selected, in its colours, with the double border and the left marker.
    QTableView* list = DeviceList(window);
    QImage image = list->viewport()->grab().toImage();
    QCOMPARE(image.size(), list->viewport()->size());
    // Column 1 of row 0 holds only the short text, so 8 px left of the cell's right edge is bare
    // background in the selected colour.
    const QRect all = list->visualRect(list->model()->index(0, 1));  // "全部设备" leaves the right part blank
    const int blankX = all.right() - 8;
    QCOMPARE(pixel(image, blankX, all.center().y()), colours::kSelectedRow);
    // x = 1 lies in the marker strip at the left of the selected row, and bottom() − 2 falls on
    // its border line.
    QCOMPARE(pixel(image, 1, all.center().y()), colours::kSelectionMarker);
    QCOMPARE(pixel(image, blankX, all.bottom() - 2), colours::kSelectedLine);
    QCOMPARE(pixel(image, blankX, 0), colours::kHeaderBand);  // band under the header
    // Row 1 (odd): stripe colour, thin bottom line, column separator.
    const QRect row1 = list->visualRect(list->model()->index(1, 2));
    // Row 1 is odd and striped. Its bottom pixel line and its right-edge pixel are the row line
    // and the column separator. Row 2 is even and white.
    QCOMPARE(pixel(image, row1.right() - 3, row1.center().y()), colours::kOddRow);
    QCOMPARE(pixel(image, row1.right() - 3, row1.bottom()), colours::kDeviceRowLine);
    QCOMPARE(pixel(image, row1.right(), row1.center().y()), colours::kDeviceRowLine);
    const QRect row2 = list->visualRect(list->model()->index(2, 2));
    QCOMPARE(pixel(image, row2.right() - 3, row2.center().y()), colours::kWhite);

    // Selecting a device row moves the marker there.
    SelectDeviceRow(window, 3);
    image = list->viewport()->grab().toImage();
    const QRect row3 = list->visualRect(list->model()->index(3, 0));
    QCOMPARE(pixel(image, 1, row3.center().y()), colours::kSelectionMarker);
    // Once row 3 is selected, the marker pixel of row 0 shows the all-devices colour instead.
    QCOMPARE(pixel(image, 1, all.center().y()), colours::kAllRow);
    SelectDeviceRow(window, 0);

    // Realtime list: merged device cells; lines inside a device's rows stop at the device column.
    auto* realtime = window.findChild<QTableView*>("realtimeList");
    // rowAt returns −1 below the last row. So the bottom pixel being past the rows, or in row 16
    // or later, means that all 16 rows of the first device are visible.
    QVERIFY(realtime->rowAt(realtime->viewport()->height() - 1) < 0 ||
            realtime->rowAt(realtime->viewport()->height() - 1) >= 16);
    image = realtime->viewport()->grab().toImage();
    const int x0 = realtime->columnViewportPosition(0);
    const int insideDeviceColumn = x0 + 3;
    const int insideChannelColumn = realtime->columnViewportPosition(1) + 10;
    // With 32 px rows, the top position plus 31 is a row's last pixel line. Under row 0 the line
    // must not cross the merged device cell, so that cell stays white, but it shows in the channel
    // column. Under row 15, the device's last row, the line spans the device column too.
    const int innerLine = realtime->rowViewportPosition(0) + 31;   // under row 0 of a 16-row device
    const int runLine = realtime->rowViewportPosition(15) + 31;    // under its last row
    QCOMPARE(pixel(image, insideDeviceColumn, innerLine), colours::kWhite);
    QCOMPARE(pixel(image, insideChannelColumn, innerLine), colours::kRealtimeGrid);
    QCOMPARE(pixel(image, insideDeviceColumn, runLine), colours::kRealtimeGrid);
    // Row 17 belongs to device 1, whose merged cell is striped as odd, like channel row 1.
    QCOMPARE(pixel(image, insideDeviceColumn, realtime->rowViewportPosition(17) + 5), colours::kOddRow);  // device 1
    QCOMPARE(pixel(image, insideChannelColumn, realtime->rowViewportPosition(1) + 5), colours::kOddRow);
    // The rightmost pixel of column 0 is the vertical grid line, and the top pixel line of the
    // viewport is grid-coloured too.
    QCOMPARE(pixel(image, realtime->columnViewportPosition(0) + realtime->columnWidth(0) - 1, 200),
             colours::kRealtimeGrid);
    QCOMPARE(pixel(image, insideChannelColumn, 0), colours::kRealtimeGrid);
  }

  void CommandsOpenTheDeviceEditor() {
    TempDir dir;
    const std::string path = dir.WriteFile("Velmora.ini", Fixture("good.ini"));
    CVelmoraDlg window(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::string before = ReadFileBytes(path);
    // No runner is set, so the real CDeviceEditDlg opens and the rejecter cancels it. A cancelled
    // Add and Edit change neither the table, the file nor the log.
    DialogRejecter<CDeviceEditDlg> editors;
    window.AddCommand();
    QCOMPARE(editors.seen(), 1);
    SelectDeviceRow(window, 2);
    window.EditCommand();
    QCOMPARE(editors.seen(), 2);
    QCOMPARE(window.DeviceTable().size(), std::size_t{3});
    QCOMPARE(ReadFileBytes(path), before);
    QCOMPARE(LogTexts(window), QStringList{"澜衡采集模块监测系统已启动"});
  }
  void CloseButtonAndAbout() {
    TempDir dir;
    CVelmoraDlg window(dir.WriteFile("Velmora.ini", Fixture("good.ini")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The About button opens the dialog modally. Rejecting it leaves the main window open, while
    // close(), as from the caption button, closes it with the Rejected result.
    DialogRejecter<CAboutDlg> about;
    Button(window, "aboutButton")->click();
    QCOMPARE(about.seen(), 1);
    QVERIFY(window.isVisible());

    QVERIFY(window.close());  // the caption's close button
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
  }
};

// QTEST_MAIN creates the application and runs the private slots in order; each _data slot feeds
// the slot with the same name.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
