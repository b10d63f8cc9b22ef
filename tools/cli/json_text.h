#pragma once

#include <string>
#include <string_view>

namespace velmora::cli {

// A JSON string literal of UTF-8 text: quotes, backslashes and control characters are escaped,
// bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// The shortest text that reads back as the same number; null for values JSON cannot hold.
std::string JsonNumber(double value);

// A JSON array of the first count values.
std::string JsonNumbers(const double* values, int count);

}  // namespace velmora::cli
