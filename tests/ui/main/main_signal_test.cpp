// A stop request from outside while acquisition runs and records: SIGTERM (a service manager or a
// session logging out), SIGINT (Ctrl+C) and SIGHUP, sent for real to this process, close the main
// window as its Close does, so that the history database holds the stop, no alarm is left active
// and the minute of the last reading is written.

#include <signal.h>
#include <unistd.h>

#include <QTest>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "main/close_on_signal.h"
#include "main/velmora_dlg.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 15000;

std::vector<history::AlarmRecord> ActiveAlarms(const std::string& db) {
  history::HistoryReader reader;
  std::string message;
  std::vector<history::AlarmRecord> alarms;
  history::AlarmFilter filter;
  filter.activeOnly = true;
  if (reader.Open(db, message)) reader.ReadAlarms(filter, alarms, message);
  return alarms;
}

}  // namespace

class MainSignalTest : public QObject {
  Q_OBJECT

 private slots:
  void ASignalEndsAcquisitionAndTheRecorderAsCloseDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }

  void ASignalEndsAcquisitionAndTheRecorderAsCloseDoes() {
    QFETCH(int, signal);
    TempDir dir;
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=7/2/3/4,voltage=230"});
    DeviceConfig device = test::TcpDevice("DEV001", sim.TcpPort(0));
    device.Channels[0].IMax = {true, 5.0};
    const std::string config = dir.File("Velmora.ini");
    const std::string db = dir.File("VelmoraHistory.db");
    QVERIFY(SaveConfiguration(config, {device}, StationSettings{}));

    CVelmoraDlg window(config);
    CloseOnSignal closer([&window](int) { window.reject(); });
    QVERIFY(closer.Installed());
    // One at a time: a second one installs nothing.
    CloseOnSignal second([](int) {});
    QVERIFY(!second.Installed());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.StartCommand();
    QTRY_COMPARE_WITH_TIMEOUT(ActiveAlarms(db).size(), std::size_t{1}, kWait);

    QCOMPARE(::kill(::getpid(), signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWait);
    QCOMPARE(window.result(), int(QDialog::Rejected));

    history::HistoryReader reader;
    std::string message;
    QVERIFY2(reader.Open(db, message), message.c_str());
    QVERIFY(ActiveAlarms(db).empty());
    std::vector<history::AlarmRecord> alarms;
    QVERIFY(reader.ReadAlarms({}, alarms, message));
    QCOMPARE(alarms.size(), std::size_t{1});
    QVERIFY(alarms[0].clearedMs.has_value());
    history::EventFilter filter;
    filter.categories = {history::EventCategory::Acquisition};
    std::vector<history::HistoryEvent> events;
    QVERIFY(reader.ReadEvents(filter, events, message));
    QCOMPARE(events.size(), std::size_t{2});
    QCOMPARE(events[0].kind, history::EventKind::AcquisitionStarted);
    QCOMPARE(events[1].kind, history::EventKind::AcquisitionStopped);
    // The minute of the last reading is written, with that reading in it.
    std::vector<history::RecordedReading> readings;
    QVERIFY(reader.ReadReadings("DEV001", history::kStartOfTime, history::kEndOfTime, readings, message));
    QVERIFY(!readings.empty());
    std::vector<history::MinuteAggregate> minutes;
    QVERIFY(reader.ReadMinutes("DEV001", history::kStartOfTime, history::kEndOfTime, minutes, message));
    QVERIFY(!minutes.empty());
    QCOMPARE(minutes.back().minuteMs, readings.back().timeMs / 60000 * 60000);
    QCOMPARE(minutes.back().current[0].max, 7.0);
  }
};

QTEST_MAIN(MainSignalTest)
#include "main_signal_test.moc"
