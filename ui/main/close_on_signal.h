#pragma once

#include <csignal>
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace velmora {

// Turns SIGTERM, SIGINT and SIGHUP (a service manager stopping the program, Ctrl+C, a session
// logging out) into a call on the owner's thread, so that the window ends acquisition and the
// recorder exactly as its Close does: the handler itself only writes the signal's number to a
// socket pair, which a socket notifier reads in the event loop. One at a time; the destructor puts
// back the handlers that were there before.
// On Windows a window program gets no such signals: the end of the Windows session (log off, shut
// down) reaches it as the application's commit-data request, which is turned into the same call
// (with SIGTERM) before Windows ends the process.
class CloseOnSignal : public QObject {
  Q_OBJECT

 public:
  // close gets the signal's number, once per signal received.
  explicit CloseOnSignal(std::function<void(int signal)> close, QObject* parent = nullptr);
  ~CloseOnSignal() override;
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

  // False when the handlers could not be installed (another instance, no socket pair).
  bool Installed() const { return installed_; }

#ifdef _WIN32
  static constexpr int kSignals[] = {SIGTERM};
#else
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
#endif

 private:
  void OnReadable();

  std::function<void(int)> close_;
  bool installed_ = false;
#ifndef _WIN32
  int sockets_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
#endif
};

}  // namespace velmora
