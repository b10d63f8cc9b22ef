#pragma once

namespace velmora {

enum class WaitResult {
  kReady,     // the descriptor has the awaited events (or reports an error or hang-up)
  kTimedOut,  // the time ran out first
  kWoken,     // the wake-up descriptor was signalled (the link is being closed)
  kFailed,    // poll itself failed
};

// Waits until fd reports one of the events (POLLIN, POLLOUT) or wakeFd becomes readable,
// for at most timeoutMs milliseconds on the monotonic clock. An interrupted wait resumes with
// the time that is left. The revents of fd are stored in revents when it is not null.
WaitResult WaitForDescriptor(int fd, short events, int wakeFd, int timeoutMs, short* revents = nullptr);

}  // namespace velmora
