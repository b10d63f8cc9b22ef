/*
 * Decides and applies a single-processor affinity for benchmarks. ParseCpuChoice takes the choice
 * from the first --cpu option or else the environment variable, both checked by ParseValue.
 * ApplyCpuChoice reads the allowed set, turns -1 into its highest-numbered processor and restricts
 * the calling thread to that one.
 */
#include "support/cpu_pin.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmora::bench {
namespace {

constexpr const char* kEnvironmentName = "VELMORA_BENCH_CPU";

bool ParseValue(const std::string& text, CpuChoice& choice, std::string& message) {
  if (text == "none") {
    choice.pin = false;
    return true;
  }
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Rejects an empty value, trailing characters, negatives, and numbers at or above CPU_SETSIZE,
  // which a cpu_set_t cannot hold.
  if (text.empty() || *end != '\0' || value < 0 || value >= CPU_SETSIZE) {
    message = "not a processor number or \"none\": '" + text + "'";
    return false;
  }
  choice.pin = true;
  choice.cpu = static_cast<int>(value);
  return true;
}

}  // namespace

bool ParseCpuChoice(int& argc, char** argv, CpuChoice& choice, std::string& message) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cpu") != 0) continue;
    if (i + 1 >= argc) {
      message = "--cpu needs a processor number or \"none\"";
      return false;
    }
    const std::string value = argv[i + 1];
    // Shifts the rest of argv down two places, the terminating null included: with argc 4 and
    // --cpu at 1, argv[1] takes argv[3] and argv[2] takes the null.
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return ParseValue(value, choice, message);
  }
  // Consulted only when no --cpu was given; an empty variable counts as unset.
  if (const char* value = std::getenv(kEnvironmentName); value != nullptr && *value != '\0') {
    return ParseValue(value, choice, message);
  }
  return true;
}

int ApplyCpuChoice(const CpuChoice& choice, std::string& message) {
  if (!choice.pin) return -1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    message = std::string("sched_getaffinity: ") + std::strerror(errno);
    return -2;
  }
  int cpu = choice.cpu;
  if (cpu < 0) {
    for (int i = CPU_SETSIZE - 1; i >= 0; --i) {
      if (CPU_ISSET(i, &allowed)) {
        cpu = i;
        break;
      }
    }
  }
  if (cpu < 0 || !CPU_ISSET(cpu, &allowed)) {
    message = "processor " + std::to_string(choice.cpu) + " is not available to this process";
    return -2;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    message = std::string("sched_setaffinity: ") + std::strerror(errno);
    return -2;
  }
  return cpu;
}

}  // namespace velmora::bench
