/*
 * Wraps a non-blocking eventfd whose counter turns nonzero once Trigger has run, and it stays
 * nonzero because nothing here reads it back. stopped and Sleep test it by polling for
 * readability, so any thread that polls fd() sees the same stop.
 */
#include "stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace velmora::sim {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) {
    throw std::runtime_error("cannot create an eventfd");
  }
}

StopSignal::~StopSignal() { close(fd_); }

void StopSignal::Trigger() {
  const std::uint64_t one = 1;
  // The counter only grows; a failed write means it is already far from zero.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool StopSignal::stopped() const {
  pollfd entry{fd_, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

bool StopSignal::Sleep(int milliseconds) const {
  // The remaining time is recomputed from a fixed deadline on each pass, so an interrupted poll
  // resumes with only what is left. Sleep(0) just reports whether the stop has come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return !stopped();
    }
    pollfd entry{fd_, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) {
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace velmora::sim
