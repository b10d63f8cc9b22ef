#include "platform/stop_request.h"

#include <windows.h>

namespace velmora {

namespace {

// The console control handler runs on a thread of its own; it signals this event and, for the
// events after which Windows ends the process anyway (closing the console, logging off), waits a
// little for the program to finish its stop.
HANDLE g_stopEvent = nullptr;
volatile LONG g_lastType = -1;  // the console control event that asked for the stop

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (g_stopEvent == nullptr) return FALSE;
  InterlockedExchange(&g_lastType, static_cast<LONG>(type));
  SetEvent(g_stopEvent);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(5000);
  return TRUE;
}

}  // namespace

struct StopRequest::State {
  HANDLE event = nullptr;
};

StopRequest::StopRequest() : state_(std::make_unique<State>()) {
  state_->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_stopEvent = state_->event;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequest::~StopRequest() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_stopEvent = nullptr;
  if (state_->event != nullptr) CloseHandle(state_->event);
}

bool StopRequest::WaitFor(int timeoutMs) {
  if (state_->event == nullptr) {
    Sleep(static_cast<DWORD>(timeoutMs));
    return false;
  }
  return WaitForSingleObject(state_->event, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

std::string StopRequest::Cause() const {
  switch (InterlockedCompareExchange(&g_lastType, 0, 0)) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "console closed";
    case CTRL_LOGOFF_EVENT:
      return "log-off";
    case CTRL_SHUTDOWN_EVENT:
      return "shutdown";
    default:
      return {};
  }
}

}  // namespace velmora
