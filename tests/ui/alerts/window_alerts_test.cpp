// The main window notifies and sounds, against the module simulator and a webhook receiver on
// loopback: a limit crossed reaches the webhook within seconds and starts the sound, an
// acknowledgement in the journal stops it, the clear and the stop of acquisition (with its reason)
// follow; a standing alarm is not sent again by a Stop and Start.

#include <algorithm>

#include <QPushButton>
#include <QSoundEffect>
#include <QTest>

#include <nlohmann/json.hpp>

#include "alerts/audible_alarm.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "notify/delivery_log.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "main/window_probe.h"
#include "notify_test_servers.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

using namespace velmora;

namespace {

// Upper bound in milliseconds for waits that span acquisition, alarm evaluation and journal
// refreshes; the webhook's arrivals use the tighter 5000 ms bound.
constexpr int kWait = 15000;

// Collects the string under key from the JSON body of every request the receiver holds, in arrival
// order; each entry keeps the body as a JSON string under "body", so it is parsed a second time,
// and a body without that key makes get<std::string>() throw.
QStringList Field(const test::NotifyServer& hook, const char* key) {
  QStringList values;
  for (const nlohmann::json& r : hook.Received()) {
    values << QString::fromStdString(nlohmann::json::parse(r["body"].get<std::string>())[key].get<std::string>());
  }
  return values;
}

QStringList Events(const test::NotifyServer& hook) { return Field(hook, "event"); }

// Counts delivery-log rows for an alarm-raised notification held back with the cool-down detail;
// -1 when the log cannot be read, which never equals the run number the caller waits for, so the
// wait keeps polling.
int HeldInCooldown(const std::string& db) {
  std::vector<DeliveryLogRow> rows;
  std::string message;
  if (!ReadDeliveryLog(db, rows, message)) return -1;
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const DeliveryLogRow& row) {
    return row.status == "held" && row.event == "alarm-raised" && row.detail == "冷却时间内，不重复通知";
  }));
}

}  // namespace

class WindowAlertsTest : public QObject {
  Q_OBJECT

 private slots:
  // Channel 1 of the simulated unit starts at 1.25, under the 5.0 current maximum set below, so
  // the run starts quiet until the command raises it to 6.5.
  void NotifiesAndSoundsUntilTheAlarmIsAcknowledged() {
    test::TempDir dir;
    test::SimulatorProcess sim(
        {"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.25/2/3/4,voltage=230"});
    auto hook = test::NotifyServer::Http(dir, "hook");
    QVERIFY(hook->ready());
    DeviceConfig device = test::TcpDevice("DEV001", sim.TcpPort(0));
    device.Channels[0].IMax = {true, 5.0};
    StationSettings settings;
    settings.notify.enabled = true;
    settings.notify.sound = kSoundUntilAcknowledged;
    settings.notify.webhookUrl = hook->Url("/hook");
    const std::string config = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(config, {device}, settings));
    const std::string db = dir.File("VelmoraHistory.db");

    CVelmoraDlg window(config);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPushButton*>("startButton")->click();
    QTest::qWait(500);
    QVERIFY(!window.Alerts().IsSounding());

    QCOMPARE(sim.Command("values 0 1 current=6.5"), std::string("ok"));
    // The webhook gets the alarm within 5 s; the sound is awaited separately with the longer
    // bound.
    QTRY_VERIFY_WITH_TIMEOUT(hook->Received().size() >= 1, 5000);
    QCOMPARE(Events(*hook), QStringList{"alarm-raised"});
    QTRY_VERIFY_WITH_TIMEOUT(window.Alerts().IsSounding(), kWait);
    QVERIFY(window.findChild<QPushButton*>("silenceButton")->isVisible());

    // The journal counts the alarm; acknowledging it there stops the sound.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          // The count is read again on each poll so the check sees alarms written to the journal
          // since the last try.
          window.Views().RefreshAlarmCount();
          return window.Views().UnacknowledgedAlarms() >= 1;
        }(),
        kWait);
    int count = 0;
    std::string message;
    // Acknowledges in the history database the way the journal does; exactly one active alarm is
    // expected.
    QVERIFY2(history::AcknowledgeActiveAlarms(db, "operator", UtcNowMs(), count, message), message.c_str());
    QCOMPARE(count, 1);
    // The window reads the journal again right after the acknowledgement; the end of the sound is
    // then awaited.
    window.Views().RefreshAlarmCount();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Alerts().IsSounding(), kWait);
    QVERIFY(!window.findChild<QPushButton*>("silenceButton")->isVisible());

    // Current back under its limit clears the alarm, the second webhook event.
    QCOMPARE(sim.Command("values 0 1 current=1"), std::string("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(hook->Received().size() >= 2, 5000);
    // Stopping with the button sends station-stopped, whose message carries the operator's reason.
    window.findChild<QPushButton*>("stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(hook->Received().size() >= 3, kWait);
    QCOMPARE(Events(*hook), (QStringList{"alarm-raised", "alarm-cleared", "station-stopped"}));
    QCOMPARE(Field(*hook, "message").last(), QStringLiteral("操作员停止了采集"));
  }

  void AStandingAlarmIsNotSentAgainByStopAndStart() {
    test::TempDir dir;
    // Channel 1 starts at 6.5, above its 5.0 maximum, so every run raises the alarm at once.
    test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=6.5/2/3/4,voltage=230"});
    auto hook = test::NotifyServer::Http(dir, "hook");
    QVERIFY(hook->ready());
    DeviceConfig device = test::TcpDevice("DEV001", sim.TcpPort(0));
    device.Channels[0].IMax = {true, 5.0};
    StationSettings settings;
    settings.notify.enabled = true;
    settings.notify.webhookUrl = hook->Url("/hook");
    const std::string config = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(config, {device}, settings));
    const std::string db = dir.File("VelmoraHistory.db");

    CVelmoraDlg window(config);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* start = window.findChild<QPushButton*>("startButton");
    auto* stop = window.findChild<QPushButton*>("stopButton");
    // Three Start and Stop cycles: from the second run on, HeldInCooldown equals run because each
    // later run adds one held row, and each stop adds one station-stopped event.
    for (int run = 0; run < 3; ++run) {
      start->click();
      // The alarm is seen again in every run: sent in the first, held by its cool-down after.
      if (run == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(Events(*hook).contains("alarm-raised"), kWait);
      } else {
        QTRY_VERIFY_WITH_TIMEOUT(HeldInCooldown(db) == run, kWait);
      }
      stop->click();
      QTRY_VERIFY_WITH_TIMEOUT(Events(*hook).count("station-stopped") == run + 1, kWait);
    }
    // Only the first run's alarm reached the webhook.
    QCOMPARE(Events(*hook).count("alarm-raised"), 1);
  }
};

QTEST_MAIN(WindowAlertsTest)
#include "window_alerts_test.moc"
