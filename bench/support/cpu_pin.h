#pragma once

#include <string>

namespace velmora::bench {

// Which processor a benchmark pins itself (and the children it starts afterwards) to.
struct CpuChoice {
  bool pin = true;
  int cpu = -1;  // -1: the last processor this process may run on
};

// Reads the choice from "--cpu N" / "--cpu none" in argv (removed from argv and argc when found)
// or else from the environment variable VELMORA_BENCH_CPU ("N" or "none"). Without either the
// benchmark pins to the last allowed processor. False with a message for a value that is neither.
bool ParseCpuChoice(int& argc, char** argv, CpuChoice& choice, std::string& message);

// Pins the calling thread to the chosen processor; threads and child processes started afterwards
// inherit it. Answers the processor used (-1 when not pinned) or -2 with a message on failure.
int ApplyCpuChoice(const CpuChoice& choice, std::string& message);

}  // namespace velmora::bench
