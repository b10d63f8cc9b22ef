/*
 * Drives the device configuration dialog CDeviceEditDlg offscreen through the editor fixture's
 * helpers: controls are found by numeric id, channel cells are edited through one shared cell
 * editor, and MessageRecorder collects the message boxes shown while it lives. initTestCase points
 * port discovery at a temporary folder holding COM1 and COM3, which every test relies on; tests
 * that swap the folder set it back right after building their dialog. A FakeHost supplies other
 * configured devices, so port sharing and same-address checks can be exercised; with a null host
 * there is nothing to compare against. Cases cover texts and defaults, input limits, tab order,
 * validation order, the collected record, the channel table, wheel handling and layout.
 */
#include <functional>
#include <memory>
#include <utility>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "editor_fixture.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "support/temp_dir.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Rows of the model list.
constexpr int kRowQx16 = 0;
// Row indices in the model list (control 1201): row 5 is a 12-channel Ethernet model and row 15
// the model with six channels, as modelChangeResetsChannels checks.
constexpr int kRowQx12Ethernet = 5;
constexpr int kRowThreePhase = 15;

// Builds a configured serial device on the default record; parity 0, 1 and 2 show as N,8,1, O,8,1
// and E,8,1 in the format list, as the tests below check.
DeviceConfig SerialDevice(const char* id, const char* name, int comPort, int baud, int parity = 0, int slave = 1) {
  DeviceConfig device = MakeDefaultDevice();
  device.Id = id;
  device.Name = name;
  device.ComPort = comPort;
  device.Baud = baud;
  device.Parity = parity;
  device.Slave = slave;
  NormaliseDevice(device);
  return device;
}

// Every item text of a list, in order, so a whole list can be compared at once.
QStringList ComboTexts(const QComboBox& combo) {
  QStringList texts;
  for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
  return texts;
}

// Selects an item by exact text; a missing text fails the test, but QVERIFY2 only returns from
// this helper, so callers that need to stop check QTest::currentTestFailed afterwards.
void SelectText(QComboBox* combo, const QString& text) {
  const int position = combo->findText(text);
  QVERIFY2(position >= 0, qPrintable(text));
  combo->setCurrentIndex(position);
}

}  // namespace

// ports_ keeps the port folder alive for the whole run; tests that build a dialog with another
// folder restore ports_ right after construction, and their lists still show the other folder, so
// the port list is read when the dialog is built.
class DeviceEditFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Each file name in the folder is taken as a port, so the computer appears to have COM1 and
  // COM3.
  void initTestCase() {
    // A computer with COM1 and COM3.
    ports_ = std::make_unique<TempDir>();
    ports_->WriteFile("COM1", "");
    ports_->WriteFile("COM3", "");
    SetDeviceDirectory(ports_->path());
  }

  // The folder setting is cleared before ports_ goes away with the test object.
  void cleanupTestCase() { SetDeviceDirectory(""); }

  // Fixed texts, list contents and the defaults of a dialog built without a stored record.
  void opensWithControlsTextsAndLists() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("设备组态"));
    QCOMPARE(Control<QLabel>(dialog, 1230)->text(),
             QStringLiteral("名称/别名最多 12 字，点击单元格可直接修改，限值留空=不报警"));
    QCOMPARE(Control<QGroupBox>(dialog, 1212)->title(), QStringLiteral("RS485 参数"));
    QCOMPARE(Control<QCheckBox>(dialog, 1205)->text(), QStringLiteral("启用"));
    QVERIFY(Control<QPushButton>(dialog, 1)->isDefault());

    QComboBox* models = Combo(dialog, 1201);
    // 16 models; each item shows the model name, two spaces and its interface.
    QCOMPARE(models->count(), 16);
    QCOMPARE(models->itemText(0), QStringLiteral("QX-16C-R1  RS485"));
    QCOMPARE(models->itemText(2), QStringLiteral("QX-16C-DIO  以太网"));
    QCOMPARE(models->itemText(15), QStringLiteral("QX-3P-R1  RS485"));
    QCOMPARE(ComboTexts(*Combo(dialog, 1202)), (QStringList{"RS485", "以太网"}));
    QCOMPARE(ComboTexts(*Combo(dialog, 1207)),
             (QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    QCOMPARE(ComboTexts(*Combo(dialog, 1208)), (QStringList{"N,8,1", "E,8,1", "O,8,1", "N,8,2"}));
    // A new device lists the present ports only and starts on the first.
    QCOMPARE(ComboTexts(*Combo(dialog, 1206)), (QStringList{"COM1", "COM3"}));
    QCOMPARE(Combo(dialog, 1206)->currentText(), QStringLiteral("COM1"));
    // None of the lists accepts typed text.
    for (int id : {1201, 1202, 1206, 1207, 1208}) QVERIFY(!Combo(dialog, id)->isEditable());
    QVERIFY(Control<QWidget>(dialog, 1209)->isHidden());
    QVERIFY(Control<QWidget>(dialog, 1224)->isHidden());
    QVERIFY(CellEditor(dialog)->isHidden());

    // The defaults of a new device, and the enabling for RS485.
    QCOMPARE(Edit(dialog, 1200)->text(), QStringLiteral("采集模块"));
    QCOMPARE(Edit(dialog, 1203)->text(), QStringLiteral("1"));
    QCOMPARE(Edit(dialog, 1204)->text(), QStringLiteral("200"));
    QCOMPARE(Combo(dialog, 1207)->currentText(), QStringLiteral("9600"));
    // RS485 is the starting interface, so the COM list is enabled and the address (1210) and port
    // (1211) edits are not.
    QVERIFY(Combo(dialog, 1206)->isEnabled());
    QVERIFY(!Edit(dialog, 1210)->isEnabled());
    QVERIFY(!Edit(dialog, 1211)->isEnabled());
    // The first model has 16 channels; row 15 carries the default name 通道P.
    QCOMPARE(Table(dialog)->rowCount(), 16);
    QCOMPARE(Table(dialog)->CellText(15, ChannelTable::Name), QStringLiteral("通道P"));
  }

  void inputLimitsAndDigitsOnly() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    QCOMPARE(QApplication::focusWidget(), Edit(dialog, 1200));
    // Typed versus kept: the name stops at 12 characters; the slave keeps 3 digits ("1a2b34" gives
    // "123"), the period 4 ("12x345" gives "1234"), the address 15 characters and the port 5
    // digits, with letters and signs dropped.
    struct Limit {
      int controlId;
      const char* typed;
      const char* kept;
    } limits[] = {
        {1200, "一二三四五六七八九十一二三", "一二三四五六七八九十一二"},
        // A character of two UTF-16 units that does not fit is dropped whole; one that fits stays.
        {1200, "一二三四五六七八九十一\xF0\x9F\x98\x80", "一二三四五六七八九十一"},
        {1200, "一二三四五六七八九十\xF0\x9F\x98\x80", "一二三四五六七八九十\xF0\x9F\x98\x80"},
        {1203, "1a2b34", "123"},
        {1204, "12x345", "1234"},
        {1210, "192.168.100.100.1", "192.168.100.100"},
        {1211, "-655350", "65535"},
    };
    for (const Limit& limit : limits) {
      QLineEdit* edit = Edit(dialog, limit.controlId);
      // 1210 and 1211 start disabled under RS485, so every edit is enabled before typing.
      edit->setEnabled(true);
      edit->clear();
      TypeText(edit, QString::fromUtf8(limit.typed));
      // Eleven characters plus a two-unit one would make 13 UTF-16 units, over 12, so it is
      // dropped; ten plus it make exactly 12 and it stays.
      QCOMPARE(edit->text(), QString::fromUtf8(limit.kept));
    }
  }

  // Ethernet disables the serial lists so they leave the tab chain; focus starts on the name edit
  // and 13 Tab presses must come back round to it.
  void tabOrderFollowsTheForm() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    SelectText(Combo(dialog, 1202), QStringLiteral("以太网"));
    Edit(dialog, 1200)->setFocus();
    // For Ethernet the serial lists are disabled and skipped.
    const QList<int> expected = {1205, 1201, 1202, 1203, 1204, 1231, 1210, 1211, 1214, 1215, 1, 2, 1200};
    QList<int> visited;
    for (int step = 0; step < expected.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      // Each control carries its id in the controlId property; a focused widget without it reads
      // as 0 and shows as a mismatch.
      visited << QApplication::focusWidget()->property("controlId").toInt();
    }
    QCOMPARE(visited, expected);
  }

  // Each case fills a fresh dialog, clicks OK and expects either acceptance or exactly one
  // warning; the cases with two faults pin the order the checks run in, since only the first is
  // reported.
  void validationMessagesInOrder() {
    struct Case {
      const char* name;
      std::function<void(CDeviceEditDlg&)> fill;
      const char* message;  // "" when OK succeeds
    };
    // Builds a fill step that sets one edit's text.
    const auto text = [](int controlId, const char* value) {
      return [=](CDeviceEditDlg& dialog) { Edit(dialog, controlId)->setText(QString::fromUtf8(value)); };
    };
    // Builds a fill step that switches to Ethernet and sets address and port.
    const auto ethernet = [](const char* ip, const char* port) {
      return [=](CDeviceEditDlg& dialog) {
        SelectText(Combo(dialog, 1202), QStringLiteral("以太网"));
        Edit(dialog, 1210)->setText(QString::fromUtf8(ip));
        Edit(dialog, 1211)->setText(QString::fromUtf8(port));
      };
    };
    const Case cases[] = {
        {"valid new device", [](CDeviceEditDlg&) {}, ""},
        {"name of removed characters", text(1200, "[=]]"), "请输入设备名称"},
        {"blank name", text(1200, "   "), "请输入设备名称"},
        {"name before slave",
         [](CDeviceEditDlg& dialog) {
           // Name and slave are both wrong; the name message must come first.
           Edit(dialog, 1200)->clear();
           Edit(dialog, 1203)->setText("0");
         },
         "请输入设备名称"},
        {"slave 0", text(1203, "0"), "从站地址应为 1-247"},
        {"slave 248", text(1203, "248"), "从站地址应为 1-247"},
        {"slave empty", text(1203, ""), "从站地址应为 1-247"},
        {"slave 1", text(1203, "1"), ""},
        {"slave 247", text(1203, "247"), ""},
        {"period 79", text(1204, "79"), "采集周期应为 80-5000 毫秒"},
        {"period 5001", text(1204, "5001"), "采集周期应为 80-5000 毫秒"},
        {"period empty", text(1204, ""), "采集周期应为 80-5000 毫秒"},
        {"period 80", text(1204, "80"), ""},
        {"period 5000", text(1204, "5000"), ""},
        {"slave before period",
         [](CDeviceEditDlg& dialog) {
           // Slave 300 and period 1 are both out of range; only the slave is reported.
           Edit(dialog, 1203)->setText("300");
           Edit(dialog, 1204)->setText("1");
         },
         "从站地址应为 1-247"},
        {"shared port with another rate",
         [](CDeviceEditDlg& dialog) {
           // The port is chosen first because selecting it copies the sharing device's 9600 N,8,1;
           // the rate chosen after it then differs and is refused, naming the first device on COM3
           // and its settings.
           SelectText(Combo(dialog, 1206), "COM3");
           SelectText(Combo(dialog, 1207), "19200");
         },
         "COM3 已由设备 \"进线柜\" 使用，波特率与串口格式须与其一致（9600 N,8,1）"},
        {"shared port with another format",
         [](CDeviceEditDlg& dialog) {
           SelectText(Combo(dialog, 1206), "COM3");
           SelectText(Combo(dialog, 1208), "N,8,2");
         },
         "COM3 已由设备 \"进线柜\" 使用，波特率与串口格式须与其一致（9600 N,8,1）"},
        {"shared port, same settings", [](CDeviceEditDlg& dialog) { SelectText(Combo(dialog, 1206), "COM3"); }, ""},
        {"ethernet bad address", ethernet("1.2.3", "502"), "请输入有效的 IPv4 地址"},
        {"ethernet zero address", ethernet("0.0.0.0", "502"), "请输入有效的 IPv4 地址"},
        {"ethernet empty port", ethernet("10.0.0.1", ""), "端口应为 1-65535"},
        {"ethernet port 0", ethernet("10.0.0.1", "0"), "端口应为 1-65535"},
        {"ethernet port 65536", ethernet("10.0.0.1", "65536"), "端口应为 1-65535"},
        {"ethernet port 65535", ethernet(" 010.001.1.1 ", "65535"), ""},
        {"ethernet ignores the shared port",
         [=](CDeviceEditDlg& dialog) {
           // Clashing serial settings are set first and Ethernet is chosen after; under Ethernet
           // the shared-port rule does not apply.
           SelectText(Combo(dialog, 1206), "COM3");
           SelectText(Combo(dialog, 1207), "19200");
           ethernet("10.0.0.1", "502")(dialog);
         },
         ""},
        {"serial ignores address and port", [=](CDeviceEditDlg& dialog) {
           // Under RS485 a bad address and an empty port go unchecked.
           Edit(dialog, 1210)->setText("not an address");
           Edit(dialog, 1211)->setText("");
         }, ""},
        {"current limits reversed",
         [](CDeviceEditDlg& dialog) {
           // Table row 1 is reported as channel 2: rows count from 0, messages from 1.
           QVERIFY(TypeIntoCell(dialog, 1, ChannelTable::CurrentMin, "5"));
           QVERIFY(TypeIntoCell(dialog, 1, ChannelTable::CurrentMax, "4"));
         },
         "通道 2 电流下限不能大于上限"},
        {"voltage limits reversed",
         [](CDeviceEditDlg& dialog) {
           QVERIFY(TypeIntoCell(dialog, 2, ChannelTable::VoltageMin, "5"));
           // 4.99 under a minimum of 5 is enough to refuse, while equal limits below pass.
           QVERIFY(TypeIntoCell(dialog, 2, ChannelTable::VoltageMax, "4.99"));
         },
         "通道 3 电压下限不能大于上限"},
        {"equal limits",
         [](CDeviceEditDlg& dialog) {
           QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::CurrentMin, "5"));
           QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::CurrentMax, "5"));
           QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::VoltageMin, "5"));
           QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::VoltageMax, "5"));
         },
         ""},
        {"earlier channel first",
         [](CDeviceEditDlg& dialog) {
           // Channel 5 current and channel 4 voltage are both reversed; channel 4 is reported, so
           // channels are checked in order before the kind of limit.
           QVERIFY(TypeIntoCell(dialog, 4, ChannelTable::CurrentMin, "5"));
           QVERIFY(TypeIntoCell(dialog, 4, ChannelTable::CurrentMax, "4"));
           QVERIFY(TypeIntoCell(dialog, 3, ChannelTable::VoltageMin, "9"));
           QVERIFY(TypeIntoCell(dialog, 3, ChannelTable::VoltageMax, "8"));
         },
         "通道 4 电压下限不能大于上限"},
    };

    // Modules at other slave addresses than the new device's 1.
    FakeHost host;
    // Both host devices sit on COM3 at slaves 5 and 6, so the new device's slave 1 never adds a
    // same-address warning to the single message each case expects.
    host.devices = {SerialDevice("DEV001", "进线柜", 3, 9600, 0, 5), SerialDevice("DEV002", "出线柜", 3, 9600, 0, 6)};
    for (const Case& test : cases) {
      MessageRecorder recorder;
      CDeviceEditDlg dialog(nullptr, &host);
      QVERIFY(ShowAndActivate(dialog));
      // A fill may have failed inside a helper that only returned from itself; the case name is
      // reported and the loop stops here.
      test.fill(dialog);
      QVERIFY2(!QTest::currentTestFailed(), test.name);
      QTest::mouseClick(Control<QPushButton>(dialog, 1), Qt::LeftButton);
      // An empty expected message means OK must close the dialog with no box; value(0) yields an
      // empty entry when none was recorded, so the failure text can always be built.
      if (*test.message == '\0') {
        QVERIFY2(recorder.messages.isEmpty(),
                 qPrintable(QString::fromUtf8(test.name) + ": " + recorder.messages.value(0).text));
        QVERIFY2(dialog.result() == QDialog::Accepted, test.name);
        // A new device counts as changed even when left untouched.
        QVERIFY(!dialog.unchanged());
      } else {
        // A refusal shows one warning titled 提示 and keeps the dialog open.
        QVERIFY2(recorder.messages.size() == 1, test.name);
        QCOMPARE(recorder.messages[0].text, QString::fromUtf8(test.message));
        QCOMPARE(recorder.messages[0].title, QStringLiteral("提示"));
        QCOMPARE(recorder.messages[0].icon, QMessageBox::Warning);
        QVERIFY2(dialog.isVisible(), test.name);
      }
    }
  }

  void collectedRecordRepairsOtherInterface() {
    MessageRecorder recorder;
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Edit(dialog, 1200)->setText(QStringLiteral("  一号柜[进线]  "));
    Edit(dialog, 1210)->setText("999.1.1.1");
    Edit(dialog, 1211)->setText("70000");
    SelectText(Combo(dialog, 1206), "COM3");
    SelectText(Combo(dialog, 1207), "115200");
    SelectText(Combo(dialog, 1208), "O,8,1");
    Control<QCheckBox>(dialog, 1205)->setChecked(false);
    // accept() runs the OK path without a click.
    dialog.accept();
    QVERIFY(recorder.messages.isEmpty());
    const DeviceConfig& device = dialog.device();
    // A new device's Id stays empty in the collected record.
    QCOMPARE(device.Id, std::string());
    QCOMPARE(device.Name, std::string("一号柜进线"));
    QCOMPARE(device.Enabled, 0);
    QCOMPARE(device.ComPort, 3);
    QCOMPARE(device.Baud, 115200);
    // O,8,1 is stored as parity 1 with stop-bit value 0.
    QCOMPARE(device.Parity, 1);
    QCOMPARE(device.StopBits, 0);
    QCOMPARE(device.Ip, std::string("192.168.1.98"));
    QCOMPARE(device.TcpPort, 502);
    QCOMPARE(device.Channels[0].ChName, std::string("通道A"));
  }

  // No recorder here, so a real box opens; the zero-delay timer runs inside the box's own event
  // loop, waits for it to become the active modal widget, records title, text, icon and button
  // texts and closes it with the first button.
  void messageBoxIsModalWarningNamedTip() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Edit(dialog, 1203)->setText("0");
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
      (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 10000);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      box->buttons().first()->click();
    });
    QTest::mouseClick(Control<QPushButton>(dialog, 1), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("从站地址应为 1-247"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QStringList{QStringLiteral("确定")});
    // The refusal leaves the dialog open with the wrong text still in place.
    QVERIFY(dialog.isVisible());
    QCOMPARE(Edit(dialog, 1203)->text(), QStringLiteral("0"));
  }

  // Stored on COM7, which has no file in the folder: the port is appended to the list so the
  // record loads as stored, parity 2 shows as E,8,1, and accepting without edits keeps it
  // unchanged.
  void existingDeviceOnAbsentPort() {
    MessageRecorder recorder;
    const DeviceConfig stored = SerialDevice("DEV007", "七号", 7, 19200, 2);
    CDeviceEditDlg dialog(nullptr, nullptr, &stored);
    QCOMPARE(ComboTexts(*Combo(dialog, 1206)), (QStringList{"COM1", "COM3", "COM7"}));
    QCOMPARE(Combo(dialog, 1206)->currentText(), QStringLiteral("COM7"));
    QCOMPARE(Combo(dialog, 1207)->currentText(), QStringLiteral("19200"));
    QCOMPARE(Combo(dialog, 1208)->currentText(), QStringLiteral("E,8,1"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.device().ComPort, 7);
    QVERIFY(dialog.unchanged());

    // A new device does not get an absent port appended.
    DeviceConfig fresh = stored;
    // With the Id cleared the record counts as new, and the absent port is not offered.
    fresh.Id.clear();
    CDeviceEditDlg adding(nullptr, nullptr, &fresh);
    QCOMPARE(ComboTexts(*Combo(adding, 1206)), (QStringList{"COM1", "COM3"}));
    QCOMPARE(Combo(adding, 1206)->currentText(), QStringLiteral("COM1"));
  }

  // The folder holds COM1 and ttyUSB0; the stored port 33 is listed with the node name after two
  // spaces and maps back to ComPort 33 on accept.
  void comListShowsNodeNames() {
    TempDir devices;
    devices.WriteFile("COM1", "");
    devices.WriteFile("ttyUSB0", "");
    SetDeviceDirectory(devices.path());
    FakeHost host;
    host.devices = {SerialDevice("DEV001", "进线柜", 33, 38400)};
    MessageRecorder recorder;
    const DeviceConfig stored = SerialDevice("DEV002", "出线柜", 33, 38400);
    CDeviceEditDlg dialog(nullptr, &host, &stored);
    // Restored right after construction; the list already read stays as built.
    SetDeviceDirectory(ports_->path());
    QCOMPARE(ComboTexts(*Combo(dialog, 1206)), (QStringList{"COM1", "COM33  (ttyUSB0)"}));
    QCOMPARE(Combo(dialog, 1206)->currentIndex(), 1);
    // Going to COM1 and 9600 and back to COM33 brings back 38400, the rate of the host device on
    // that port.
    SelectText(Combo(dialog, 1206), "COM1");
    SelectText(Combo(dialog, 1207), "9600");
    SelectText(Combo(dialog, 1206), "COM33  (ttyUSB0)");
    QCOMPARE(Combo(dialog, 1207)->currentText(), QStringLiteral("38400"));
    dialog.accept();
    QVERIFY(recorder.messages.isEmpty());
    QCOMPARE(dialog.device().ComPort, 33);
    QVERIFY(dialog.unchanged());
  }

  // With no port files the list is empty and an RS485 device is refused with 串口号无效; switching to
  // Ethernet is accepted, with ComPort still stored as 1 and the default address.
  void noSerialPortsNeedsEthernet() {
    TempDir empty;
    SetDeviceDirectory(empty.path());
    MessageRecorder recorder;
    CDeviceEditDlg dialog(nullptr, nullptr);
    SetDeviceDirectory(ports_->path());
    QVERIFY(ShowAndActivate(dialog));
    QCOMPARE(Combo(dialog, 1206)->count(), 0);
    dialog.accept();
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].text, QStringLiteral("串口号无效"));
    SelectText(Combo(dialog, 1202), QStringLiteral("以太网"));
    dialog.accept();
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.device().ComPort, 1);
    QCOMPARE(dialog.device().Interface, int(kInterfaceEthernet));
    QCOMPARE(dialog.device().Ip, std::string("192.168.1.98"));
  }

  // Selecting a port copies rate and format from the first host device on it: COM3 gives 9600
  // N,8,1 from DEV001, COM1 gives 4800 O,8,1 from DEV003 with parity 1.
  void sharedPortSelectsFirstDevicesSettings() {
    FakeHost host;
    host.devices = {SerialDevice("DEV001", "进线柜", 3, 9600), SerialDevice("DEV002", "出线柜", 3, 9600),
                    SerialDevice("DEV003", "一号", 1, 4800, 1)};
    CDeviceEditDlg dialog(nullptr, &host);
    SelectText(Combo(dialog, 1207), "19200");
    SelectText(Combo(dialog, 1208), "E,8,1");
    SelectText(Combo(dialog, 1206), "COM3");
    QCOMPARE(Combo(dialog, 1207)->currentText(), QStringLiteral("9600"));
    QCOMPARE(Combo(dialog, 1208)->currentText(), QStringLiteral("N,8,1"));
    SelectText(Combo(dialog, 1206), "COM1");
    QCOMPARE(Combo(dialog, 1207)->currentText(), QStringLiteral("4800"));
    QCOMPARE(Combo(dialog, 1208)->currentText(), QStringLiteral("O,8,1"));

    // Without a main window nothing follows the port.
    CDeviceEditDlg alone(nullptr, nullptr);
    // With a null host there is no device to follow, so the chosen rate stays.
    SelectText(Combo(alone, 1207), "19200");
    SelectText(Combo(alone, 1206), "COM3");
    QCOMPARE(Combo(alone, 1207)->currentText(), QStringLiteral("19200"));
  }

  // The first device on a shared port sets its line settings: editing that device may change the
  // rate, while any other device on the port must match it.
  void firstDeviceOnPortSetsTheRate() {
    FakeHost host;
    host.devices = {SerialDevice("DEV001", "进线柜", 3, 9600), SerialDevice("DEV002", "出线柜", 3, 9600, 0, 2)};
    MessageRecorder recorder;

    // The first device on the port may change its rate; its Id matches ignoring case.
    DeviceConfig first = host.devices[0];
    // A lower-case Id still identifies the edited record as DEV001, the first device on COM3, and
    // not as another one.
    first.Id = "dev001";
    CDeviceEditDlg editFirst(nullptr, &host, &first);
    SelectText(Combo(editFirst, 1207), "19200");
    editFirst.accept();
    QVERIFY(recorder.messages.isEmpty());
    QCOMPARE(editFirst.result(), int(QDialog::Accepted));
    QCOMPARE(editFirst.device().Baud, 19200);
    QVERIFY(!editFirst.unchanged());
    // The host list is brought by hand to what the first dialog accepted.
    host.devices[0].Baud = 19200;

    // The second one must follow the first one's new rate.
    CDeviceEditDlg editSecond(nullptr, &host, &host.devices[1]);
    // DEV002, still at 9600, is refused until it takes 19200.
    editSecond.accept();
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].text,
             QStringLiteral("COM3 已由设备 \"进线柜\" 使用，波特率与串口格式须与其一致（19200 N,8,1）"));
    SelectText(Combo(editSecond, 1207), "19200");
    editSecond.accept();
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(editSecond.result(), int(QDialog::Accepted));
  }

  // Changing the model rebuilds the table with that model's channel count, default names and empty
  // limits, resets every channel beyond it, and sets the interface the model's list text names.
  void modelChangeResetsChannels() {
    DeviceConfig stored = SerialDevice("DEV001", "进线柜", 1, 9600);
    stored.Channels[0].ChName = "主进线";
    stored.Channels[0].IMax = {true, 50.0};
    stored.Channels[7].UMin = {true, 200.0};
    CDeviceEditDlg dialog(nullptr, nullptr, &stored);
    ChannelTable* table = Table(dialog);
    QCOMPARE(table->CellText(0, ChannelTable::Name), QStringLiteral("主进线"));
    QCOMPARE(table->CellText(0, ChannelTable::CurrentMax), QStringLiteral("50.00"));

    // Six rows numbered 1-6, with names A, B, C, AB, BC, CA and empty limit cells; channel 8, past
    // them, becomes a default ChannelConfig.
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
    QCOMPARE(table->rowCount(), 6);
    const QStringList names = {"通道A", "通道B", "通道C", "通道AB", "通道BC", "通道CA"};
    for (int row = 0; row < 6; ++row) {
      QCOMPARE(table->CellText(row, ChannelTable::Number), QString::number(row + 1));
      QCOMPARE(table->CellText(row, ChannelTable::Name), names[row]);
      for (int column = ChannelTable::CurrentMin; column <= ChannelTable::VoltageMax; ++column) {
        QCOMPARE(table->CellText(row, column), QString());
      }
    }
    QCOMPARE(dialog.device().Model, kThreePhaseModelId);
    QCOMPARE(dialog.device().Channels[7], ChannelConfig{});
    QCOMPARE(Combo(dialog, 1202)->currentIndex(), 0);

    // The 12-channel Ethernet model switches the interface to index 1 and the enabled controls
    // with it; the slave edit (1203) stays enabled under both interfaces.
    Combo(dialog, 1201)->setCurrentIndex(kRowQx12Ethernet);
    QCOMPARE(table->rowCount(), 12);
    QCOMPARE(Combo(dialog, 1202)->currentIndex(), 1);
    QVERIFY(Edit(dialog, 1210)->isEnabled());
    QVERIFY(!Combo(dialog, 1206)->isEnabled());
    QVERIFY(!Combo(dialog, 1207)->isEnabled());
    QVERIFY(Edit(dialog, 1203)->isEnabled());

    // Choosing the interface by hand only switches the enabled controls.
    Combo(dialog, 1202)->setCurrentIndex(0);
    QVERIFY(Combo(dialog, 1206)->isEnabled());
    QVERIFY(!Edit(dialog, 1211)->isEnabled());
    QCOMPARE(table->rowCount(), 12);

    MessageRecorder recorder;
    dialog.accept();
    QVERIFY(recorder.messages.isEmpty());
    const DeviceConfig& device = dialog.device();
    // Row 5 is stored as model id 2; index 11 gets 通道L, index 12 past the model is default, and
    // channel 1's old maximum is gone.
    QCOMPARE(device.Model, 2);
    QCOMPARE(device.Interface, int(kInterfaceRs485));
    QCOMPARE(device.Channels[11].ChName, std::string("通道L"));
    QCOMPARE(device.Channels[12], ChannelConfig{});
    QCOMPARE(device.Channels[0].IMax, AlarmLimit{});
  }

  // An open cell edit is dropped, not stored, when the model changes: the typed name reaches
  // neither the table nor the record.
  void modelChangeDiscardsRunningCellEdit() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    ClickCell(dialog, 0, ChannelTable::Name);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::Name));
    TypeText(CellEditor(dialog), QStringLiteral("旧名称"));
    // The wheel changes the model without taking the focus from the cell editor.
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
    QVERIFY(CellEditor(dialog)->isHidden());
    QCOMPARE(Table(dialog)->CellText(0, ChannelTable::Name), QStringLiteral("通道A"));
    QCOMPARE(dialog.device().Channels[0].ChName, std::string("通道A"));
  }

  // Cases run in order on the same cell, so each shown text depends on the ones before: "abc",
  // "100000.01", "-1" and "1e3" are refused and leave 5.00, 100000 is accepted as the largest
  // value, while "--", "-" and an empty text clear the limit; names are trimmed and stripped of [,
  // ] and =, and an empty result falls back to 通道A.
  void cellTextRules() {
    const DeviceConfig stored = [] {
      DeviceConfig device = SerialDevice("DEV001", "进线柜", 1, 9600);
      device.Channels[0].IMin = {true, 1.0};
      return device;
    }();
    struct Case {
      int column;
      const char* typed;
      const char* shown;
    } cases[] = {
        {ChannelTable::CurrentMin, "  5  ", "5.00"},
        {ChannelTable::CurrentMin, "abc", "5.00"},
        {ChannelTable::CurrentMin, "100000.01", "5.00"},
        {ChannelTable::CurrentMin, "-1", "5.00"},
        {ChannelTable::CurrentMin, "1e3", "5.00"},
        {ChannelTable::CurrentMin, "100000", "100000.00"},
        {ChannelTable::CurrentMin, "--", ""},
        {ChannelTable::CurrentMin, ".5", "0.50"},
        {ChannelTable::CurrentMin, "-", ""},
        {ChannelTable::CurrentMin, "", ""},
        {ChannelTable::VoltageMax, "+230", "230.00"},
        {ChannelTable::Name, "  泵[1]=A  ", "泵1A"},
        {ChannelTable::Name, "", "通道A"},
        {ChannelTable::Name, "[=]", "通道A"},
    };
    CDeviceEditDlg dialog(nullptr, nullptr, &stored);
    QVERIFY(ShowAndActivate(dialog));
    for (const Case& test : cases) {
      QVERIFY(TypeIntoCell(dialog, 0, test.column, QString::fromUtf8(test.typed)));
      QVERIFY2(CellEditor(dialog)->isHidden(), test.typed);
      QCOMPARE(Table(dialog)->CellText(0, test.column), QString::fromUtf8(test.shown));
    }
    // Each stored edit reaches the working record at once.
    const ChannelConfig& channel = dialog.device().Channels[0];
    QCOMPARE(channel.IMin, AlarmLimit{});
    QCOMPARE(channel.UMax, (AlarmLimit{true, 230.0}));
    QCOMPARE(channel.ChName, std::string("通道A"));
    QVERIFY(dialog.isVisible());
  }

  // The cell editor takes at most 12 characters in name and limit cells alike; Escape closes it
  // before the next column.
  void editorTakesTwelveCharacters() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    for (int column : {int(ChannelTable::Name), int(ChannelTable::VoltageMin)}) {
      ClickCell(dialog, 2, column);
      QVERIFY(WaitForEditorOn(dialog, 2, column));
      TypeText(CellEditor(dialog), QStringLiteral("1234567890123"));
      QCOMPARE(CellEditor(dialog)->text(), QStringLiteral("123456789012"));
      QTest::keyClick(CellEditor(dialog), Qt::Key_Escape);
    }
    // A channel name whose last character would cross the limit keeps no half of it.
    QVERIFY(TypeIntoCell(dialog, 2, ChannelTable::Name, QString::fromUtf8("回路一二三四五六七八九\xF0\x9F\x98\x80")));
    QCOMPARE(Table(dialog)->CellText(2, ChannelTable::Name), QString::fromUtf8("回路一二三四五六七八九"));
    QCOMPARE(dialog.device().Channels[2].ChName, std::string("回路一二三四五六七八九"));
  }

  // A wheel turn over a closed list that does not have the focus changes nothing: neither the
  // model (which would wipe the channel table) nor the COM port (which would switch the line
  // settings). With the focus the list takes the wheel as usual.
  void wheelChangesAListOnlyWithTheFocus() {
    FakeHost host;
    // The host device uses COM3 at 19200 with parity 2, so a wheel turn moving the port list from
    // COM1 to COM3 would also switch rate and format.
    host.devices = {SerialDevice("DEV001", "进线柜", 3, 19200, 2)};
    CDeviceEditDlg dialog(nullptr, &host);
    QVERIFY(ShowAndActivate(dialog));
    QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::Name, QStringLiteral("主进线")));
    QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::CurrentMax, QStringLiteral("12")));
    Edit(dialog, 1200)->setFocus();
    QTRY_VERIFY(Edit(dialog, 1200)->hasFocus());

    // Sends one wheel notch (angle delta -120, towards the next item) at the list's centre
    // straight to the list, leaving the focus where it is.
    const auto turnWheel = [](QComboBox* combo) {
      const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
      QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(combo, &wheel);
    };
    struct Row {
      int controlId;
      QString before;
    };
    // The model's current text is read at start; the serial lists expect the new-device defaults.
    for (const Row& row : {Row{1201, Combo(dialog, 1201)->currentText()}, Row{1206, QStringLiteral("COM1")},
                           Row{1207, QStringLiteral("9600")}, Row{1208, QStringLiteral("N,8,1")}}) {
      qInfo() << "list" << row.controlId;
      QComboBox* combo = Combo(dialog, row.controlId);
      QCOMPARE(combo->currentText(), row.before);
      turnWheel(combo);
      QCOMPARE(combo->currentText(), row.before);
      // The ignored wheel leaves the focus on the name edit.
      QVERIFY(Edit(dialog, 1200)->hasFocus());
    }
    QCOMPARE(Table(dialog)->CellText(0, ChannelTable::Name), QStringLiteral("主进线"));
    QCOMPARE(Table(dialog)->CellText(0, ChannelTable::CurrentMax), QStringLiteral("12.00"));
    QCOMPARE(dialog.device().Channels[0].ChName, std::string("主进线"));

    // The focused list takes the wheel.
    QComboBox* baud = Combo(dialog, 1207);
    baud->setFocus();
    QTRY_VERIFY(baud->hasFocus());
    turnWheel(baud);
    // With the focus, the baud list moves one item, 9600 to 19200.
    QCOMPARE(baud->currentText(), QStringLiteral("19200"));
  }

  // Another device read at the same address (bus and slave, or IP, port and unit) is named in a
  // warning; the device is accepted all the same.
  void sameAddressIsWarnedNotRefused() {
    FakeHost host;
    DeviceConfig bus = SerialDevice("DEV001", "进线柜", 3, 9600);
    bus.Slave = 2;
    DeviceConfig gateway = MakeDefaultDevice();
    gateway.Id = "DEV002";
    gateway.Name = "网关表";
    gateway.Model = 2;
    gateway.Interface = kInterfaceEthernet;
    gateway.Ip = "10.0.0.5";
    gateway.TcpPort = 502;
    gateway.Slave = 1;
    NormaliseDevice(gateway);
    host.devices = {bus, gateway};

    struct Case {
      const char* what;
      const DeviceConfig* existing;
      std::function<void(CDeviceEditDlg&)> fill;
      QString warning;  // empty: none
    };
    const auto serial = [](const char* port, const char* slave) {
      return [=](CDeviceEditDlg& dialog) {
        SelectText(Combo(dialog, 1206), QString::fromLatin1(port));
        Edit(dialog, 1203)->setText(QString::fromLatin1(slave));
      };
    };
    const auto ethernet = [](const char* ip, const char* port, const char* unit) {
      return [=](CDeviceEditDlg& dialog) {
        Combo(dialog, 1202)->setCurrentIndex(1);
        Edit(dialog, 1210)->setText(QString::fromLatin1(ip));
        Edit(dialog, 1211)->setText(QString::fromLatin1(port));
        Edit(dialog, 1203)->setText(QString::fromLatin1(unit));
      };
    };
    // The edited record's own Id in lower case still matches itself, so its own address draws no
    // warning.
    DeviceConfig lowerCaseBus = bus;
    lowerCaseBus.Id = "dev001";
    // A leading space in the address still matches the gateway; only the same bus and slave, or
    // the same address, port and unit, warn.
    const Case cases[] = {
        {"same bus and slave", nullptr, serial("COM3", "2"),
         QStringLiteral("设备 \"进线柜\" 也使用 COM3 从站地址 2，两台设备将读取同一模块。")},
        {"same bus, other slave", nullptr, serial("COM3", "3"), {}},
        {"other bus, same slave", nullptr, serial("COM1", "2"), {}},
        {"same endpoint and unit", nullptr, ethernet(" 10.0.0.5", "502", "1"),
         QStringLiteral("设备 \"网关表\" 也使用 10.0.0.5:502 单元标识 1，两台设备将读取同一模块。")},
        {"same endpoint, other unit", nullptr, ethernet("10.0.0.5", "502", "2"), {}},
        {"other port", nullptr, ethernet("10.0.0.5", "503", "1"), {}},
        {"the device itself", &lowerCaseBus, [](CDeviceEditDlg& dialog) { Edit(dialog, 1204)->setText("300"); }, {}},
    };
    for (const Case& c : cases) {
      qInfo() << c.what;
      MessageRecorder recorder;
      CDeviceEditDlg dialog(nullptr, &host, c.existing);
      c.fill(dialog);
      dialog.accept();
      // Accepted in every case; the warning only informs.
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      if (c.warning.isEmpty()) {
        QVERIFY(recorder.messages.isEmpty());
      } else {
        QCOMPARE(recorder.messages.size(), 1);
        QCOMPARE(recorder.messages[0].icon, QMessageBox::Warning);
        QCOMPARE(recorder.messages[0].title, QStringLiteral("提示"));
        QCOMPARE(recorder.messages[0].text, c.warning);
      }
    }
  }

  // The shared-port message is one long line: the box is wide enough to show it whole, so
  // "（19200 N,8,1）" is never cut in two.
  void longMessageLinesAreKeptWhole() {
    // Fitting is measured against the label the message box uses, qt_msgbox_label;
    // horizontalAdvance gives the width on one line, so fitting means no wrap.
    const QString text = QStringLiteral("COM3 已由设备 \"一号进线柜\" 使用，波特率与串口格式须与其一致（19200 N,8,1）");
    bool whole = false;
    bool shown = false;
    QTimer::singleShot(0, [&] {
      shown = QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 10000);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      whole = label != nullptr && QFontMetrics(label->font()).horizontalAdvance(text) <= label->contentsRect().width();
      box->buttons().first()->click();
    });
    // ShowEditorMessage blocks while the box is open; the timer callback runs inside that loop.
    ShowEditorMessage(nullptr, QMessageBox::Warning, QStringLiteral("提示"), text);
    QVERIFY(shown);
    QVERIFY(whole);
  }

  // Tab moves right along a row and wraps to the next row's first cell; Shift+Tab, sent both as
  // Backtab and as Tab with Shift, moves back; leaving the cell stores 7 as 7.00.
  void tabMovesThroughCellsWithoutWrapping() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);

    ClickCell(dialog, 1, ChannelTable::VoltageMax);
    QVERIFY(WaitForEditorOn(dialog, 1, ChannelTable::VoltageMax));
    TypeText(CellEditor(dialog), "7");
    QTest::keyClick(CellEditor(dialog), Qt::Key_Tab);
    QVERIFY(WaitForEditorOn(dialog, 2, ChannelTable::Name));
    QCOMPARE(Table(dialog)->CellText(1, ChannelTable::VoltageMax), QStringLiteral("7.00"));
    QCOMPARE(Table(dialog)->currentRow(), 2);
    QTest::keyClick(CellEditor(dialog), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(WaitForEditorOn(dialog, 1, ChannelTable::VoltageMax));
    QTest::keyClick(CellEditor(dialog), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(WaitForEditorOn(dialog, 1, ChannelTable::VoltageMin));

    // Past the last cell of the last row, or before the first cell of row 0, editing ends.
    ClickCell(dialog, 5, ChannelTable::VoltageMax);
    QVERIFY(WaitForEditorOn(dialog, 5, ChannelTable::VoltageMax));
    QTest::keyClick(CellEditor(dialog), Qt::Key_Tab);
    QVERIFY(CellEditor(dialog)->isHidden());
    ClickCell(dialog, 0, ChannelTable::Name);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::Name));
    QTest::keyClick(CellEditor(dialog), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(CellEditor(dialog)->isHidden());
    QVERIFY(dialog.isVisible());
  }

  // Escape and Enter inside the cell editor end the edit, discarding and storing the text, and
  // stop there; once the editor is closed, Escape rejects the dialog and Return in the name edit
  // accepts it.
  void enterAndEscapeStayInTheEditor() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    ClickCell(dialog, 0, ChannelTable::Name);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::Name));
    TypeText(CellEditor(dialog), QStringLiteral("不要"));
    QTest::keyClick(CellEditor(dialog), Qt::Key_Escape);
    QVERIFY(CellEditor(dialog)->isHidden());
    QVERIFY(dialog.isVisible());
    QCOMPARE(Table(dialog)->CellText(0, ChannelTable::Name), QStringLiteral("通道A"));

    ClickCell(dialog, 0, ChannelTable::Name);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::Name));
    TypeText(CellEditor(dialog), QStringLiteral("进线"));
    QTest::keyClick(CellEditor(dialog), Qt::Key_Enter);
    QVERIFY(CellEditor(dialog)->isHidden());
    QVERIFY(dialog.isVisible());
    QCOMPARE(Table(dialog)->CellText(0, ChannelTable::Name), QStringLiteral("进线"));

    // With the editor closed the keys act on the dialog again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    MessageRecorder recorder;
    CDeviceEditDlg other(nullptr, nullptr);
    QVERIFY(ShowAndActivate(other));
    QTest::keyClick(Edit(other, 1200), Qt::Key_Return);
    QVERIFY(recorder.messages.isEmpty());
    QCOMPARE(other.result(), int(QDialog::Accepted));
    QCOMPARE(other.device().Channels[0].ChName, std::string("通道A"));
  }

  // Clicks on the number column and on empty viewport three rows below the last row open no
  // editor.
  void clicksThatStartNoEdit() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
    ChannelTable* table = Table(dialog);
    ClickCell(dialog, 2, ChannelTable::Number);
    const QRect last = table->visualRect(table->model()->index(5, ChannelTable::Name));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, last.center() + QPoint(0, 3 * last.height()));
    QTest::qWait(50);
    QVERIFY(CellEditor(dialog)->isHidden());
  }

  // Opening another cell stores the current one at two places (12.345 shown as 12.35) and opens
  // the new cell with its whole text selected.
  void clickingAnotherCellStoresTheFirst() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    ChannelTable* table = Table(dialog);
    ClickCell(dialog, 0, ChannelTable::CurrentMax);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::CurrentMax));
    TypeText(CellEditor(dialog), "12.345");
    // A second start on the cell being edited leaves the edit running.
    emit table->cellDoubleClicked(0, ChannelTable::CurrentMax);
    QTest::qWait(20);
    QCOMPARE(CellEditor(dialog)->text(), QStringLiteral("12.345"));

    ClickCell(dialog, 3, ChannelTable::Name);
    QVERIFY(WaitForEditorOn(dialog, 3, ChannelTable::Name));
    QCOMPARE(table->CellText(0, ChannelTable::CurrentMax), QStringLiteral("12.35"));
    QCOMPARE(CellEditor(dialog)->text(), QStringLiteral("通道D"));
    QCOMPARE(CellEditor(dialog)->selectedText(), QStringLiteral("通道D"));

    // Leaving for another control stores the cell as well.
    TypeText(CellEditor(dialog), QStringLiteral("出线"));
    // Clicking another control stores the open edit too.
    QTest::mouseClick(Edit(dialog, 1203), Qt::LeftButton);
    QVERIFY(CellEditor(dialog)->isHidden());
    QCOMPARE(table->CellText(3, ChannelTable::Name), QStringLiteral("出线"));
  }

  // OK stores the open cell first: 9 over a maximum of 5 reaches validation and is refused for
  // channel 1; with the maximum raised to 10, clicking OK stores the open name edit and accepts.
  void okStoresTheCellBeingEdited() {
    MessageRecorder recorder;
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::CurrentMax, "5"));
    ClickCell(dialog, 0, ChannelTable::CurrentMin);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::CurrentMin));
    TypeText(CellEditor(dialog), "9");
    dialog.accept();
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].text, QStringLiteral("通道 1 电流下限不能大于上限"));

    QVERIFY(TypeIntoCell(dialog, 0, ChannelTable::CurrentMax, "10"));
    ClickCell(dialog, 0, ChannelTable::Name);
    QVERIFY(WaitForEditorOn(dialog, 0, ChannelTable::Name));
    TypeText(CellEditor(dialog), QStringLiteral("总进线"));
    QTest::mouseClick(Control<QPushButton>(dialog, 1), Qt::LeftButton);
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.device().Channels[0].ChName, std::string("总进线"));
    QCOMPARE(dialog.device().Channels[0].IMin, (AlarmLimit{true, 9.0}));
    QCOMPARE(dialog.device().Channels[0].IMax, (AlarmLimit{true, 10.0}));
  }

  // A stored limit of 250000, larger than any value the cells accepted above, is refused on OK for
  // channel 2.
  void invalidStoredLimitIsRefused() {
    MessageRecorder recorder;
    DeviceConfig stored = SerialDevice("DEV001", "进线柜", 1, 9600);
    stored.Channels[1].UMax = {true, 250000.0};
    CDeviceEditDlg dialog(nullptr, nullptr, &stored);
    dialog.accept();
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].text, QStringLiteral("通道 2 报警限值无效"));
  }

  // unchanged() holds only for an existing record accepted untouched; the stored 1.004 survives
  // although shown at two places, so the display does not count as an edit, while any edit or a
  // new device gives false.
  void unchangedOnlyForAnUntouchedEdit() {
    MessageRecorder recorder;
    DeviceConfig stored = SerialDevice("DEV001", "进线柜", 3, 9600);
    stored.Channels[0].IMin = {true, 1.004};
    {
      CDeviceEditDlg dialog(nullptr, nullptr, &stored);
      dialog.accept();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(dialog.unchanged());
      QCOMPARE(dialog.device().Id, stored.Id);
    }
    {
      CDeviceEditDlg dialog(nullptr, nullptr, &stored);
      Edit(dialog, 1204)->setText("300");
      dialog.accept();
      QVERIFY(!dialog.unchanged());
      QCOMPARE(dialog.device().Interval, 300);
    }
    {
      CDeviceEditDlg dialog(nullptr, nullptr);
      dialog.accept();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(!dialog.unchanged());
    }
    QVERIFY(recorder.messages.isEmpty());
  }

  // The table height fits the header, 17 rows and the frame, so the 16-channel models need no
  // scrollbar; 376 matches the 40-wide number column plus four limit columns of 84, the rest going
  // to the name column.
  void layoutKeepsTheRules() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    ChannelTable* table = Table(dialog);
    const int expectedHeight = table->horizontalHeader()->height() + 17 * table->rowHeight(0) +
                               2 * table->frameWidth();
    QCOMPARE(table->height(), expectedHeight);
    QVERIFY(!table->verticalScrollBar()->isVisible());
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QCOMPARE(table->columnWidth(ChannelTable::Number), 40);
    QCOMPARE(table->columnWidth(ChannelTable::CurrentMin), 84);
    QCOMPARE(table->columnWidth(ChannelTable::Name), table->viewport()->width() - 376);

    // The RS485 group (1212) and the group beside it (1213) share top and width without touching.
    const QRect serial = Control<QWidget>(dialog, 1212)->geometry();
    const QRect ethernet = Control<QWidget>(dialog, 1213)->geometry();
    QCOMPARE(serial.top(), ethernet.top());
    QCOMPARE(serial.width(), ethernet.width());
    QVERIFY(serial.right() < ethernet.left());
    QVERIFY(ethernet.right() < dialog.width());

    const QRect hint = Control<QWidget>(dialog, 1230)->geometry();
    QVERIFY(hint.top() > table->geometry().bottom());
    // The buttons sit below the hint and inside the dialog.
    for (int button : {1215, 1, 2}) {
      const QRect geometry = Control<QWidget>(dialog, button)->geometry();
      QVERIFY(geometry.top() > hint.bottom());
      QVERIFY(geometry.bottom() < dialog.height());
    }
    // Every control lies inside the dialog and the input controls do not overlap.
    QList<QWidget*> inputs;
    for (int id : {1200, 1205, 1201, 1202, 1203, 1204, 1206, 1207, 1208, 1210, 1211, 1214, 1215, 1, 2}) {
      inputs << Control<QWidget>(dialog, id);
    }
    // Each pair is tested both ways; the names of the two controls label a failure.
    for (QWidget* a : inputs) {
      QVERIFY2(dialog.rect().contains(a->geometry()), qPrintable(a->objectName()));
      for (QWidget* b : inputs) {
        if (a != b) QVERIFY2(!a->geometry().intersects(b->geometry()), qPrintable(a->objectName() + " " + b->objectName()));
      }
    }
  }

  // Grabs the header and finds, per section, the first and last columns holding a pixel darker
  // than gray 160; the text must begin at least 2 pixels inside the left border and end at least 3
  // inside the right one.
  void headerTextsStayInsideTheirSections() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    QHeaderView* header = Table(dialog)->horizontalHeader();
    const QImage image = header->grab().toImage();
    // Image pixels per header pixel (more than one on a scaled screen).
    const double scale = double(image.width()) / header->width();
    // The first and last header x coordinates of a part of the header that carry ink.
    const auto inkSpan = [&](int left, int right) {
      std::pair<int, int> span{-1, -1};
      for (int x = left; x <= right; ++x) {
        // Samples the middle of the image pixels covering header pixel x; at scale 2, x = 10 reads
        // image column 21.
        const int imageX = int(x * scale + scale / 2);
        for (int y = 0; y < image.height(); ++y) {
          if (qGray(image.pixel(imageX, y)) < 160) {
            if (span.first < 0) span.first = x;
            span.second = x;
            break;
          }
        }
      }
      return span;
    };
    for (int column = 0; column < ChannelTable::ColumnCount; ++column) {
      const QString text = Table(dialog)->horizontalHeaderItem(column)->text();
      const int left = header->sectionViewportPosition(column);
      const int right = left + header->sectionSize(column) - 1;
      const std::pair<int, int> ink = inkSpan(left, right);
      // The text keeps clear of both section borders, so that no glyph is cut by them.
      QVERIFY2(ink.first >= left + 2 && ink.second <= right - 3,
               qPrintable(QStringLiteral("%1: ink %2-%3 in section %4-%5")
                              .arg(text).arg(ink.first).arg(ink.second).arg(left).arg(right)));
    }
  }

  // Samples the grid colour 180,180,180 on a column's right edge three rows below the last of six
  // rows, so lines must be drawn in the empty area too; viewport coordinates are scaled to image
  // ones.
  void gridLinesFollowScrolling() {
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
    ChannelTable* table = Table(dialog);
    const QColor grid(180, 180, 180);
    const auto lineAt = [&](int column) {
      const QImage image = table->viewport()->grab().toImage();
      const int x = table->columnViewportPosition(column) + table->columnWidth(column) - 1;
      const int belowRows = table->rowViewportPosition(5) + 3 * table->rowHeight(5);
      return QColor(image.pixel(x * image.width() / table->viewport()->width(),
                                belowRows * image.height() / table->viewport()->height()));
    };
    // The column lines run on below the last row, and a row's bottom line spans the width.
    QCOMPARE(lineAt(ChannelTable::Number), grid);
    QCOMPARE(lineAt(ChannelTable::CurrentMax), grid);

    // A 2000-wide name column forces horizontal scrolling; its end lies at 2040 in content
    // coordinates (40 for the number column plus 2000), which the value puts in the middle of the
    // viewport.
    table->setColumnWidth(ChannelTable::Name, 2000);
    QVERIFY(QTest::qWaitFor([&] { return table->horizontalScrollBar()->maximum() > 0; }, 10000));
    // Scrolled so that the end of the name column lies in the middle of the table.
    table->horizontalScrollBar()->setValue(2040 - table->viewport()->width() / 2);
    QTest::qWait(20);
    QCOMPARE(lineAt(ChannelTable::Name), grid);
    QCOMPARE(lineAt(ChannelTable::CurrentMin), grid);
    // Scrolled fully right, the last column's line must still be drawn.
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    QTest::qWait(20);
    QCOMPARE(lineAt(ChannelTable::VoltageMax), grid);
  }

  // Saves four pictures of the editor to the folder named by VELMORA_SCREENSHOT_DIR; skipped when
  // it is unset.
  void screenshots() {
    const QByteArray folder = qgetenv("VELMORA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("VELMORA_SCREENSHOT_DIR not set");
    const QString base = QString::fromLocal8Bit(folder);
    FakeHost host;
    host.devices = {SerialDevice("DEV001", "进线柜", 3, 9600)};
    {
      DeviceConfig stored = SerialDevice("DEV001", "进线柜", 3, 9600);
      stored.Channels[0].IMax = {true, 50};
      stored.Channels[1].ChName = "二号泵";
      CDeviceEditDlg dialog(nullptr, &host, &stored);
      QVERIFY(ShowAndActivate(dialog));
      QVERIFY(dialog.grab().save(base + "/editor.png"));
      ClickCell(dialog, 2, ChannelTable::CurrentMin);
      QVERIFY(WaitForEditorOn(dialog, 2, ChannelTable::CurrentMin));
      TypeText(CellEditor(dialog), "12.5");
      QVERIFY(dialog.grab().save(base + "/editor-cell-edit.png"));
    }
    {
      CDeviceEditDlg dialog(nullptr, &host);
      QVERIFY(ShowAndActivate(dialog));
      Combo(dialog, 1201)->setCurrentIndex(kRowQx12Ethernet);
      QVERIFY(dialog.grab().save(base + "/editor-ethernet.png"));
      Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
      QVERIFY(dialog.grab().save(base + "/editor-three-phase.png"));
    }
  }

 private:
  // The device folder from initTestCase on; its files COM1 and COM3 are the ports most tests see.
  std::unique_ptr<TempDir> ports_;
};

QTEST_MAIN(DeviceEditFormTest)
#include "device_edit_form_test.moc"
