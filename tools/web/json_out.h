#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

// Pieces of JSON text, written straight into a string: a quoted string with everything JSON
// requires escaped (and bytes that are not UTF-8 replaced by U+FFFD, so the answer always
// parses), and numbers as the shortest text that reads back as the same value.
void AppendJsonString(std::string& out, std::string_view text);
// A number given as PostgreSQL printed it ("1.25", "NaN"): the same value again, or null for
// empty, unparsable or non-finite text.
void AppendJsonNumberText(std::string& out, std::string_view text);
void AppendJsonNumber(std::string& out, double value);
// {"error":"..."}: the body of every refusal.
std::string JsonError(std::string_view reason);

// Whether the bytes are UTF-8 without control characters: what a name in a request may be.
bool IsCleanText(std::string_view text);

}  // namespace velmora::web
