/*
 * Waits with poll on fd for the given events and, when wakeFd is not negative, for the wake
 * descriptor to become readable; EINTR restarts the wait with the time left, and a negative
 * timeout only checks once.
 */
#include "platform/descriptor_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace velmora {

WaitResult WaitForDescriptor(int fd, short events, int wakeFd, int timeoutMs, short* revents) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int count = wakeFd >= 0 ? 2 : 1;
    const int ready = poll(entries, count, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return WaitResult::kFailed;
    }
    // Wake beats readiness: any event on wakeFd gives kWoken even when fd is ready too.
    if (count == 2 && entries[1].revents != 0) {
      return WaitResult::kWoken;
    }
    if (ready == 0) {
      return WaitResult::kTimedOut;
    }
    if (revents != nullptr) {
      *revents = entries[0].revents;
    }
    return WaitResult::kReady;
  }
}

}  // namespace velmora
