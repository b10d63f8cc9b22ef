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
// (通讯中断) starts the sound, once or repeating until the alarm is acknowledged in the journal (the
// count of unacknowledged alarms falls) or the 静音 button is pressed; a new alarm sounds again.
// The button shows only while the sound plays. The sound is [Notify] SoundFile or the built-in one.
// Where the machine has no audio output, the log says so once and everything else goes on.
class AudibleAlarm : public QObject {
  Q_OBJECT

 public:
  // The button becomes a child of window.
  explicit AudibleAlarm(QWidget* window);
  ~AudibleAlarm() override;

  // A run starts with the station's current settings.
  void RunStarted(const NotifySettings& settings, const std::vector<DeviceConfig>& devices);
  void RunStopped();
  // Every device update the window takes, on the window's thread.
  void OnUpdate(const DeviceStatus& update);
  // The journal's count of unacknowledged alarms was read again (-1: no journal).
  void UnacknowledgedCount(qint64 count);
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
  qint64 lastCount_ = -1;
  DeviceEventTracker tracker_;
  std::vector<DeviceEvent> events_;
};

// The built-in alarm sound.
QString BuiltInAlarmSound();

}  // namespace velmora
