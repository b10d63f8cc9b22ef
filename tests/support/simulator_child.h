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

// The module simulator velmora-sim as a child process: started with its arguments, waited for until
// it prints "ready", talked to through its command input, and stopped. It knows nothing of any test
// framework, so benchmarks use it as well as tests.
class SimulatorChild {
 public:
  // Starts the simulator at simPath and waits up to readyTimeoutMs for "ready". Throws
  // std::runtime_error (with the simulator's output so far) when it does not get ready.
  SimulatorChild(const std::string& simPath, const std::vector<std::string>& args, int readyTimeoutMs);
  ~SimulatorChild();  // Stop()
  SimulatorChild(const SimulatorChild&) = delete;
  SimulatorChild& operator=(const SimulatorChild&) = delete;

  const std::vector<SimEndpoint>& endpoints() const { return endpoints_; }
  pid_t pid() const { return pid_; }

  // Writes a command and returns the answer line ("ok", "error: ..."); "" when none came in 10 s.
  std::string Command(const std::string& line);

  // Sends quit and closes the input (then SIGTERM, SIGKILL if it lingers), waits and reaps.
  // Returns the wait status, or -1 when the child was already reaped elsewhere or never started.
  // Later calls return -1.
  int Stop();

 private:
  // The next line of output without its line end; false after timeoutMs or at end of output.
  bool ReadLine(std::string& line, int timeoutMs);
  void CloseDescriptors();

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
  std::vector<SimEndpoint> endpoints_;
};

}  // namespace velmora::test
