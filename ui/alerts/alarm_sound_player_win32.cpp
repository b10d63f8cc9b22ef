/*
 * Windows side of AlarmSoundPlayer: SetSource reads the whole WAV into wave_, and Play hands that
 * buffer to PlaySoundW asynchronously. PlaySound reports no end, so for a single play a
 * single-shot timer, set to the length WaveLengthMs reads from the file, clears playing_ and
 * signals. Stop and the destructor cancel any sound.
 */
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <QFile>
#include <QTimer>
#include <QUrl>

#include "alerts/alarm_sound_player.h"

namespace velmora {

namespace {

// The length of a PCM WAV in milliseconds from its "fmt " and "data" chunks; 0 when it cannot tell.
int WaveLengthMs(const QByteArray& wave) {
  const auto u32 = [&wave](qsizetype at) {
    std::uint32_t v = 0;
    std::memcpy(&v, wave.constData() + at, 4);
    return v;
  };
  if (wave.size() < 12 || !wave.startsWith("RIFF") || wave.mid(8, 4) != "WAVE") return 0;
  std::uint32_t bytesPerSecond = 0;
  for (qsizetype at = 12; at + 8 <= wave.size();) {
    const QByteArray id = wave.mid(at, 4);
    const std::uint32_t size = u32(at + 4);
    // The byte rate sits 8 bytes into the fmt chunk's data, after the format tag, channel count
    // and sample rate; it is read only when the chunk is long enough.
    if (id == "fmt " && size >= 16 && at + 8 + 12 <= wave.size()) bytesPerSecond = u32(at + 8 + 8);
    if (id == "data") {
      // E.g. 88200 data bytes at 176400 bytes per second give 500 ms; the 64-bit product keeps
      // size * 1000 from overflowing.
      return bytesPerSecond == 0 ? 0 : static_cast<int>(std::uint64_t{size} * 1000 / bytesPerSecond);
    }
    // Each chunk is an 8-byte id and size, then its data padded to an even length: a chunk of size
    // 5 at 12 moves on to 12 + 8 + 5 + 1 = 26.
    at += 8 + static_cast<qsizetype>(size) + (size & 1);
  }
  return 0;
}

}  // namespace

AlarmSoundPlayer::AlarmSoundPlayer(QObject* parent) : QObject(parent) {
  onceDone_ = new QTimer(this);
  onceDone_->setSingleShot(true);
  connect(onceDone_, &QTimer::timeout, this, [this] {
    playing_ = false;
    emit playingChanged();
  });
}

// Cancels any sound before wave_, which PlaySound reads while it plays, is freed.
AlarmSoundPlayer::~AlarmSoundPlayer() { PlaySoundW(nullptr, nullptr, 0); }

void AlarmSoundPlayer::SetSource(const QString& url) {
  Stop();
  source_ = url;
  const QUrl u(url);
  // "qrc:/x" is the resource ":/x"; anything else is a local file.
  QFile file(u.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + u.path() : u.toLocalFile());
  wave_ = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void AlarmSoundPlayer::Play(bool loop) {
  Stop();
  loop_ = loop;
  if (wave_.isEmpty()) return;
  const DWORD flags = SND_MEMORY | SND_ASYNC | SND_NODEFAULT | (loop ? SND_LOOP : 0);
  // On failure playing_ stays false and no signal is sent.
  if (!PlaySoundW(reinterpret_cast<LPCWSTR>(wave_.constData()), nullptr, flags)) return;
  playing_ = true;
  // At least 1 ms, so a file whose length cannot be told (0) ends its single play right away
  // rather than never.
  if (!loop) onceDone_->start(std::max(WaveLengthMs(wave_), 1));
  emit playingChanged();
}

void AlarmSoundPlayer::Stop() {
  onceDone_->stop();
  PlaySoundW(nullptr, nullptr, 0);
  if (playing_) {
    playing_ = false;
    emit playingChanged();
  }
}

bool AlarmSoundPlayer::IsPlaying() const { return playing_; }

bool AlarmSoundPlayer::HasOutput() { return waveOutGetNumDevs() > 0; }

}  // namespace velmora
