#pragma once

#include <QObject>
#include <QString>

#ifndef _WIN32
class QSoundEffect;
#endif
class QTimer;

namespace velmora {

// Plays one alarm sound (a WAV file or resource), once or repeating until stopped, and tells when
// it starts or stops playing. Qt Multimedia plays it on Linux; on Windows the system's own wave
// player does (PlaySound from memory), so the Windows build needs no multimedia libraries.
class AlarmSoundPlayer : public QObject {
  Q_OBJECT

 public:
  explicit AlarmSoundPlayer(QObject* parent = nullptr);
  ~AlarmSoundPlayer() override;

  // A file URL or a "qrc:" resource URL.
  void SetSource(const QString& url);
  QString Source() const { return source_; }
  // Starts from the beginning; loop repeats until Stop.
  void Play(bool loop);
  void Stop();
  bool IsPlaying() const;
  bool IsLooping() const { return loop_; }
  // False where the machine has no audio output to play on.
  static bool HasOutput();

#ifndef _WIN32
  QSoundEffect* Effect() const { return effect_; }
#endif

 signals:
  void playingChanged();

 private:
  QString source_;
  bool loop_ = false;
#ifdef _WIN32
  QByteArray wave_;         // the whole file: PlaySound reads it from memory while it plays
  bool playing_ = false;
  QTimer* onceDone_ = nullptr;  // ends a single play after the sound's length
#else
  QSoundEffect* effect_ = nullptr;
#endif
};

}  // namespace velmora
