#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cli {

// A time argument in UTC milliseconds: ISO 8601 ("2026-12-15T08:00", "2026-12-15T08:00:30",
// "2026-12-15", with "Z" or "+08:00" / "+0800" for an offset, else local time; a blank may stand
// for the "T") or relative to nowMs ("-2h", "-7d", "-30m", "-45s", "now").
std::optional<std::int64_t> ParseTimeArgument(std::string_view text, std::int64_t nowMs);

// A length of time: "1m", "15m", "1h", "1d", "90s"; in milliseconds.
std::optional<std::int64_t> ParseDuration(std::string_view text);

// ISO 8601 in local time with milliseconds and the offset: "2026-12-15T08:00:00.000+08:00".
std::string FormatIsoTime(std::int64_t timeMs);
// The same appended to out; the local-time conversion is done once per minute, as exports write
// many times of one minute in a row.
void AppendIsoTime(std::string& out, std::int64_t timeMs);

}  // namespace velmora::cli
