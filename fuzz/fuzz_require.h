#pragma once

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

// Ends the run as a crash, so the fuzzer keeps the input that broke a rule.
inline void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The same, naming the broken rule so that the crash report says which one failed.
inline void Require(bool condition, const char* rule) {
  if (!condition) {
    std::fprintf(stderr, "broken rule: %s\n", rule);
    std::abort();
  }
}

}  // namespace velmora::fuzz
