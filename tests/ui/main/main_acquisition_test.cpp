// The main window acquiring from the module simulator over loopback TCP and a pseudo-terminal:
// live values, online counts, a device going offline after three failures, alarms logged once,
// worker messages after Stop ignored and drained, and the close request during acquisition.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "config/config_store.h"
#include "main/device_list_model.h"
#include "main/list_texts.h"
#include "main/realtime_list_model.h"
#include "main/velmora_dlg.h"
#include "main/worker_events.h"
#include "model/channel_rules.h"
#include "platform/com_ports.h"
#include "message_box_driver.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::MessageBoxDriver;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

// Upper bound in milliseconds for each QTRY wait. Those macros stop as soon as their condition
// holds, so a passing run waits far less than this.
constexpr int kWait = 15000;

using test::LogTexts;

// Counts log lines that equal text exactly. It is used to check that a repeated alarm is logged
// only once.
int CountLines(const CVelmoraDlg& window, const QString& text) {
  int n = 0;
  for (const QString& line : LogTexts(window)) n += line == text ? 1 : 0;
  return n;
}

// Counts log lines that begin with prefix. A device's read failures are logged under its label,
// followed by ": ".
int CountLinesStartingWith(const CVelmoraDlg& window, const QString& prefix) {
  int n = 0;
  for (const QString& line : LogTexts(window)) n += line.startsWith(prefix) ? 1 : 0;
  return n;
}

QString StatusText(const CVelmoraDlg& window) { return window.findChild<QLabel*>("statusLine")->text(); }

// Common fields of the devices below. Slave carries the unit number, and the short Interval of 100
// keeps polling frequent so that waits end quickly.
DeviceConfig PolledDevice(const std::string& id, const std::string& name, int model, int unit) {
  DeviceConfig d;
  d.Id = id;
  d.Name = name;
  d.Model = model;
  d.Slave = unit;
  d.Interval = 100;
  return d;
}

DeviceConfig TcpDevice(const std::string& id, const std::string& name, int model, int port, int unit) {
  DeviceConfig d = PolledDevice(id, name, model, unit);
  d.Interface = kInterfaceEthernet;
  d.Ip = "127.0.0.1";
  d.TcpPort = port;
  return d;
}

// comPort 5 matches the simulator's "COM5" alias, which init creates in the temporary directory.
DeviceConfig SerialDevice(const std::string& id, const std::string& name, int model, int comPort, int unit) {
  DeviceConfig d = PolledDevice(id, name, model, unit);
  d.Interface = kInterfaceRs485;
  d.ComPort = comPort;
  return d;
}

// A realtime row is identified by tableIndex * kRealtimeRowDataStride + channel; for example,
// device 2 channel 3 gives 2 × stride + 3. RowOfRowData returns -1 when that channel is not
// listed, and "<no row>" then makes the comparison fail with readable text.
QString RealtimeCell(const CVelmoraDlg& window, int tableIndex, int channel, int column) {
  const RealtimeListModel* model = window.RealtimeModel();
  const int row = model->RowOfRowData(tableIndex * kRealtimeRowDataStride + channel);
  return row < 0 ? QString("<no row>") : model->index(row, column).data().toString();
}

}  // namespace

class MainAcquisitionTest : public QObject {
  Q_OBJECT

 private:
  // Created in init and destroyed in cleanup, so every test starts with a fresh simulator, device
  // directory and configuration.
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<SimulatorProcess> sim;
  std::string configPath;

 private slots:
  // The order of the saved table matters to every test: A8 is index 0, CV1 is 1, P3 is 2 and the
  // disabled OFF is 3. In the device list, index i appears at row i+1, because row 0 is the "all"
  // row.
  void init() {
    dir = std::make_unique<TempDir>();
    SetDeviceDirectory(dir->path());
    // Endpoint 0: a TCP gateway with an 8-channel module and a 4-channel current/voltage module
    // whose values cross their limits. Endpoint 1: an RS485 bus with a three-phase module.
    sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{
        "--tcp", "127.0.0.1:0", "--unit", "1:QX-8C-R1:current=1.5/2.25/3", "--unit",
        "2:QX-4CV-R1:current=0.5/2.0,voltage=230/250", "--pty", "--alias", dir->File("COM5"), "--unit",
        "3:QX-3P-R1:values=fixed"});
    // The TCP endpoint was given port 0, so the system chose the port; this reads the port it was
    // given.
    const int port = sim->TcpPort(0);

    // Unit 2 reports currents 0.5 and 2.0 and voltages 230 and 250. A minimum current of 1.0 on
    // channel 0 is crossed by 0.5, and a maximum voltage of 240 on channel 1 is crossed by 250, so
    // both alarms hold on every read.
    DeviceConfig cv = TcpDevice("CV1", "电压柜", 11, port, 2);
    cv.Channels[0].IMin = {true, 1.0};
    cv.Channels[1].UMax = {true, 240.0};
    // Shares A8's port and unit, but Enabled is 0, so it is listed without being polled.
    DeviceConfig disabled = TcpDevice("OFF", "停用表", 3, port, 1);
    disabled.Enabled = 0;
    configPath = dir->File("Velmora.ini");
    QVERIFY(SaveConfiguration(configPath, {TcpDevice("A8", "八路表", 3, port, 1), cv,
                                           SerialDevice("P3", "三相表", 13, 5, 3), disabled}));
  }

  void cleanup() {
    sim.reset();
    dir.reset();
  }

  void LiveValuesOnlineCountsAndAlarms() {
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPushButton*>("startButton")->click();
    QVERIFY(window.IsAcquisitionRunning());
    QCOMPARE(LogTexts(window).last(), QString("开始实时采集"));
    QVERIFY(!window.findChild<QPushButton*>("startButton")->isEnabled());
    QVERIFY(window.findChild<QPushButton*>("stopButton")->isEnabled());

    // The spies start before the first updates arrive, so they see every update made during this
    // test.
    QSignalSpy resets(window.RealtimeModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(window.RealtimeModel(), &QAbstractItemModel::dataChanged);
    // The count is out of 3, not 4: the disabled device is not counted.
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString("采集运行中    在线 3 / 3"), kWait);

    // Columns 3, 4 and 5 are current, voltage and state. A8 measures only currents, so its voltage
    // cell shows "--".
    QCOMPARE(RealtimeCell(window, 0, 0, 3), QString("1.50"));
    QCOMPARE(RealtimeCell(window, 0, 1, 3), QString("2.25"));
    QCOMPARE(RealtimeCell(window, 0, 1, 4), QString("--"));
    QCOMPARE(RealtimeCell(window, 0, 1, 5), QString("正常"));
    // CV1 channel 1: the simulated 250 V is shown with one decimal.
    QCOMPARE(RealtimeCell(window, 1, 1, 4), QString("250.0"));
    QCOMPARE(RealtimeCell(window, 2, 3, 3), QString("--"));     // line AB of the three-phase module
    QCOMPARE(RealtimeCell(window, 2, 3, 4), QString("380.0"));
    // The disabled device still has rows, showing its disabled state instead of values.
    QCOMPARE(RealtimeCell(window, 3, 0, 5), QString("停用"));
    QCOMPARE(window.DeviceModel()->index(1, 0).data().toString(), QString("在线"));
    QCOMPARE(window.DeviceModel()->index(4, 0).data().toString(), QString("停用"));
    // A disabled device never receives an update, so hasUpdate stays 0.
    QCOMPARE(window.DeviceTable()[3].hasUpdate, 0);  // handed to the session, but never polled

    // The alarms of the current/voltage module are logged once although every read shows them.
    const QString label = "电压柜 (CV1)";
    // An alarm line is the device label, the channel's display name and the alarm text, separated
    // by spaces.
    const QString lowLine = label + " " + QString::fromStdString(ChannelDisplayName(window.DeviceTable()[1].config, 0)) +
                            " " + QString::fromStdString(AlarmText(kAlarmCurrentLow));
    const QString highLine = label + " " + QString::fromStdString(ChannelDisplayName(window.DeviceTable()[1].config, 1)) +
                             " " + QString::fromStdString(AlarmText(kAlarmVoltageHigh));
    // The loop waits until lastUpdate has moved on by at least 2 from its value here. The alarms
    // have then been seen in later reads too, and each is still logged only once.
    const std::int64_t firstUpdate = window.DeviceTable()[1].lastUpdate;
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[1].lastUpdate >= firstUpdate + 2, kWait);
    QCOMPARE(CountLines(window, lowLine), 1);
    QCOMPARE(CountLines(window, highLine), 1);
    QCOMPARE(RealtimeCell(window, 1, 0, 5), QString::fromStdString(AlarmText(kAlarmCurrentLow)));
    QVERIFY(HasActiveAlarm(window.DeviceTable()[1]));

    // Updates refresh the rows of their device only; nothing is rebuilt while the rows fit.
    QCOMPARE(resets.size(), 0);
    QVERIFY(!changes.isEmpty());
    for (const QList<QVariant>& change : changes) {
      const int first = change[0].toModelIndex().row();
      const int last = change[1].toModelIndex().row();
      // Each dataChanged range lies within one device's run of rows and starts at the first row of
      // that run.
      QCOMPARE(window.RealtimeModel()->RunOf(first), window.RealtimeModel()->RunOf(last));
      QCOMPARE(window.RealtimeModel()->RunOf(first).first, first);
    }

    // The three-phase module falls silent: online after one and two failures, offline on the third.
    QCOMPARE(sim->Command("fault 1 3 silent"), std::string("ok"));
    const QString failurePrefix = "三相表 (P3): ";
    QTRY_VERIFY_WITH_TIMEOUT(CountLinesStartingWith(window, failurePrefix) >= 1, kWait);
    // When the first failure line appears, the device must still be online, unless its third
    // failure has already happened as well.
    QVERIFY(window.DeviceTable()[2].failCount >= 3 || window.DeviceTable()[2].online == 1);
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[2].failCount >= 3, kWait);
    QCOMPARE(window.DeviceTable()[2].online, 0);
    QCOMPARE(window.DeviceModel()->index(3, 0).data().toString(), QString("离线"));
    QCOMPARE(RealtimeCell(window, 2, 0, 5), QString("离线"));
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString("采集运行中    在线 2 / 3"), kWait);
    // Each failure is logged, so reaching offline leaves at least three failure lines.
    QVERIFY(CountLinesStartingWith(window, failurePrefix) >= 3);

    // One success brings it back at once.
    QCOMPARE(sim->Command("fault 1 3 none"), std::string("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(window.DeviceTable()[2].online, 1, kWait);
    QCOMPARE(window.DeviceTable()[2].failCount, 0);

    // Stop clears the live state and the lists show no values.
    window.findChild<QPushButton*>("stopButton")->click();
    QVERIFY(!window.IsAcquisitionRunning());
    QCOMPARE(StatusText(window), QString("已停止采集"));
    QCOMPARE(LogTexts(window).last(), QString("采集已停止"));
    QCOMPARE(RealtimeCell(window, 0, 0, 3), QString("--"));
    QCOMPARE(RealtimeCell(window, 0, 0, 5), QString("无数据"));
    QCOMPARE(window.DeviceModel()->index(1, 0).data().toString(), QString("就绪"));
    // Stop clears every device's runtime fields and alarm flags, including those of the disabled
    // device.
    for (const MonitoredDevice& d : window.DeviceTable()) {
      QCOMPARE(d.online + d.hasUpdate + d.failCount, 0);
      QVERIFY(d.alarmFlags == decltype(d.alarmFlags){});
    }
  }

  // The test uses no show(): StartCommand and StopCommand drive acquisition directly, and posted
  // events reach the window through processEvents.
  void MessagesAfterStopAreDrainedOrIgnored() {
    CVelmoraDlg window(configPath);
    window.StartCommand();
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);

    // Queued while running, then Stop: the stop sequence removes them unprocessed.
    auto failure = std::make_unique<DeviceStatus>();
    failure->deviceId = "A8";
    failure->status = UpdateStatus::ReadFailed;
    failure->message = "排队中的失败";
    // postEvent only queues these events. StopCommand runs before the events are delivered, and
    // the stop sequence is expected to remove them from the queue.
    QCoreApplication::postEvent(&window, new DeviceUpdateEvent(std::move(failure)));
    QCoreApplication::postEvent(&window, new LogMessageEvent(std::make_unique<std::string>("排队中的日志")));
    window.StopCommand();
    QCoreApplication::processEvents();

    // Arriving after Stop: released without effect.
    auto late = std::make_unique<DeviceStatus>();
    late->deviceId = "A8";
    late->channelCount = 8;
    late->current.fill(7.0);
    QCoreApplication::postEvent(&window, new DeviceUpdateEvent(std::move(late)));
    QCoreApplication::postEvent(&window, new LogMessageEvent(std::make_unique<std::string>("停止后的日志")));
    // A snapshot of the table and status line, taken before the late events are processed, so any
    // change those events make would show up in the comparison.
    const std::vector<MonitoredDevice> before = window.DeviceTable();
    const QString status = StatusText(window);
    QCoreApplication::processEvents();
    // Keeps the event loop running for a while longer, so a late event has time to be delivered if
    // it is still queued.
    QTest::qWait(50);

    const QStringList log = LogTexts(window);
    QVERIFY(!log.join('\n').contains("排队中"));
    QVERIFY(!log.join('\n').contains("停止后的日志"));
    QCOMPARE(log.last(), QString("采集已停止"));
    QVERIFY(window.DeviceTable() == before);
    QCOMPARE(StatusText(window), status);
  }

  // Updates handed to the window directly, between the simulator's own: a channel count that no
  // longer fits the rows rebuilds the realtime list, and a failure of an unknown device is still
  // logged under its Id.
  void UpdatesThatChangeTheRowsOrNameNoDevice() {
    CVelmoraDlg window(configPath);
    window.StartCommand();
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);
    const RealtimeListModel* realtime = window.RealtimeModel();
    // The rows are 8 for A8, 4 for CV1, 6 for the three-phase module and 8 for the disabled
    // device, which is listed like the others.
    QCOMPARE(realtime->rowCount(), 8 + 4 + 6 + 8);
    QSignalSpy resets(realtime, &QAbstractItemModel::modelReset);

    auto fewer = std::make_unique<DeviceStatus>();
    fewer->deviceId = "A8";
    fewer->status = UpdateStatus::Ok;
    fewer->message = "正常";
    fewer->channelCount = 5;
    fewer->current.fill(4.0);
    DeviceUpdateEvent shrink(std::move(fewer));
    QCoreApplication::sendEvent(&window, &shrink);
    QCOMPARE(resets.size(), 1);
    // A8 reported 5 channels instead of 8, so its rows no longer fit, and the list was rebuilt
    // once.
    QCOMPARE(realtime->rowCount(), 5 + 4 + 6 + 8);
    // RunOf gives the first and last row of a device's run: rows 0 to 4 for A8 after shrinking.
    QCOMPARE(realtime->RunOf(0), std::make_pair(0, 4));
    QCOMPARE(RealtimeCell(window, 0, 4, 3), QString("4.00"));

    auto ghost = std::make_unique<DeviceStatus>();
    ghost->deviceId = "GHOST";
    ghost->status = UpdateStatus::ReadFailed;
    ghost->message = "响应超时";
    DeviceUpdateEvent unknown(std::move(ghost));
    QCoreApplication::sendEvent(&window, &unknown);
    // An Id that is not in the table has no label, so the failure is logged as "Id: message".
    // Nothing is rebuilt.
    QCOMPARE(LogTexts(window).last(), QString("GHOST: 响应超时"));
    QCOMPARE(resets.size(), 1);

    // The module's next read reports its eight channels again.
    QTRY_COMPARE_WITH_TIMEOUT(realtime->rowCount(), 8 + 4 + 6 + 8, kWait);
    QCOMPARE(resets.size(), 2);
  }

  void CloseDuringAcquisition() {
    auto window = std::make_unique<CVelmoraDlg>(configPath);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->StartCommand();
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(*window), QString("采集运行中    在线 3 / 3"), kWait);
    const int logLines = window->findChild<QListWidget*>("log")->count();

    // Escape rejects the dialog without asking, even while acquisition is running.
    QTest::keyClick(window.get(), Qt::Key_Escape);  // no question, also while acquiring
    QVERIFY(!window->isVisible());
    QCOMPARE(window->result(), int(QDialog::Rejected));
    QVERIFY(!window->IsAcquisitionRunning());
    QCoreApplication::processEvents();
    // Once the window has closed, no more worker messages reach the log.
    QCOMPARE(window->findChild<QListWidget*>("log")->count(), logLines);  // nothing more arrives
    window.reset();
    // rfind(..., 0) == 0 checks that the reply starts with "ok requests=", which shows the
    // simulator still answers after the window has been destroyed.
    QCOMPARE(sim->Command("stats 0 1").rfind("ok requests=", 0), std::size_t{0});
  }
  void ConfigChangesWhileRunning() {
    CVelmoraDlg window(configPath);
    DeviceEditorResult next;
    // next is captured by reference, so each edit or add command returns whatever next holds at
    // the moment that command runs.
    window.SetDeviceEditorRunner([&next](const DeviceConfig*) { return next; });
    window.StartCommand();
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);

    // An edit that changes nothing leaves acquisition running and writes nothing.
    const std::string bytes = velmora::test::ReadFileBytes(configPath);
    // Row 1 is A8, because row 0 is the "all" row. The result set below gives A8 its own unchanged
    // configuration.
    window.findChild<QTableView*>("deviceList")->selectRow(1);
    next = {true, window.DeviceTable()[0].config, true};
    window.EditCommand();
    QVERIFY(window.IsAcquisitionRunning());
    QCOMPARE(velmora::test::ReadFileBytes(configPath), bytes);

    // Adding stops acquisition, saves, selects the new device and says so.
    DeviceConfig added = TcpDevice("", "新增表", 3, sim->TcpPort(0), 1);
    next = {true, added, false};
    window.AddCommand();
    QVERIFY(!window.IsAcquisitionRunning());
    QCOMPARE(StatusText(window), QString("已停止采集"));
    const QStringList log = LogTexts(window);
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"配置已更新，已停止实时采集", "已添加设备: 新增表 (DEV001)"}));
    QCOMPARE(window.FilterDeviceId(), std::string("DEV001"));
    QCOMPARE(window.RealtimeModel()->rowCount(), 8);
    QVERIFY(window.findChild<QPushButton*>("startButton")->isEnabled());
    for (const MonitoredDevice& d : window.DeviceTable()) QCOMPARE(d.online, 0);
    std::string message;
    std::vector<DeviceConfig> saved;
    LoadStatus status = LoadOk;
    QVERIFY(LoadConfiguration(configPath, message, saved, status));
    // The four original devices plus the added one are saved.
    QCOMPARE(saved.size(), std::size_t{5});

    // A failed save while running: stopped, error box, no "configuration updated" line.
    window.StartCommand();
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);
    // Makes the configuration file read-only, so the next save fails.
    QCOMPARE(chmod(configPath.c_str(), 0444), 0);
    // The driver is set up before the edit, so the error box that the failed save opens is
    // answered and recorded instead of blocking the test.
    MessageBoxDriver driver({QStringLiteral("确定")});
    window.findChild<QTableView*>("deviceList")->selectRow(1);
    next = {true, TcpDevice("A8", "改名表", 3, sim->TcpPort(0), 1), false};
    window.EditCommand();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen()[0].text, QString("保存配置文件失败，请检查磁盘空间或文件是否被占用"));
    QVERIFY(!window.IsAcquisitionRunning());
    QCOMPARE(StatusText(window), QString("已停止采集"));
    const QStringList after = LogTexts(window);
    QCOMPARE(after.mid(after.size() - 2), (QStringList{"保存配置文件失败", "已更新设备: 改名表 (A8)"}));
    // The "configuration updated" line still appears only once, from the earlier successful add.
    QCOMPARE(after.count("配置已更新，已停止实时采集"), 1);  // only the earlier, successful change
    // The device table keeps the new name even though saving it failed.
    QCOMPARE(window.DeviceTable()[0].config.Name, std::string("改名表"));
  }
};

QTEST_MAIN(MainAcquisitionTest)
#include "main_acquisition_test.moc"
