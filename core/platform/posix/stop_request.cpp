#include "platform/stop_request.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace velmora {

struct StopRequest::State {
  sigset_t signals;
  sigset_t previous;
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
  return sigtimedwait(&state_->signals, nullptr, &step) > 0;
}

}  // namespace velmora
