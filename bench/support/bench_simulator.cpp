/*
 * Runs the simulator as a child process through test::SimulatorChild and reports the CPU time
 * taken from the child's /proc stat line.
 */
#include "support/bench_simulator.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora::bench {
namespace {

constexpr int kReadyTimeoutMs = 20000;

}  // namespace

BenchSimulator::BenchSimulator(const std::string& simPath, const std::vector<std::string>& args)
    : child_(simPath, args, kReadyTimeoutMs) {}

double BenchSimulator::CpuSeconds() const {
  // Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses.
  std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t afterName = text.rfind(')');
  if (afterName == std::string::npos) {
    return 0.0;
  }
  std::istringstream fields(text.substr(afterName + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // The first field after the name is field 3, the state. Counting from 3 reaches utime at 14 and
  // stime at 15, and the loop stops there.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) {
      utime = std::stoull(field);
    } else if (index == 15) {
      stime = std::stoull(field);
    }
  }
  // Ticks divided by _SC_CLK_TCK give seconds: 350 ticks at 100 per second is 3.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace velmora::bench
