/*
 * Installs one handler for each signal in kSignals that writes the signal's number as one byte
 * into one end of a nonblocking Unix socket pair. A socket notifier on the other end wakes the
 * event loop, which reads the bytes and calls close_ once for each. The static writeEnd shows
 * whether an instance holds the handlers, so a second instance installs nothing.
 */
#include "main/close_on_signal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QSocketNotifier>

namespace velmora {

namespace {

// The writing end for the handler; -1 while no instance is installed.
std::atomic<int> writeEnd{-1};

extern "C" void WriteSignalNumber(int signal) {
  // Only async-signal-safe calls: one byte to the socket; errno is left as it was.
  const int saved = errno;
  const int fd = writeEnd.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

CloseOnSignal::CloseOnSignal(std::function<void(int)> close, QObject* parent)
    : QObject(parent), close_(std::move(close)) {
  // Another instance already owns the handlers, so this one stays uninstalled.
  if (writeEnd.load() >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets_) != 0) return;
  writeEnd.store(sockets_[0]);
  notifier_ = new QSocketNotifier(sockets_[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &CloseOnSignal::OnReadable);
  struct sigaction action {};
  action.sa_handler = WriteSignalNumber;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // previous_ keeps the actions that were in place, so the destructor can restore them.
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  installed_ = true;
}

CloseOnSignal::~CloseOnSignal() {
  if (installed_) {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    writeEnd.store(-1);
  }
  delete notifier_;
  for (int fd : sockets_) {
    if (fd >= 0) ::close(fd);
  }
}

void CloseOnSignal::OnReadable() {
  unsigned char numbers[16];
  for (;;) {
    const ssize_t got = ::read(sockets_[1], numbers, sizeof numbers);
    // The socket is nonblocking, so once it is drained, read returns -1 and the loop ends.
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) close_(numbers[i]);
  }
}

}  // namespace velmora
