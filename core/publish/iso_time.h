#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Times on the wire are ISO 8601 in UTC with milliseconds: "2025-03-14T08:30:05.120Z".

// The text of milliseconds since 1970-01-01 UTC. Years outside 0000-9999 are clamped into it.
std::string FormatUtcIsoMs(std::int64_t ms);

// Parses "YYYY-MM-DDTHH:MM:SS[.fff]Z" (also with a space for T, one to three fraction digits,
// or "+00:00" for Z). Other offsets and malformed texts are refused.
bool ParseUtcIsoMs(std::string_view text, std::int64_t& ms);

}  // namespace velmora
