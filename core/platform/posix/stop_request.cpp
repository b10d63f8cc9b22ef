#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace velmora {

struct StopRequest::State {
  sigset_t signals;
  sigset_t previous;
  int taken = 0;  // the last signal taken
};

StopRequest::StopRequest() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  // Blocked in every thread started from now on, so the signals stay pending until taken.
  pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
}

StopRequest::~StopRequest() { pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr); }

bool StopRequest::WaitFor(int timeoutMs) {
  const timespec step{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  const int signal = sigtimedwait(&state_->signals, nullptr, &step);
  if (signal <= 0) return false;
  state_->taken = signal;
  return true;
}

std::string StopRequest::Cause() const {
  switch (state_->taken) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return {};
  }
}

}  // namespace velmora
