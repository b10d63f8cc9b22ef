// Numbers written for files, messages and peers: always "." as the decimal point, whatever the
// process locale says (the toolkit sets it from the environment at start-up, and printf follows it).
#pragma once

#include <string>

namespace velmora {

// `value` with exactly `decimals` decimals ("12.35"); "--" for a value that is not finite.
std::string FixedText(double value, int decimals);

// The shortest text that reads back as the same double ("12.5", "0.1", "1e+300"); "--" when not finite.
std::string ShortestText(double value);

// Appends FixedText / ShortestText to `out` without a temporary string.
void AppendFixed(std::string& out, double value, int decimals);
void AppendShortest(std::string& out, double value);

}  // namespace velmora
