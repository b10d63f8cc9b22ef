#include "platform/cancel_event.h"

#include <windows.h>

namespace velmora {

// A manual-reset event object: Signal sets it, Reset clears it, waits return as soon as it is set.
CancelEvent::CancelEvent() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CancelEvent::~CancelEvent() {
  if (event_ != nullptr) CloseHandle(event_);
}

void CancelEvent::Signal() {
  fallbackSet_.store(true);
  if (event_ != nullptr) SetEvent(event_);
}

void CancelEvent::Reset() {
  fallbackSet_.store(false);
  if (event_ != nullptr) ResetEvent(event_);
}

bool CancelEvent::IsSet() const { return WaitFor(0); }

bool CancelEvent::WaitFor(int timeoutMs) const {
  const DWORD limit = timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs);
  if (event_ == nullptr) {
    // Without an event object, look at the flag in short sleeps rather than spinning.
    const ULONGLONG deadline = GetTickCount64() + limit;
    while (!fallbackSet_.load()) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      Sleep(static_cast<DWORD>(deadline - now < 5 ? deadline - now : 5));
    }
    return true;
  }
  return WaitForSingleObject(event_, limit) == WAIT_OBJECT_0;
}

}  // namespace velmora
