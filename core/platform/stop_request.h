#pragma once

#include <memory>
#include <string>

namespace velmora {

// The request of the user or the system to end a command-line program: SIGINT or SIGTERM on
// POSIX, Ctrl+C, Ctrl+Break, closing the console or logging off on Windows. While an object of
// this class lives, such a request no longer ends the process at once but waits to be taken by
// WaitFor, so the program can stop its work in order. Create it before starting threads (on
// POSIX the signals are blocked in the creating thread, and threads started later inherit that).
class StopRequest {
 public:
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Waits up to timeoutMs for a request; true when one came (it is taken).
  bool WaitFor(int timeoutMs);

  // What the last request taken was: "SIGTERM", "SIGINT" on POSIX; "Ctrl+C", "Ctrl+Break",
  // "console closed", "log-off", "shutdown" on Windows. Empty before one came.
  std::string Cause() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora
