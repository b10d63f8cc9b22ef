// The settings dialog: the values it shows and returns, the checks of OK, and the broker test
// that runs off the window's thread, against a fake that blocks and a real Mosquitto broker.

#include "settings/settings_dlg.h"

#include <sys/stat.h>

#include <future>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "config/storage_location.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"

using namespace velmora;

namespace {

// Upper bound in milliseconds for each QTRY wait on a test that runs on another thread; the waits
// end early once their condition holds.
constexpr int kWait = 15000;

// Every history and MQTT field here differs from a plain StationSettings, and app.autoStart is set
// too, so comparing dialog.Settings() with Sample() catches any field the dialog drops or resets;
// qos 2 must show as combo index 2.
StationSettings Sample() {
  StationSettings s;
  s.app.autoStart = true;
  s.history.recordIntervalMs = 500;
  s.history.rawDays = 30;
  s.history.keepDays = 365;
  s.mqtt.enabled = true;
  s.mqtt.host = "127.0.0.1";
  s.mqtt.port = 1884;
  s.mqtt.station = "line3";
  s.mqtt.qos = 2;
  s.mqtt.publishIntervalMs = 1000;
  s.mqtt.queueHours = 48;
  return s;
}

// Looks a child up by object name and stops the whole test run with qFatal when it is absent, so
// callers dereference the result without a null check.
template <typename T>
T* Find(const QDialog& dialog, const char* name) {
  T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no %s", name);
  return widget;
}

// Gives the problem label's text only while the label is visible, so a hidden label with old text
// reads as an empty string.
QString Problem(const QDialog& dialog) {
  const auto* label = Find<QLabel>(dialog, "problem");
  return label->isVisible() ? label->text() : QString();
}

}  // namespace

// QtTest calls init before each test slot and cleanup after it, so every test gets its own empty
// temporary folder.
class SettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::TempDir> dir;
  // Relative names such as mqtt.pw in TestConnectionAgainstARealBroker are written into this same
  // folder, beside the configuration file.
  std::string ConfigPath() const { return dir->File("Velmora.ini"); }

 private slots:
  void init() { dir = std::make_unique<test::TempDir>(); }
  void cleanup() { dir.reset(); }

  void ShowsAndReturnsTheSettingsKeepingTheRest() {
    SettingsDialog dialog(Sample(), ConfigPath());
    QCOMPARE(dialog.windowTitle(), QString("设置"));
    QCOMPARE(Find<QSpinBox>(dialog, "rawDays")->value(), 30);
    QCOMPARE(Find<QLineEdit>(dialog, "mqttHost")->text(), QString("127.0.0.1"));
    QCOMPARE(Find<QComboBox>(dialog, "mqttQos")->currentIndex(), 2);
    QCOMPARE(dialog.Settings(), Sample());  // nothing changed, [App] kept

    Find<QLineEdit>(dialog, "mqttHost")->setText("  10.0.0.5  ");
    Find<QSpinBox>(dialog, "mqttPort")->setValue(8883);
    Find<QLineEdit>(dialog, "mqttStation")->setText("泵站2");
    // Zero is shown with the spin box's special text instead of a number, checked below.
    Find<QSpinBox>(dialog, "mqttInterval")->setValue(0);
    Find<QCheckBox>(dialog, "historyEnabled")->setChecked(false);
    // Starting from Sample() means only the five edited fields may differ, so a change to any
    // other field fails the comparison.
    StationSettings expected = Sample();
    expected.mqtt.host = "10.0.0.5";
    expected.mqtt.port = 8883;
    expected.mqtt.station = "泵站2";
    expected.mqtt.publishIntervalMs = 0;
    expected.history.enabled = false;
    QCOMPARE(dialog.Settings(), expected);
    QCOMPARE(Find<QSpinBox>(dialog, "mqttInterval")->text(), QString("每次读数"));
    // Fields of a switched-off section cannot be edited.
    QVERIFY(!Find<QSpinBox>(dialog, "rawDays")->isEnabled());
    // Switching the publisher off must disable its fields and the test button as well.
    Find<QCheckBox>(dialog, "mqttEnabled")->setChecked(false);
    QVERIFY(!Find<QLineEdit>(dialog, "mqttHost")->isEnabled());
    QVERIFY(!Find<QPushButton>(dialog, "testConnection")->isEnabled());
  }

  // The database file field shows where the database really is, as the program resolves it: a
  // portable copy beside its configuration, an installed one in its data folder.
  void ShowsTheResolvedHistoryDatabase_data() {
    // Rows with installed set give the dialog a resolver built from a StorageLocation; the others
    // keep its default resolution.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");  // under the configuration's folder or the data folder
    QTest::newRow("portable, default") << false << ""
                                       << "/VelmoraHistory.db";
    QTest::newRow("portable, relative") << false << "data/h.db"
                                        << "/data/h.db";
    QTest::newRow("installed, default") << true << ""
                                        << "/velmora/VelmoraHistory.db";
    QTest::newRow("installed, relative") << true << "h.db"
                                         << "/velmora/h.db";
  }

  // The shown text is the prefix, then the base folder, then the row's expected tail, e.g.
  // portable with "data/h.db" gives the temp folder followed by /data/h.db.
  void ShowsTheResolvedHistoryDatabase() {
    QFETCH(bool, installed);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const std::string data = dir->File("data-home");
    // The installed configuration sits under config-home/velmora so that the resolved
    // storage.configPath equals it, as checked below.
    const std::string config = installed ? dir->File("config-home/velmora/Velmora.ini") : ConfigPath();
    SettingsDialog dialog(Sample(), config);
    if (installed) {
      // The installed program's storage: configuration and data in the user's folders.
      const StorageLocation storage =
          ResolveStorageLocation("/usr/bin", {dir->File("config-home"), data, dir->path()});
      // Guards that the resolved storage counts as installed, since the installed rows expect
      // paths under the data folder.
      QVERIFY(storage.installed);
      QCOMPARE(storage.configPath, config);
      // The lambda captures config and storage by value, so it stays valid after this block ends.
      dialog.SetHistoryPathResolver(
          [config, storage](const HistorySettings& h) { return HistoryDatabasePath(config, h, storage); });
    }
    Find<QLineEdit>(dialog, "historyPath")->setText(field);
    // Portable paths lie under the configuration's folder, the temp folder itself; installed ones
    // lie under data.
    const QString base = QString::fromStdString(installed ? data : dir->path());
    QCOMPARE(dialog.HistoryLocationText(), QStringLiteral("数据库位置：") + base + expected);
    QCOMPARE(Find<QLabel>(dialog, "historyLocation")->text(), dialog.HistoryLocationText());
    QVERIFY(
        !Find<QLineEdit>(dialog, "historyPath")->placeholderText().contains(QStringLiteral("配置文件旁")));
    // An absolute name is itself.
    Find<QLineEdit>(dialog, "historyPath")->setText("/srv/h.db");
    QCOMPARE(dialog.HistoryLocationText(), QStringLiteral("数据库位置：/srv/h.db"));
  }

  void OkRefusesWhatThePublisherOrRecorderCouldNotUse_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("keep below raw") << "keepDays"
                                    << "7"
                                    << "不能少于原始数据的保留天数";
    QTest::newRow("no host") << "mqttHost"
                             << ""
                             << "没有设置 MQTT 服务器地址";
    QTest::newRow("wildcard prefix") << "mqttPrefix"
                                     << "plant/#"
                                     << "主题前缀";
    QTest::newRow("slash in station") << "mqttStation"
                                      << "a/b"
                                      << "站点名称";
    QTest::newRow("open password file") << "mqttPasswordFile"
                                        << "open.pw"
                                        << "chmod 600";
    QTest::newRow("missing CA") << "mqttCaFile"
                                << "nothere.pem"
                                << "nothere.pem";
  }

  // Each row sets one field to a value OK must refuse, e.g. keepDays 7 against Sample's rawDays
  // 30.
  void OkRefusesWhatThePublisherOrRecorderCouldNotUse() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // Written with mode 0644 for every row; only the open password file row names it.
    const std::string open = dir->WriteFile("open.pw", "secret\n");
    ::chmod(open.c_str(), 0644);
    SettingsDialog dialog(Sample(), ConfigPath());
    dialog.show();
    // Set in every row, so the rows differ only in the one field under test.
    Find<QLineEdit>(dialog, "mqttUsername")->setText("station");
    // findChild takes a QString name and returns null for a line edit, which avoids Find's qFatal;
    // keepDays is the only spin box among the rows.
    if (auto* spin = dialog.findChild<QSpinBox*>(field)) {
      spin->setValue(value.toInt());
    } else {
      Find<QLineEdit>(dialog, field.toLatin1().constData())->setText(value);
    }
    // The dialog was shown, so still being visible afterwards means the click did not close it.
    Find<QPushButton>(dialog, "okButton")->click();
    QVERIFY2(Problem(dialog).contains(expected), qPrintable(Problem(dialog)));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The password file's contents must never appear in the message.
    QVERIFY(!Problem(dialog).contains("secret"));
  }

  // With the publisher switched off, an empty host is not checked and OK closes the dialog.
  void OkAcceptsASwitchedOffPublisherWithoutAHost() {
    StationSettings s = Sample();
    s.mqtt.enabled = false;
    s.mqtt.host.clear();
    SettingsDialog dialog(s, ConfigPath());
    dialog.show();
    Find<QPushButton>(dialog, "okButton")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.Settings(), s);
  }

  // The test runs while the dialog keeps taking events; its answer arrives afterwards.
  void TestConnectionRunsOffTheWindowThread() {
    SettingsDialog dialog(Sample(), ConfigPath());
    dialog.show();
    // The fake broker test blocks on released until the promise is set; the shared_future lets the
    // copied lambda wait on it.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Written on the worker thread, read only after the answer has arrived.
    MqttSettings seen;
    dialog.SetBrokerTest(
        [released, &seen](const MqttSettings& mqtt, const std::string&, std::string& message) {
          seen = mqtt;
          released.wait();
          message = "已连接到 MQTT 服务器 127.0.0.1:1884";
          return true;
        });
    auto* button = Find<QPushButton>(dialog, "testConnection");
    button->click();
    // The broker test is still blocked, yet the dialog answers: events are processed, the
    // button waits, and a click on it does not start a second test.
    QTest::qWait(50);
    QVERIFY(dialog.TestRunning());
    QVERIFY(!button->isEnabled());
    QCOMPARE(dialog.TestResultText(), QString("正在连接…"));
    // The edit comes after the press, so seen must still hold the host that was shown when the
    // test started.
    Find<QLineEdit>(dialog, "mqttHost")->setText("typing goes on");
    QCOMPARE(Find<QLineEdit>(dialog, "mqttHost")->text(), QString("typing goes on"));
    // Unblocks the fake; its answer reaches the dialog through the event loop, hence the QTRY
    // wait.
    release->set_value();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.TestResultText(),
                              QString("连接成功：已连接到 MQTT 服务器 127.0.0.1:1884"), kWait);
    QVERIFY(button->isEnabled());
    QCOMPARE(seen.host, std::string("127.0.0.1"));  // the values shown when it was pressed
  }

  void TestConnectionAgainstARealBroker() {
    // The test is skipped, not failed, where no mosquitto binary is found.
    if (test::MosquittoBroker::BrokerPath().empty()) QSKIP("mosquitto is not installed");
    test::BrokerOptions options;
    // The broker accepts only user station with the password right.
    options.users = {{"station", "right"}};
    test::MosquittoBroker broker(options);
    std::string error;
    QVERIFY2(broker.Start(error), error.c_str());
    const std::string passwordFile = dir->WriteFile("mqtt.pw", "right\n");
    ::chmod(passwordFile.c_str(), 0600);
    StationSettings s = Sample();
    s.mqtt.port = broker.port();
    s.mqtt.username = "station";
    s.mqtt.passwordFile = "mqtt.pw";
    SettingsDialog dialog(s, ConfigPath());
    dialog.show();
    Find<QPushButton>(dialog, "testConnection")->click();
    // Waits for the test to finish rather than for a given text, so the comparison below reports
    // the text that actually came.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), kWait);
    QCOMPARE(dialog.TestResultText(),
             QString("连接成功：已连接到 MQTT 服务器 127.0.0.1:%1，用户 station").arg(broker.port()));

    // Settings are unchanged and only the file's contents differ, so the failure shows the
    // password is read again for this test.
    dir->WriteFile("mqtt.pw", "wrong\n");
    Find<QPushButton>(dialog, "testConnection")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), kWait);
    QVERIFY2(dialog.TestResultText().startsWith("连接失败：") &&
                 dialog.TestResultText().contains("用户名或密码错误"),
             qPrintable(dialog.TestResultText()));

    // With the broker stopped, the port no longer answers and the connection is refused.
    broker.Stop();
    Find<QPushButton>(dialog, "testConnection")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), kWait);
    QVERIFY2(dialog.TestResultText().contains("连接被拒绝"), qPrintable(dialog.TestResultText()));
  }

  // A dialog closed while its test still runs is not touched by the late answer.
  void ShowsAndReturnsTheNotificationSettings() {
    StationSettings sample = Sample();
    sample.notify.sound = kSoundUntilAcknowledged;
    sample.notify.cooldownS = 600;
    sample.notify.webhookUrl = "http://127.0.0.1:9/hook";  // not shown, kept
    SettingsDialog dialog(sample, ConfigPath());
    QCOMPARE(Find<QComboBox>(dialog, "notifySound")->currentIndex(), int(kSoundUntilAcknowledged));
    QCOMPARE(Find<QSpinBox>(dialog, "notifyCooldown")->value(), 600);
    QCOMPARE(dialog.Settings(), sample);
    // Notifications are off in the sample, so their fields stay disabled until notifyEnabled is
    // checked.
    QVERIFY(!Find<QSpinBox>(dialog, "notifyCooldown")->isEnabled());
    Find<QCheckBox>(dialog, "notifyEnabled")->setChecked(true);
    Find<QSpinBox>(dialog, "notifyMaxPerHour")->setValue(5);
    Find<QComboBox>(dialog, "notifySound")->setCurrentIndex(kSoundOnce);
    StationSettings expected = sample;
    expected.notify.enabled = true;
    expected.notify.maxPerHour = 5;
    expected.notify.sound = kSoundOnce;
    QCOMPARE(dialog.Settings(), expected);
    // The sample names no unknown events, so the label stays hidden.
    QVERIFY(Find<QLabel>(dialog, "notifyEventsProblem")->isHidden());
  }

  // Names of the Events key that are no event's notify nothing: the dialog names them.
  void NamesUnknownEventsOfTheFile() {
    // A local TempDir that shadows the member one; the file names two events that do not exist.
    test::TempDir dir;
    const std::string config = dir.WriteFile("Velmora.ini", "[Notify]\nEnabled=1\nEvents=Alarm-Raised,ofline\n");
    SettingsDialog dialog(ReadStationSettings(config), config);
    const QLabel* label = Find<QLabel>(dialog, "notifyEventsProblem");
    QVERIFY(!label->isHidden());
    // One line for each unknown name: two names, two lines.
    QCOMPARE(label->text().split('\n').size(), 2);
    // A name that differs only in case gets the spelling it should have.
    QVERIFY2(label->text().contains("Alarm-Raised 不是已知的事件，不会通知；应写作 alarm-raised"), qPrintable(label->text()));
    QVERIFY2(label->text().contains("ofline 不是已知的事件"), qPrintable(label->text()));
  }

  void TestNotificationReportsEachChannelOffTheWindowThread() {
    StationSettings sample = Sample();
    // A closed loopback port: the webhook cannot be reached.
    sample.notify.webhookUrl = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/hook";
    SettingsDialog dialog(sample, ConfigPath());
    // Running is already true right after the click, so the test starts at once and only its
    // result comes later.
    QTest::mouseClick(Find<QPushButton>(dialog, "testNotify"), Qt::LeftButton);
    QVERIFY(dialog.NotifyTestRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.NotifyTestRunning(), kWait);
    QVERIFY2(dialog.NotifyTestResultText().startsWith("Webhook：发送失败：无法连接："),
             qPrintable(dialog.NotifyTestResultText()));

    SettingsDialog none(Sample(), ConfigPath());
    // Calling the slot directly has the same effect as the button.
    none.TestNotification();
    QTRY_VERIFY_WITH_TIMEOUT(!none.NotifyTestRunning(), kWait);
    QCOMPARE(none.NotifyTestResultText(), QString("没有设置任何通知渠道"));
  }

  void OkRefusesNotificationsWhoseKeyFileOthersMayRead() {
    StationSettings sample = Sample();
    // The publisher is off, so the only refusal can come from the key file.
    sample.mqtt.enabled = false;
    sample.notify.enabled = true;
    sample.notify.wecomKeyFile = dir->WriteFile("wecom.key", "k\n");
    ::chmod(sample.notify.wecomKeyFile.c_str(), 0644);
    SettingsDialog dialog(sample, ConfigPath());
    dialog.show();
    Find<QPushButton>(dialog, "okButton")->click();
    QVERIFY2(Problem(dialog).contains("chmod 600"), qPrintable(Problem(dialog)));
    QVERIFY(dialog.isVisible());
  }

  void ADialogClosedDuringTheTestIsLeftAlone() {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Set by the worker after writing its message, so the check below runs only once the late
    // answer has been produced.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
      // The dialog is destroyed at the end of this block while its worker is still blocked.
      SettingsDialog dialog(Sample(), ConfigPath());
      dialog.SetBrokerTest(
          [released, finished](const MqttSettings&, const std::string&, std::string& message) {
            released.wait();
            message = "late";
            finished->set_value();
            return false;
          });
      dialog.TestConnection();
    }
    // Unblocked only after the dialog is gone.
    release->set_value();
    done.wait();
    QTest::qWait(50);  // the queued answer is delivered to nobody
    // No SettingsDialog may survive as a top-level widget after the late answer.
    for (QWidget* widget : QApplication::topLevelWidgets())
      QVERIFY(qobject_cast<SettingsDialog*>(widget) == nullptr);
  }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dlg_test.moc"
