#pragma once

#include <cstdlib>

namespace velmora::fuzz {

// Ends the run as a crash, so the fuzzer keeps the input that broke a rule.
inline void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace velmora::fuzz
