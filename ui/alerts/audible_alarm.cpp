/*
 * RunStarted picks the sound and resets the event tracker; OnUpdate turns the tracker's raised and
 * offline events into sound and into a journal watch from the first alarm since the last silence.
 * Silence, or an AlarmsSinceCounted that matches the watch, stops the sound and ends the watch.
 * The silence button follows the player's playingChanged.
 */
#include "alerts/audible_alarm.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include "security/station_access.h"

namespace velmora {

QString BuiltInAlarmSound() { return QStringLiteral("qrc:/alerts/alarm.wav"); }

AudibleAlarm::AudibleAlarm(QWidget* window) : QObject(window), window_(window) {
  player_ = new AlarmSoundPlayer(this);
  silence_ = new QPushButton(tr("静音"), window);
  silence_->setObjectName(QStringLiteral("silenceButton"));
  silence_->setProperty("controlId", kIdSilence);
  silence_->setToolTip(tr("停止报警声音"));
  silence_->setFont(window->font());
  silence_->hide();
  connect(silence_, &QPushButton::clicked, this, &AudibleAlarm::SilenceCommand);
  GateControl(silence_, security::Role::Operator);
  connect(player_, &AlarmSoundPlayer::playingChanged, this, &AudibleAlarm::UpdateButton);
}

AudibleAlarm::~AudibleAlarm() = default;

void AudibleAlarm::RunStarted(const std::string& configPath, const NotifySettings& settings,
                              const std::vector<DeviceConfig>& devices) {
  mode_ = settings.sound;
  // The tracker judges this run's updates against this run's device list.
  tracker_.Reset(devices);
  QString source = BuiltInAlarmSound();
  if (!settings.soundFile.empty()) {
    // Relative to the configuration's folder, as every file setting.
    const QString file = QFileInfo(QString::fromStdString(configPath))
                             .absoluteDir()
                             .absoluteFilePath(QString::fromStdString(settings.soundFile));
    if (QFileInfo(file).isFile() && QFileInfo(file).isReadable()) {
      source = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString();
    } else if (!badFileTold_ && mode_ != kSoundOff) {
      badFileTold_ = true;
      emit logLine(tr("无法读取报警声音文件 %1，改用内置声音").arg(file));
    }
  }
  // The player is reloaded only when the chosen source changes; on Windows SetSource also stops
  // the sound and rereads the file.
  if (source != source_) {
    source_ = source;
    player_->SetSource(source_);
  }
}

void AudibleAlarm::RunStopped() {}

void AudibleAlarm::OnUpdate(const DeviceStatus& update) {
  // Without a sound there is nothing to follow (a run starts the tracker afresh).
  if (mode_ == kSoundOff) return;
  events_.clear();
  tracker_.Apply(update, events_);
  bool raised = false;
  for (const DeviceEvent& e : events_) {
    if (e.kind != DeviceEventKind::AlarmRaised && e.kind != DeviceEventKind::Offline) continue;
    raised = true;
    // Only the first alarm since the last silence sets the watch start; later ones only count.
    // E.g. alarms at 1000, 1200 and 1500 ms leave watchSinceMs_ at 1000 and raisedSinceSilence_ at
    // 3.
    if (raisedSinceSilence_++ == 0) {
      watchSinceMs_ = e.timeMs;
      emit watchAlarmsSince(watchSinceMs_);
    }
  }
  if (raised) Sound();
}

void AudibleAlarm::Sound() {
  if (mode_ == kSoundOff) return;
  if (!noDeviceTold_ && !AlarmSoundPlayer::HasOutput()) {
    noDeviceTold_ = true;
    emit logLine(tr("没有可用的音频输出设备，报警声音无法播放"));
  }
  // A new alarm while one still sounds starts from the beginning.
  player_->Play(mode_ != kSoundOnce);
  UpdateButton();
}

void AudibleAlarm::SilenceCommand() {
  if (!PermitAction(security::Role::Operator, tr("静音"))) return;
  Silence();
  AuditAction(security::kActionSilence, "");
}

void AudibleAlarm::Silence() {
  player_->Stop();
  UpdateButton();
  if (watchSinceMs_ >= 0) {
    watchSinceMs_ = -1;
    emit watchAlarmsSince(-1);
  }
  // Cleared after the watch ends, so the next alarm opens a new watch.
  raisedSinceSilence_ = 0;
}

void AudibleAlarm::AlarmsSinceCounted(qint64 sinceMs, qint64 raised, qint64 unacknowledged) {
  // The journal is written a moment after the window sees an alarm: only once it holds every
  // alarm that sounded does "none unacknowledged" mean they were acknowledged.
  if (sinceMs < 0 || sinceMs != watchSinceMs_) return;
  // E.g. with 3 alarms sounded since the last silence, a count of 2 raised and 0 unacknowledged
  // keeps sounding; 3 raised and 0 unacknowledged silences.
  if (raised >= raisedSinceSilence_ && unacknowledged == 0) Silence();
}

bool AudibleAlarm::IsSounding() const { return player_->IsPlaying(); }

void AudibleAlarm::Place(const QRect& area) {
  // At least 64 pixels wide, and 3 pixels beyond the area above and below.
  const int width = std::max(silence_->sizeHint().width(), 64);
  silence_->setGeometry(area.x(), area.y() - 3, width, area.height() + 6);
  silence_->raise();
}

// In once mode the sound ends by itself, so the button never shows.
void AudibleAlarm::UpdateButton() { silence_->setVisible(player_->IsPlaying() && mode_ != kSoundOnce); }

}  // namespace velmora
