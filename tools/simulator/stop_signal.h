#pragma once

namespace velmora::sim {

// A one-way "stop now" flag that every serving thread's poll also watches (an eventfd), so a thread
// blocked waiting for a request or pausing for a fault wakes at once.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Trigger();
  bool stopped() const;
  int fd() const { return fd_; }

  // Waits for the given time; false when the stop came first.
  bool Sleep(int milliseconds) const;

 private:
  int fd_ = -1;
};

}  // namespace velmora::sim
