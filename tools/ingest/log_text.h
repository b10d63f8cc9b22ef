#pragma once

#include <string>
#include <string_view>

namespace velmora::ingest {

// Outside text (a topic, a filter, a server's error with its DETAIL and HINT lines) made fit for
// one log line: a backslash, line breaks, tabs and other control characters, and bytes that are
// not UTF-8 are written as escapes ("\\", "\n", "\t", "\x1b"), so a topic cannot forge a line of
// its own and every message stays on the line it began. Trailing line breaks are dropped.
std::string LogText(std::string_view text);

}  // namespace velmora::ingest
