#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/simulator_child.h"

namespace velmora::test {

// The module simulator velmora-sim running as a child process for the duration of a test.
class SimulatorProcess {
 public:
  // Starts VELMORA_SIM_PATH with the arguments, waits for "ready" (up to 10 s), parses endpoints.
  // Throws std::runtime_error (with the simulator's output so far) when it does not get ready.
  explicit SimulatorProcess(const std::vector<std::string>& args);
  // Sends quit (then SIGTERM, SIGKILL), waits and reaps. A simulator that does not exit with
  // status 0 (a sanitizer report, a crash) adds a test failure.
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  const std::vector<SimEndpoint>& endpoints() const { return child_->endpoints(); }
  int TcpPort(int endpointIndex = 0) const;
  // Writes a command and returns the answer line ("ok", "error: ..."); "" when none came in 10 s.
  std::string Command(const std::string& line) { return child_->Command(line); }

  // The child's process id, for tests that signal or reap it themselves.
  pid_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<SimulatorChild> child_;
};

}  // namespace velmora::test
