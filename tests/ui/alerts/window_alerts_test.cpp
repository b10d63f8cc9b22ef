// The main window notifies and sounds, against the module simulator and a webhook receiver on
// loopback: a limit crossed reaches the webhook within seconds and starts the sound, an
// acknowledgement in the journal stops it, the clear and the stop of acquisition follow.

#include <QPushButton>
#include <QSoundEffect>
#include <QTest>

#include <nlohmann/json.hpp>

#include "alerts/audible_alarm.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "main/window_probe.h"
#include "notify_test_servers.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

using namespace velmora;

namespace {

constexpr int kWait = 15000;

QStringList Events(const test::NotifyServer& hook) {
  QStringList events;
  for (const nlohmann::json& r : hook.Received()) {
    events << QString::fromStdString(
        nlohmann::json::parse(r["body"].get<std::string>())["event"].get<std::string>());
  }
  return events;
}

}  // namespace

class WindowAlertsTest : public QObject {
  Q_OBJECT

 private slots:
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
    QTRY_VERIFY_WITH_TIMEOUT(hook->Received().size() >= 1, 5000);
    QCOMPARE(Events(*hook), QStringList{"alarm-raised"});
    QTRY_VERIFY_WITH_TIMEOUT(window.Alerts().IsSounding(), kWait);
    QVERIFY(window.findChild<QPushButton*>("silenceButton")->isVisible());

    // The journal counts the alarm; acknowledging it there stops the sound.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          window.Views().RefreshAlarmCount();
          return window.Views().UnacknowledgedAlarms() >= 1;
        }(),
        kWait);
    int count = 0;
    std::string message;
    QVERIFY2(history::AcknowledgeActiveAlarms(db, "operator", UtcNowMs(), count, message), message.c_str());
    QCOMPARE(count, 1);
    window.Views().RefreshAlarmCount();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Alerts().IsSounding(), kWait);
    QVERIFY(!window.findChild<QPushButton*>("silenceButton")->isVisible());

    QCOMPARE(sim.Command("values 0 1 current=1"), std::string("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(hook->Received().size() >= 2, 5000);
    window.findChild<QPushButton*>("stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(hook->Received().size() >= 3, kWait);
    QCOMPARE(Events(*hook), (QStringList{"alarm-raised", "alarm-cleared", "station-stopped"}));
  }
};

QTEST_MAIN(WindowAlertsTest)
#include "window_alerts_test.moc"
