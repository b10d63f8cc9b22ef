/*
 * Linux side of AlarmSoundPlayer: a QSoundEffect owned by the player does the playing, and its
 * playingChanged is passed on as the player's own, so IsPlaying reads the effect's state.
 */
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include "alerts/alarm_sound_player.h"

namespace velmora {

AlarmSoundPlayer::AlarmSoundPlayer(QObject* parent) : QObject(parent) {
  effect_ = new QSoundEffect(this);
  effect_->setObjectName(QStringLiteral("alarmSound"));
  connect(effect_, &QSoundEffect::playingChanged, this, &AlarmSoundPlayer::playingChanged);
}

AlarmSoundPlayer::~AlarmSoundPlayer() = default;

void AlarmSoundPlayer::SetSource(const QString& url) {
  source_ = url;
  effect_->setSource(QUrl(url));
}

void AlarmSoundPlayer::Play(bool loop) {
  loop_ = loop;
  effect_->setLoopCount(loop ? QSoundEffect::Infinite : 1);
  // Stopping first makes a second Play restart the sound from the beginning, not carry on the
  // running play.
  effect_->stop();
  effect_->play();
}

void AlarmSoundPlayer::Stop() { effect_->stop(); }

bool AlarmSoundPlayer::IsPlaying() const { return effect_->isPlaying(); }

bool AlarmSoundPlayer::HasOutput() { return !QMediaDevices::audioOutputs().isEmpty(); }

}  // namespace velmora
