#pragma once

#include <atomic>

namespace velmora {

// A level-triggered event that wakes waits on other threads at once (an eventfd on Linux, a
// manual-reset event object on Windows).
// The acquisition session signals it when it stops, so that pauses and connects end promptly.
class CancelEvent {
 public:
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  void Signal();
  void Reset();
  bool IsSet() const;

  // Waits until the event is signalled or timeoutMs passes; true when signalled.
  bool WaitFor(int timeoutMs) const;

  // The descriptor to include in poll() sets; readable while signalled.
  // -1 when no eventfd could be created (descriptors exhausted), and always on Windows, where
  // sockets cannot be polled together with an event; the event then works as a flag that waits
  // look at every few milliseconds.
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
#ifdef _WIN32
  void* event_ = nullptr;  // HANDLE of the event object
#endif
  std::atomic<bool> fallbackSet_{false};
};

}  // namespace velmora
