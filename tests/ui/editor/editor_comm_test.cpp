/*
 * Qt Test suite for the device editor's communication test. It covers the formatting of the
 * reading listing and the dialog's test button against a simulator process, reached either through
 * a pseudo-terminal aliased as COM5 or over TCP. Each test gets a fresh temporary device directory
 * in init, where the simulator places its port alias, and the directory is cleared again in
 * cleanup. Outcomes are checked through the recorded message boxes (title, icon, text), the
 * restored cursor, and the simulator's "stats" request count, which shows whether the dialog
 * actually read.
 */
#include <memory>
#include <string>

#include <QPushButton>
#include <QTimer>

#include "comma_locale.h"
#include "editor/comm_test_text.h"
#include "editor_fixture.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Rows of the model combo (control 1201): row 0 is paired with QX-16C units and row 15 with the
// three-phase QX-3P unit.
constexpr int kRowQx16 = 0;
constexpr int kRowThreePhase = 15;

// Builds a serial device record on the given COM port and model, with channel names filled in and
// then normalised, as the host would hold it.
DeviceConfig SerialDevice(const char* id, int comPort, int model) {
  DeviceConfig device = MakeDefaultDevice();
  device.Id = id;
  device.Name = "测试模块";
  device.ComPort = comPort;
  device.Model = model;
  InitChannelNames(device);
  NormaliseDevice(device);
  return device;
}

// Control 1215 is the communication test button; its result is observed only through the recorder
// and the simulator.
void PressTest(const QWidget& dialog) {
  QTest::mouseClick(Control<QPushButton>(dialog, 1215), Qt::LeftButton);
}

}  // namespace

class EditorCommTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ports_ = std::make_unique<TempDir>();
    SetDeviceDirectory(ports_->path());
  }

  // Clears the device directory before the temporary directory is destroyed, so no later lookup
  // points into a deleted path.
  void cleanup() {
    SetDeviceDirectory("");
    ports_.reset();
  }

  // Worked example: currents are zero-padded to three integer digits with two decimals (123.456
  // becomes 123.46), and voltages have one decimal (0.04 becomes 000.0). Only three currents are
  // given, so channels 4 to 6 list voltage alone, and 1234.5 simply widens its field.
  void listingFormats() {
    DeviceReading reading;
    reading.channelCount = 6;
    reading.hasVoltage = 1;
    reading.current = {1.5, 2.25, 123.456};
    reading.voltage = {220.1, 12.0, 0.04, 380.0, 381.25, 1234.5};
    QCOMPARE(FormatCommTestListing(FindModelById(kThreePhaseModelId), reading),
             QStringLiteral("通讯正常，已一次读取全部通道：\r\n"
                            "通道01  电流=001.50A  电压=220.1V\r\n"
                            "通道02  电流=002.25A  电压=012.0V\r\n"
                            "通道03  电流=123.46A  电压=000.0V\r\n"
                            "通道04  电压=380.0V\r\n"
                            "通道05  电压=381.2V\r\n"
                            "通道06  电压=1234.5V\r\n"));

    // Four channels with current and voltage; a reading without a channel count lists the model's.
    DeviceReading fourChannels;
    fourChannels.current = {0.0, 1.0, 2.0, 3.0};
    fourChannels.voltage = {10.0, 20.0, 30.0, 40.0};
    const QString listing = FormatCommTestListing(FindModelById(11), fourChannels);
    // Five line breaks: the header plus four channel lines.
    QCOMPARE(listing.count(QStringLiteral("\r\n")), 5);
    QVERIFY(listing.endsWith(QStringLiteral("通道04  电流=003.00A  电压=040.0V\r\n")));

    // An empty reading on model 0 gives the header plus 16 zero current lines, and no voltage
    // because hasVoltage is unset.
    const QString currents = FormatCommTestListing(FindModelById(0), DeviceReading{});
    QCOMPARE(currents.count(QStringLiteral("\r\n")), 17);
    QVERIFY(currents.endsWith(QStringLiteral("通道16  电流=000.00A\r\n")));
  }

  // The toolkit takes the process locale from the environment; the listing keeps its "." anyway.
  void listingKeepsTheDecimalPointInACommaLocale() {
    DeviceReading reading;
    reading.channelCount = 1;
    reading.current = {1.5};
    QString listing;
    bool commaLocale = false;
    {
      const ScopedCommaNumericLocale comma;
      commaLocale = comma.active();
      // The listing is built while the comma locale is active; the locale is restored when the
      // scope ends.
      listing = FormatCommTestListing(FindModelById(0), reading);
    }
    // The skip comes after the scope, so the locale is already restored; without a comma locale
    // the check would prove nothing.
    if (!commaLocale) QSKIP("no locale with a decimal comma could be made here");
    QVERIFY(listing.contains(QStringLiteral("通道01  电流=001.50A\r\n")));
  }

  void threePhaseReadOverSerialPort() {
    // Unit 1 reports three currents and six voltages, matching the expected listing below.
    SimulatorProcess sim({"--pty", "--alias", ports_->File("COM5"), "--unit",
                          "1:QX-3P-R1:current=1.5/2.25/10,voltage=220.1/221/222.5/380/381.2/12"});
    MessageRecorder recorder;
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
    // The port combo offers COM5 because the simulator's alias sits in the device directory.
    QCOMPARE(Combo(dialog, 1206)->currentText().left(4), QStringLiteral("COM5"));
    PressTest(dialog);

    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].title, QStringLiteral("通信测试"));
    QCOMPARE(recorder.messages[0].icon, QMessageBox::Information);
    QCOMPARE(recorder.messages[0].text,
             QStringLiteral("通讯正常，已一次读取全部通道：\r\n"
                            "通道01  电流=001.50A  电压=220.1V\r\n"
                            "通道02  电流=002.25A  电压=221.0V\r\n"
                            "通道03  电流=010.00A  电压=222.5V\r\n"
                            "通道04  电压=380.0V\r\n"
                            "通道05  电压=381.2V\r\n"
                            "通道06  电压=012.0V\r\n"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The test neither closes the dialog nor changes the working record.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.device().ComPort, 5);
    // Exactly one request: all channels come back in a single read.
    QCOMPARE(sim.Command("stats 0 1"), std::string("ok requests=1"));
  }

  void screenshotOfListing() {
    const QByteArray folder = qgetenv("VELMORA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("VELMORA_SCREENSHOT_DIR not set");
    // No recorder is used here, so a real modal box appears and the test must close it itself.
    SimulatorProcess sim({"--pty", "--alias", ports_->File("COM5"), "--unit", "1:QX-3P-R1:values=fixed"});
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Combo(dialog, 1201)->setCurrentIndex(kRowThreePhase);
    bool saved = false;
    // The zero-delay timer runs inside the box's modal loop; it waits up to 10 s for the box,
    // saves a grab, then clicks the first button so PressTest can return.
    QTimer::singleShot(0, [&] {
      (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 10000);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      saved = box->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/editor-comm-test.png"));
      box->buttons().first()->click();
    });
    PressTest(dialog);
    QVERIFY(saved);
  }

  void failedReadShowsItsMessage() {
    // Port 0 lets the simulator pick a free TCP port, which TcpPort reports; the unit answers with
    // exception code 2.
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1:fault=exception:2"});
    MessageRecorder recorder;
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    Combo(dialog, 1201)->setCurrentIndex(kRowQx16);
    Combo(dialog, 1202)->setCurrentIndex(1);
    // Points the dialog at the simulator's TCP address instead of a serial port.
    Edit(dialog, 1210)->setText("127.0.0.1");
    Edit(dialog, 1211)->setText(QString::number(sim.TcpPort()));
    PressTest(dialog);

    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].title, QStringLiteral("通信测试失败"));
    QCOMPARE(recorder.messages[0].icon, QMessageBox::Critical);
    QCOMPARE(recorder.messages[0].text, QStringLiteral("从站异常 0x02 非法数据地址"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(dialog.isVisible());
  }

  void invalidFormReadsNothing() {
    SimulatorProcess sim({"--pty", "--alias", ports_->File("COM5"), "--unit", "1:QX-16C-R1"});
    MessageRecorder recorder;
    CDeviceEditDlg dialog(nullptr, nullptr);
    QVERIFY(ShowAndActivate(dialog));
    // Slave address 0 is outside 1 to 247, so validation fails before any port is opened, and the
    // simulator sees zero requests.
    Edit(dialog, 1203)->setText("0");
    PressTest(dialog);
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].title, QStringLiteral("提示"));
    QCOMPARE(recorder.messages[0].icon, QMessageBox::Warning);
    QCOMPARE(recorder.messages[0].text, QStringLiteral("从站地址应为 1-247"));
    QCOMPARE(sim.Command("stats 0 1"), std::string("ok requests=0"));
  }

  void portHeldByRunningAcquisition() {
    SimulatorProcess sim({"--pty", "--alias", ports_->File("COM5"), "--unit", "1:QX-16C-R1:values=fixed"});
    FakeHost host;
    host.devices = {SerialDevice("DEV001", 5, 0)};
    host.running = true;
    MessageRecorder recorder;

    // The very device that acquisition polls.
    {
      // The dialog edits the very device being polled on COM5 while acquisition runs, so the test
      // is refused without reading.
      CDeviceEditDlg dialog(nullptr, &host, &host.devices[0]);
      QVERIFY(ShowAndActivate(dialog));
      PressTest(dialog);
    }
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages[0].title, QStringLiteral("通信测试"));
    QCOMPARE(recorder.messages[0].icon, QMessageBox::Information);
    QCOMPARE(recorder.messages[0].text, QStringLiteral("当前COM5正被采集所占用，请先停止采集再进行通讯测试。"));
    QCOMPARE(sim.Command("stats 0 1"), std::string("ok requests=0"));

    struct Case {
      const char* name;
      int enabled;
      bool running;
    } readingCases[] = {
        {"port used only by a disabled device", 0, true},
        {"acquisition stopped", 1, false},
    };
    int requests = 0;
    for (const Case& test : readingCases) {
      host.devices[0].Enabled = test.enabled;
      host.running = test.running;
      recorder.messages.clear();
      // No device is passed here, so the dialog works on a new record that still selects COM5.
      CDeviceEditDlg dialog(nullptr, &host);
      QVERIFY(ShowAndActivate(dialog));
      PressTest(dialog);
      QVERIFY2(recorder.messages.size() == 1, test.name);
      QVERIFY2(recorder.messages[0].text.startsWith(QStringLiteral("通讯正常")), test.name);
      // The request count accumulates across cases because the same simulator serves each read.
      ++requests;
      QCOMPARE(sim.Command("stats 0 1"), "ok requests=" + std::to_string(requests));
    }
  }

 private:
  // Owns the temporary device directory and is recreated for every test.
  std::unique_ptr<TempDir> ports_;
};

QTEST_MAIN(EditorCommTest)
#include "editor_comm_test.moc"
