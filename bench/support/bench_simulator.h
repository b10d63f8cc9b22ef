#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::bench {

// One endpoint line of the simulator's start-up output.
struct BenchEndpoint {
  std::string kind;  // "tcp", "pty" or "serial"
  int index = 0;
  int port = 0;      // tcp
  std::string path;  // pty / serial: the device node
};

// velmora-sim as a child process for the duration of a benchmark. Its input is a pipe that
// is closed on destruction, which makes it exit; it is then reaped.
class BenchSimulator {
 public:
  // Starts the simulator at simPath with the arguments and waits up to 20 s for "ready".
  // Throws std::runtime_error when it does not get ready.
  BenchSimulator(const std::string& simPath, const std::vector<std::string>& args);
  ~BenchSimulator();
  BenchSimulator(const BenchSimulator&) = delete;
  BenchSimulator& operator=(const BenchSimulator&) = delete;

  const std::vector<BenchEndpoint>& endpoints() const { return endpoints_; }

  // User plus system CPU time the simulator has used so far, in seconds (all its threads).
  double CpuSeconds() const;

 private:
  bool ReadLine(std::string& line, int timeoutMs);
  void Shutdown();

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffered_;
  std::vector<BenchEndpoint> endpoints_;
};

}  // namespace velmora::bench
