#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Small writers for the JSON payloads the station publishes. They append to a string, so a
// payload is built in one buffer.

// Appends a JSON string literal of UTF-8 text: quotes, backslashes and control characters are
// escaped, bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as the same number; null for values JSON cannot hold.
void AppendJsonNumber(std::string& out, double value);

// Appends a JSON array of the first count values.
void AppendJsonNumbers(std::string& out, const double* values, int count);

}  // namespace velmora
