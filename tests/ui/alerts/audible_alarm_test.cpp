// The main window's audible alarm, offscreen: the player starts on a channel alarm or a device that
// stops answering, repeats until the silence button stops it or every alarm raised since the last
// silence is acknowledged in the journal, sounds again for a new alarm, plays once or not at all as
// set, takes a relative sound file from the configuration's folder, and the built-in sound is a WAV.
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QPushButton>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "alerts/audible_alarm.h"

namespace velmora {

class AudibleAlarmTest : public QObject {
  Q_OBJECT

 private:
  static DeviceConfig Device() {
    DeviceConfig d;
    d.Id = "M1";
    d.Name = "Cabinet";
    d.Model = 2;
    d.Channels[0].IMax = {true, 5.0};
    d.Channels[1].IMax = {true, 5.0};
    return d;
  }

  static constexpr const char* kConfig = "/etc/velmora/Velmora.ini";

  static DeviceStatus Reading(double current, std::int64_t timeMs, double second = 1) {
    DeviceStatus s;
    s.deviceId = "M1";
    s.status = UpdateStatus::Ok;
    s.channelCount = 4;
    s.current = {current, second, 1, 1};
    s.timeMs = timeMs;
    return s;
  }

  static DeviceStatus Failure(std::int64_t timeMs) {
    DeviceStatus s;
    s.deviceId = "M1";
    s.status = UpdateStatus::ReadFailed;
    s.message = "接收超时";
    s.timeMs = timeMs;
    return s;
  }

  static NotifySettings WithSound(int mode) {
    NotifySettings s;
    s.sound = mode;
    return s;
  }

 private slots:
  void RepeatsUntilSilencedAndSoundsAgainForANewAlarm() {
    QWidget window;
    AudibleAlarm alarm(&window);
    window.show();
    alarm.RunStarted(kConfig, WithSound(kSoundUntilAcknowledged), {Device()});
    alarm.OnUpdate(Reading(1.0, 1000));
    QVERIFY(!alarm.IsSounding());
    alarm.OnUpdate(Reading(6.5, 2000));
    QTRY_VERIFY(alarm.Player()->isPlaying());
    QCOMPARE(alarm.Player()->loopCount(), int(QSoundEffect::Infinite));
    QCOMPARE(alarm.Player()->source().toString(), BuiltInAlarmSound());
    QVERIFY(alarm.SilenceButton()->isVisible());
    QCOMPARE(alarm.SilenceButton()->text(), QStringLiteral("静音"));
    // Still playing after a while: it repeats.
    QTest::qWait(1500);
    QVERIFY(alarm.Player()->isPlaying());

    QTest::mouseClick(alarm.SilenceButton(), Qt::LeftButton);
    QTRY_VERIFY(!alarm.Player()->isPlaying());
    QVERIFY(!alarm.SilenceButton()->isVisible());

    // The same alarm going on does not sound again; its end and a new start do.
    alarm.OnUpdate(Reading(7.0, 3000));
    QVERIFY(!alarm.Player()->isPlaying());
    alarm.OnUpdate(Reading(1.0, 4000));
    alarm.OnUpdate(Reading(8.0, 5000));
    QTRY_VERIFY(alarm.Player()->isPlaying());
    alarm.Silence();
    QTRY_VERIFY(!alarm.Player()->isPlaying());
  }

  // The journal is asked about the alarms raised since the first one that sounded; the sound stops
  // only once it holds all of them and none is left unacknowledged.
  void StopsWhenEveryAlarmSinceTheLastSilenceIsAcknowledged() {
    QWidget window;
    AudibleAlarm alarm(&window);
    QSignalSpy watch(&alarm, &AudibleAlarm::watchAlarmsSince);
    alarm.RunStarted(kConfig, WithSound(kSoundUntilAcknowledged), {Device()});
    alarm.OnUpdate(Reading(1.0, 1000));
    alarm.OnUpdate(Reading(6.5, 2000));          // the first alarm
    alarm.OnUpdate(Reading(6.5, 3000, 7.0));     // a second one, while the first stands
    QTRY_VERIFY(alarm.Player()->isPlaying());
    QCOMPARE(watch.count(), 1);
    QCOMPARE(watch.at(0).at(0).toLongLong(), 2000);
    struct Step {
      qint64 sinceMs, raised, unacknowledged;
      bool sounding;
    };
    const Step steps[] = {
        {2000, 1, 0, true},   // the second is not in the journal yet
        {2000, 2, 1, true},   // one of the two acknowledged
        {1000, 5, 0, true},   // an answer about an older watch
        {2000, 2, 0, false},  // both acknowledged
    };
    for (const Step& step : steps) {
      alarm.AlarmsSinceCounted(step.sinceMs, step.raised, step.unacknowledged);
      if (step.sounding) {
        QVERIFY(alarm.Player()->isPlaying());
      } else {
        QTRY_VERIFY(!alarm.Player()->isPlaying());
      }
    }
    QCOMPARE(watch.count(), 2);
    QCOMPARE(watch.at(1).at(0).toLongLong(), -1);

    // Three failed reads in a row: the device is offline (通讯中断), a new watch from its time.
    for (int i = 0; i < 3; ++i) alarm.OnUpdate(Failure(4000 + i));
    QTRY_VERIFY(alarm.Player()->isPlaying());
    QCOMPARE(watch.last().at(0).toLongLong(), 4002);
    alarm.AlarmsSinceCounted(4002, 1, 0);
    QTRY_VERIFY(!alarm.Player()->isPlaying());
  }

  void PlaysOnceOrNotAtAllAsSet() {
    QWidget window;
    AudibleAlarm alarm(&window);
    alarm.RunStarted(kConfig, WithSound(kSoundOnce), {Device()});
    alarm.OnUpdate(Reading(6.5, 1000));
    QTRY_VERIFY(alarm.Player()->isPlaying());
    QCOMPARE(alarm.Player()->loopCount(), 1);
    QVERIFY(!alarm.SilenceButton()->isVisible());
    alarm.Silence();

    AudibleAlarm off(&window);
    off.RunStarted(kConfig, WithSound(kSoundOff), {Device()});
    off.OnUpdate(Reading(6.5, 1000));
    QTest::qWait(200);
    QVERIFY(!off.Player()->isPlaying());
  }

  void AChosenFileIsPlayedAndAMissingOneIsToldOnce() {
    // A relative name is found beside the configuration, wherever the program was started.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sounds")));
    const QString bell = dir.filePath(QStringLiteral("sounds/bell.wav"));
    QVERIFY(QFile::copy(QStringLiteral(":/alerts/alarm.wav"), bell));
    QVERIFY(QDir::currentPath() != dir.path());
    QWidget window;
    AudibleAlarm alarm(&window);
    QSignalSpy log(&alarm, &AudibleAlarm::logLine);
    NotifySettings s = WithSound(kSoundUntilAcknowledged);
    s.soundFile = "sounds/bell.wav";
    alarm.RunStarted(dir.filePath(QStringLiteral("Velmora.ini")).toStdString(), s, {Device()});
    QCOMPARE(alarm.Player()->source(), QUrl::fromLocalFile(bell));
    QCOMPARE(log.count(), 0);

    s.soundFile = "/nonexistent/velmora-alarm.wav";
    alarm.RunStarted(kConfig, s, {Device()});
    alarm.RunStarted(kConfig, s, {Device()});
    QCOMPARE(log.count(), 1);
    QVERIFY(log.at(0).at(0).toString().contains("/nonexistent/velmora-alarm.wav"));
    QCOMPARE(alarm.Player()->source().toString(), BuiltInAlarmSound());
  }

  void WithoutAudioOutputTheLogSaysSoOnce() {
    if (!QMediaDevices::audioOutputs().isEmpty()) QSKIP("this machine has an audio output");
    QWidget window;
    AudibleAlarm alarm(&window);
    QSignalSpy log(&alarm, &AudibleAlarm::logLine);
    alarm.RunStarted(kConfig, WithSound(kSoundUntilAcknowledged), {Device()});
    alarm.OnUpdate(Reading(6.5, 1000));
    alarm.OnUpdate(Reading(1.0, 2000));
    alarm.OnUpdate(Reading(6.5, 3000));
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("没有可用的音频输出设备，报警声音无法播放"));
  }

  void BuiltInSoundIsAShortWav() {
    QFile wav(":/alerts/alarm.wav");
    QVERIFY(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    QVERIFY(bytes.startsWith("RIFF"));
    QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    // 16-bit mono at 22050 Hz: about one second.
    const double seconds = (bytes.size() - 44) / (2.0 * 22050);
    QVERIFY2(seconds > 0.5 && seconds < 2.0, QByteArray::number(seconds));
  }
};

}  // namespace velmora

QTEST_MAIN(velmora::AudibleAlarmTest)
#include "audible_alarm_test.moc"
