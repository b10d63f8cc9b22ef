#include "platform/cancel_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velmora {

CancelEvent::CancelEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelEvent::~CancelEvent() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

void CancelEvent::Signal() {
  fallbackSet_.store(true);
  if (fd_ < 0) {
    return;
  }
  const std::uint64_t one = 1;
  // A full counter (never reached in practice) still leaves the event readable, so the result
  // does not matter.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void CancelEvent::Reset() {
  fallbackSet_.store(false);
  if (fd_ < 0) {
    return;
  }
  std::uint64_t value = 0;
  // Reading an eventfd returns and clears its counter; EAGAIN means it was not set.
  [[maybe_unused]] const ssize_t result = read(fd_, &value, sizeof value);
}

bool CancelEvent::IsSet() const { return WaitFor(0); }

bool CancelEvent::WaitFor(int timeoutMs) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  if (fd_ < 0) {
    // Without an eventfd, look at the flag in short sleeps rather than spinning.
    while (!fallbackSet_.load()) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        return false;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
    }
    return true;
  }
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd_, POLLIN, 0};
    const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready > 0) {
      return (entry.revents & POLLIN) != 0;
    }
    if (ready == 0 || errno != EINTR) {
      return false;
    }
  }
}

}  // namespace velmora
