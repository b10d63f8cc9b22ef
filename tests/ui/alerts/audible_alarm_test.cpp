// The main window's audible alarm, offscreen: the player starts on a channel alarm or a device that
// stops answering, repeats until the silence button or an acknowledgement in the journal stops it,
// sounds again for a new alarm, plays once or not at all as set, and the built-in sound is a WAV.
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QPushButton>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTest>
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
    return d;
  }

  static DeviceStatus Reading(double current, std::int64_t timeMs) {
    DeviceStatus s;
    s.deviceId = "M1";
    s.status = UpdateStatus::Ok;
    s.channelCount = 4;
    s.current = {current, 1, 1, 1};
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
    alarm.RunStarted(WithSound(kSoundUntilAcknowledged), {Device()});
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

  void StopsWhenAnAlarmIsAcknowledgedInTheJournal() {
    QWidget window;
    AudibleAlarm alarm(&window);
    alarm.RunStarted(WithSound(kSoundUntilAcknowledged), {Device()});
    alarm.UnacknowledgedCount(2);
    // Three failed reads in a row: the device is offline (通讯中断).
    for (int i = 0; i < 3; ++i) alarm.OnUpdate(Failure(1000 + i));
    QTRY_VERIFY(alarm.Player()->isPlaying());
    alarm.UnacknowledgedCount(3);  // the new alarm reaches the journal
    QVERIFY(alarm.Player()->isPlaying());
    alarm.UnacknowledgedCount(0);  // acknowledged
    QTRY_VERIFY(!alarm.Player()->isPlaying());
  }

  void PlaysOnceOrNotAtAllAsSet() {
    QWidget window;
    AudibleAlarm alarm(&window);
    alarm.RunStarted(WithSound(kSoundOnce), {Device()});
    alarm.OnUpdate(Reading(6.5, 1000));
    QTRY_VERIFY(alarm.Player()->isPlaying());
    QCOMPARE(alarm.Player()->loopCount(), 1);
    QVERIFY(!alarm.SilenceButton()->isVisible());
    alarm.Silence();

    AudibleAlarm off(&window);
    off.RunStarted(WithSound(kSoundOff), {Device()});
    off.OnUpdate(Reading(6.5, 1000));
    QTest::qWait(200);
    QVERIFY(!off.Player()->isPlaying());
  }

  void AChosenFileIsPlayedAndAMissingOneIsToldOnce() {
    QWidget window;
    AudibleAlarm alarm(&window);
    QSignalSpy log(&alarm, &AudibleAlarm::logLine);
    NotifySettings s = WithSound(kSoundUntilAcknowledged);
    s.soundFile = "/nonexistent/velmora-alarm.wav";
    alarm.RunStarted(s, {Device()});
    alarm.RunStarted(s, {Device()});
    QCOMPARE(log.count(), 1);
    QVERIFY(log.at(0).at(0).toString().contains("/nonexistent/velmora-alarm.wav"));
    QCOMPARE(alarm.Player()->source().toString(), BuiltInAlarmSound());
  }

  void WithoutAudioOutputTheLogSaysSoOnce() {
    if (!QMediaDevices::audioOutputs().isEmpty()) QSKIP("this machine has an audio output");
    QWidget window;
    AudibleAlarm alarm(&window);
    QSignalSpy log(&alarm, &AudibleAlarm::logLine);
    alarm.RunStarted(WithSound(kSoundUntilAcknowledged), {Device()});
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
