#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/simulator_child.h"

namespace velmora::bench {

using BenchEndpoint = test::SimEndpoint;

// velmora-sim as a child process for the duration of a benchmark, with the CPU time it uses.
class BenchSimulator {
 public:
  // Starts the simulator at simPath with the arguments and waits up to 20 s for "ready" (hundreds of
  // endpoints take a while to open on a loaded machine). Throws std::runtime_error when it does not
  // get ready.
  BenchSimulator(const std::string& simPath, const std::vector<std::string>& args);

  const std::vector<BenchEndpoint>& endpoints() const { return child_.endpoints(); }

  // User plus system CPU time the simulator has used so far, in seconds (all its threads).
  double CpuSeconds() const;

 private:
  test::SimulatorChild child_;
};

}  // namespace velmora::bench
