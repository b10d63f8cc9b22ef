// The main window publishes while acquisition runs, against the module simulator and a real
// Mosquitto broker: the broker state in the status indicator, connect and refusal lines in the
// log, readings on the broker; and the 设置 command saves the settings with the device list.

#include <sys/stat.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "config/config_store.h"
#include "config/station_settings.h"
#include "main/main_layout.h"
#include "main/publisher_service.h"
#include "main/station_services.h"
#include "main/velmora_dlg.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_probe.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

// Fifteen seconds, the timeout for each waited condition in these tests: broker connection,
// simulator readings, disconnect detection and log lines.
constexpr int kWait = 15000;

// The MQTT state is read from the tooltip of the "serviceIndicator" label, not its text. An empty
// string means no publisher state is shown.
QString Indicator(const CVelmoraDlg& window) {
  return window.findChild<QLabel*>("serviceIndicator")->toolTip();
}

using test::LogTexts;

// True when any log line contains the fragment, so tests can match a stable part, such as host and
// port, without the whole line.
bool LogContains(const CVelmoraDlg& window, const QString& part) {
  for (const QString& line : LogTexts(window)) {
    if (line.contains(part)) return true;
  }
  return false;
}

using test::TcpDevice;

}  // namespace

class MainPublishTest : public QObject {
  Q_OBJECT

 private:
  // The directory and simulator are created fresh in init for each test and released in cleanup.
  // configPath points inside dir.
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<SimulatorProcess> sim;
  std::string configPath;

  // Writes one TCP device, DEV001, on the simulator's first port, with history off, so only the
  // MQTT settings differ between tests. It needs init to have started sim.
  void WriteConfig(const MqttSettings& mqtt) {
    StationSettings settings;
    settings.history.enabled = false;
    settings.mqtt = mqtt;
    QVERIFY(SaveConfiguration(configPath, {TcpDevice("DEV001", sim->TcpPort(0))}, settings));
  }

  // Enabled loopback settings with station "line3", which puts the topics under velmora/line3/,
  // the prefix the probe subscribes to.
  static MqttSettings Mqtt(int port) {
    MqttSettings mqtt;
    mqtt.enabled = true;
    mqtt.host = "127.0.0.1";
    mqtt.port = port;
    mqtt.station = "line3";
    return mqtt;
  }

 private slots:
  void init() {
    // Skips rather than fails when no mosquitto binary is found. This runs before every test,
    // including the settings test, which starts no broker.
    if (test::MosquittoBroker::BrokerPath().empty()) QSKIP("mosquitto is not installed");
    dir = std::make_unique<TempDir>();
    // Port 0 lets the OS choose the listener port, read back through TcpPort(0). The unit's
    // values, currents 1.25/2/3/4 and voltage 230, are the ones the publish test expects in the
    // payload.
    sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{
        "--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.25/2/3/4,voltage=230"});
    configPath = dir->File("Velmora.ini");
  }

  void cleanup() {
    sim.reset();
    dir.reset();
  }

  void PublishesWhileAcquisitionRunsWithTheBrokerStateBesideTheStatus() {
    test::MosquittoBroker broker;
    std::string error;
    QVERIFY2(broker.Start(error), error.c_str());
    test::MqttProbe probe;
    // The probe subscribes before acquisition starts, so the first reading and the "online" status
    // reach it.
    QVERIFY2(probe.Connect(broker.port(), "velmora/line3/#", error), error.c_str());
    WriteConfig(Mqtt(broker.port()));
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Before Start the indicator is empty, because no publisher runs until acquisition starts.
    QCOMPARE(Indicator(window), QString());

    window.findChild<QPushButton*>("startButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(Indicator(window), QString("MQTT 已连接"), kWait);
    QVERIFY(LogContains(window, QString("已连接到 MQTT 服务器 127.0.0.1:%1").arg(broker.port())));
    QVERIFY(probe.WaitFor(
        [](const test::ProbeMessage& m) {
          // The single voltage 230 appears four times, once per channel, in the published reading.
          return m.topic == "velmora/line3/DEV001/reading" &&
                 m.payload.find(R"("current":[1.25,2,3,4],"voltage":[230,230,230,230])") != std::string::npos;
        },
        kWait));
    QVERIFY(probe.WaitFor(
        [](const test::ProbeMessage& m) {
          return m.topic == "velmora/line3/status" && m.payload == "online";
        },
        kWait));
    // The window's own status text stays as it is.
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel*>("statusLine")->text(),
                              QString("采集运行中    在线 1 / 1"), kWait);

    // The broker goes away: acquisition goes on, the log and the indicator say so.
    broker.Stop();
    // Once the broker stops, the test expects a disconnect line, a "not connected" indicator that
    // mentions caching, and acquisition still running.
    QTRY_VERIFY_WITH_TIMEOUT(LogContains(window, "的连接断开"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Indicator(window).startsWith("MQTT 未连接"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Indicator(window).contains("缓存"), kWait);
    QVERIFY(window.Session().IsRunning());

    window.findChild<QPushButton*>("stopButton")->click();
    // Compared without waiting: stopping clears the indicator and the current publisher at once.
    QCOMPARE(Indicator(window), QString());
    QVERIFY(window.Services().Publishing().Current() == nullptr);
  }

  void APublisherThatCannotStartIsReportedAndAcquisitionRuns() {
    // Mode 0644 makes the password file readable by group and others. The test expects the
    // publisher to refuse it and the log to suggest chmod 600.
    const std::string passwordFile = dir->WriteFile("mqtt.pw", "secret\n");
    ::chmod(passwordFile.c_str(), 0644);
    // No broker listens on this port, so the expected failure comes from the password check.
    MqttSettings mqtt = Mqtt(test::FreeLoopbackPort());
    mqtt.username = "line3";
    mqtt.passwordFile = "mqtt.pw";
    WriteConfig(mqtt);
    CVelmoraDlg window(configPath);
    window.findChild<QPushButton*>("startButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(LogContains(window, "MQTT 发布未启动：密码文件"), kWait);
    QVERIFY(LogContains(window, "chmod 600"));
    QCOMPARE(Indicator(window), QString("MQTT 未启动"));
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel*>("statusLine")->text(),
                              QString("采集运行中    在线 1 / 1"), kWait);
    window.findChild<QPushButton*>("stopButton")->click();
  }

  void TheSettingsCommandSavesWithTheDeviceList() {
    WriteConfig(MqttSettings());
    CVelmoraDlg window(configPath);
    auto* button = window.findChild<QPushButton*>("settingsButton");
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), QString("设置"));
    QCOMPARE(button->property("controlId").toInt(), int(kIdSettings));
    // Beside About, clear of the device buttons at the smallest window width.
    const MainWindowLayout layout = MainLayout(kMinWindowWidth, kMinWindowHeight, 18, 2);
    QVERIFY(layout.settings.right() < layout.about.left());
    QVERIFY(layout.settings.left() > layout.remove.right());

    // The device list is captured before saving so the reloaded file can show the settings save
    // kept it unchanged.
    const std::vector<DeviceConfig> devices = window.ConfiguredDevices();
    const StationSettings onDisk = ReadStationSettings(configPath);
    StationSettings chosen = onDisk;
    chosen.mqtt = Mqtt(1884);
    chosen.history.rawDays = 60;
    StationSettings shown;
    // The runner stands in for the modal dialog. It records the settings it was given and returns
    // chosen, so SettingsCommand saves without user input.
    window.SetSettingsDialogRunner([&](const StationSettings& current) -> std::optional<StationSettings> {
      shown = current;
      return chosen;
    });
    window.SettingsCommand();
    // The dialog must be seeded with the settings read from the file.
    QCOMPARE(shown, onDisk);
    QCOMPARE(ReadStationSettings(configPath), chosen);
    std::vector<DeviceConfig> reloaded;
    std::string message;
    LoadStatus status = LoadFailed;
    QVERIFY(LoadConfiguration(configPath, message, reloaded, status));
    QCOMPARE(reloaded.size(), devices.size());
    QCOMPARE(reloaded[0], devices[0]);
    QVERIFY(LogTexts(window).contains("设置已保存"));

    // Cancelled: nothing is written.
    window.SetSettingsDialogRunner([](const StationSettings&) { return std::optional<StationSettings>(); });
    // An empty optional means cancel. Comparing the whole file byte for byte proves nothing was
    // rewritten.
    const std::string before = test::ReadFileBytes(configPath);
    window.SettingsCommand();
    QCOMPARE(test::ReadFileBytes(configPath), before);
  }
};

QTEST_MAIN(MainPublishTest)
#include "main_publish_test.moc"
