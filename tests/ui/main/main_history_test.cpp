// The main window records while acquisition runs, against the module simulator over loopback TCP:
// the indicator at the end of the status line, the readings in the database, deleting a device
// (its history stays, the deletion is an event), recording switched off, and a database that
// cannot be written (acquisition goes on, the log and the indicator say why).

#include <sys/stat.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "main/station_services.h"
#include "main/velmora_dlg.h"
#include "message_box_driver.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::MessageBoxDriver;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 15000;

QString Indicator(const CVelmoraDlg& window) { return window.findChild<QLabel*>("serviceIndicator")->toolTip(); }

QString StatusText(const CVelmoraDlg& window) { return window.findChild<QLabel*>("statusLine")->text(); }

using test::LogTexts;

using test::TcpDevice;

// The readings of a device in the database; empty when it cannot be read (yet).
std::vector<history::RecordedReading> Readings(const std::string& db, const std::string& id) {
  history::HistoryReader reader;
  std::string message;
  std::vector<history::RecordedReading> readings;
  if (!reader.Open(db, message)) return readings;
  reader.ReadReadings(id, history::kStartOfTime, history::kEndOfTime, readings, message);
  return readings;
}

}  // namespace

class MainHistoryTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<SimulatorProcess> sim;
  std::string configPath;
  std::string db;

  void WriteConfig(const HistorySettings& history) {
    StationSettings settings;
    settings.history = history;
    QVERIFY(SaveConfiguration(configPath, {TcpDevice("DEV001", sim->TcpPort(0))}, settings));
  }

 private slots:
  void init() {
    dir = std::make_unique<TempDir>();
    sim = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.25/2/3/4,voltage=230"});
    configPath = dir->File("Velmora.ini");
    db = dir->File("VelmoraHistory.db");
  }

  void cleanup() {
    sim.reset();
    dir.reset();
  }

  void RecordsWhileAcquisitionRunsAndKeepsTheHistoryOfADeletedDevice() {
    WriteConfig(HistorySettings{});
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(Indicator(window), QString());
    window.findChild<QPushButton*>("startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(Indicator(window), QString("历史记录中"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Readings(db, "DEV001").size() >= 2, kWait);
    // The existing status texts stay as they are; the indicator sits beside them.
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString("采集运行中    在线 1 / 1"), kWait);
    const QRect status = window.findChild<QLabel*>("statusLine")->geometry();
    const QRect indicator = window.findChild<QLabel*>("serviceIndicator")->geometry();
    QCOMPARE(indicator.right(), status.right());
    QVERIFY(indicator.left() > status.left());
    window.findChild<QPushButton*>("stopButton")->click();
    QCOMPARE(Indicator(window), QString());

    const std::vector<history::RecordedReading> readings = Readings(db, "DEV001");
    QVERIFY(!readings.empty());
    QCOMPARE(readings.back().current[0], 1.25);
    QCOMPARE(readings.back().voltage[3], 230.0);

    // Deleting the device keeps its history and records the deletion.
    MessageBoxDriver driver({QStringLiteral("是")});
    window.findChild<QTableView*>("deviceList")->selectRow(1);
    window.DeleteCommand();
    QCOMPARE(window.DeviceTable().size(), std::size_t{0});
    history::HistoryReader reader;
    std::string message;
    QVERIFY2(reader.Open(db, message), message.c_str());
    std::vector<history::RecordedDevice> devices;
    QVERIFY(reader.ListDevices(devices, message));
    QCOMPARE(devices.size(), std::size_t{1});
    QVERIFY(devices[0].deletedMs.has_value());
    QCOMPARE(Readings(db, "DEV001").size(), readings.size());
    history::EventFilter filter;
    filter.categories = {history::EventCategory::Config};
    std::vector<history::HistoryEvent> events;
    QVERIFY(reader.ReadEvents(filter, events, message));
    QCOMPARE(events.size(), std::size_t{1});
    QCOMPARE(events[0].kind, history::EventKind::DeviceDeleted);
    QCOMPARE(events[0].deviceId, std::string("DEV001"));
  }

  void RecordsNothingWhenSwitchedOff() {
    HistorySettings off;
    off.enabled = false;
    WriteConfig(off);
    CVelmoraDlg window(configPath);
    window.findChild<QPushButton*>("startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString("采集运行中    在线 1 / 1"), kWait);
    QTest::qWait(300);
    QCOMPARE(Indicator(window), QString());
    window.findChild<QPushButton*>("stopButton")->click();
    struct stat info {};
    QVERIFY(::stat(db.c_str(), &info) != 0);
  }

  void ADatabaseThatCannotBeWrittenStopsRecordingButNotAcquisition() {
    // A folder that cannot exist: not even root creates files in /proc.
    HistorySettings unwritable;
    unwritable.path = "/proc/velmora-history/VelmoraHistory.db";
    WriteConfig(unwritable);
    CVelmoraDlg window(configPath);
    window.findChild<QPushButton*>("startButton")->click();
    const QString reason = QString("历史记录已停止：历史数据库文件夹不存在：/proc/velmora-history");
    QTRY_COMPARE_WITH_TIMEOUT(Indicator(window), reason, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(LogTexts(window).contains(reason), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(window), QString("采集运行中    在线 1 / 1"), kWait);
    QCOMPARE(LogTexts(window).count(reason), 1);  // said once, not at every retry
    window.findChild<QPushButton*>("stopButton")->click();
  }
};

QTEST_MAIN(MainHistoryTest)
#include "main_history_test.moc"
