#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "acquisition/device_events.h"
#include "acquisition/worker_messages.h"
#include "alerts/alarm_sound_player.h"
#include "config/station_settings.h"

class QPushButton;
class QRect;
class QWidget;

namespace velmora {

// Control number of the main window's silence button.
enum AudibleAlarmControlId {
  kIdSilence = 1130,
};

// The audible alarm of the main window. While acquisition runs it follows the device updates with
// the window's rules (DeviceEventTracker): a channel alarm raised or a device that stops answering
// (通讯中断) starts the sound, once or repeating until the 静音 button is pressed or every alarm
// raised since the last 静音 is acknowledged in the journal; a new alarm sounds again. To know
// the latter it asks (watchAlarmsSince) for the journal's alarms raised from the first of them on,
// and hears back through AlarmsSinceCounted. The button shows only while the sound plays. The
// sound is [Notify] SoundFile (a relative name from the configuration's folder) or the built-in one.
// Where the machine has no audio output, the log says so once and everything else goes on.
class AudibleAlarm : public QObject {
  Q_OBJECT

 public:
  // The button becomes a child of window.
  explicit AudibleAlarm(QWidget* window);
  ~AudibleAlarm() override;

  // A run starts with the station's current settings, those of the configuration file configPath.
  void RunStarted(const std::string& configPath, const NotifySettings& settings,
                  const std::vector<DeviceConfig>& devices);
  void RunStopped();
  // Every device update the window takes, on the window's thread.
  void OnUpdate(const DeviceStatus& update);
  // The journal's alarms raised at or after sinceMs were counted: raised in all, unacknowledged of
  // them. When they are all the alarms that sounded since the last 静音 and none is left
  // unacknowledged, the sound stops.
  void AlarmsSinceCounted(qint64 sinceMs, qint64 raised, qint64 unacknowledged);
  // The silence button's command.
  void Silence();
  // The silence button: the operator's silence, permitted from the operator role and audited.
  void SilenceCommand();

  // Puts the button at the left of the given rectangle (the free part of the status line).
  void Place(const QRect& area);

  bool IsSounding() const;
#ifndef _WIN32
  QSoundEffect* Player() const { return player_->Effect(); }
#endif
  QPushButton* SilenceButton() const { return silence_; }
  int Mode() const { return mode_; }

 signals:
  // A line for the window's log, in the window's language.
  void logLine(const QString& line);
  // The journal's alarms raised from sinceMs on are wanted (AlarmsSinceCounted); -1: no more.
  void watchAlarmsSince(qint64 sinceMs);

 private:
  void Sound();
  void UpdateButton();

  QWidget* window_;
  AlarmSoundPlayer* player_ = nullptr;
  QPushButton* silence_ = nullptr;
  int mode_ = kSoundOff;
  QString source_;
  bool noDeviceTold_ = false;
  bool badFileTold_ = false;
  qint64 watchSinceMs_ = -1;  // the first alarm raised since the last 静音; -1: none
  qint64 raisedSinceSilence_ = 0;
  DeviceEventTracker tracker_;
  std::vector<DeviceEvent> events_;
};

// The built-in alarm sound.
QString BuiltInAlarmSound();

}  // namespace velmora
