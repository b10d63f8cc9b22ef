#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::test {

// One endpoint line of the simulator's start-up output.
struct SimEndpoint {
  std::string kind;  // "tcp", "pty" or "serial"
  int index = 0;
  std::string host;  // tcp
  int port = 0;      // tcp
  std::string path;  // pty / serial: the device node
  std::string alias; // pty: the alias symlink, or ""
};

// The module simulator velmora-sim running as a child process for the duration of a test.
class SimulatorProcess {
 public:
  // Starts VELMORA_SIM_PATH with the arguments, waits for "ready" (up to 10 s), parses endpoints.
  // Throws std::runtime_error (with the simulator's output so far) when it does not get ready.
  explicit SimulatorProcess(const std::vector<std::string>& args);
  // Sends quit (then SIGTERM, SIGKILL), waits and reaps. A simulator that got ready and then does not
  // exit with status 0 (a sanitizer report, a crash) adds a test failure.
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  const std::vector<SimEndpoint>& endpoints() const { return endpoints_; }
  int TcpPort(int endpointIndex = 0) const;
  // Writes a command and returns the answer line ("ok", "error: ..."); "" when none came in 10 s.
  std::string Command(const std::string& line);

  // The child's process id, for tests that signal or reap it themselves.
  pid_t pid() const { return pid_; }

 private:
  // The next line of output without its line end; false after 'timeoutMs' or at end of output.
  bool ReadLine(std::string& line, int timeoutMs);
  void Shutdown();

  pid_t pid_ = -1;
  bool ready_ = false;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
  std::vector<SimEndpoint> endpoints_;
};

}  // namespace velmora::test
