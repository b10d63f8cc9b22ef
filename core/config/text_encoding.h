#pragma once

#include <string>
#include <string_view>

namespace velmora {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// True when every line that is not a comment (";" or "#" as its first character after blanks) is
// well-formed UTF-8.
bool DataLinesAreValidUtf8(std::string_view bytes);

// The bytes with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view bytes);

// UTF-16 little-endian code units (two bytes each, an odd last byte ignored) as UTF-8. An unpaired
// surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

// GB18030 bytes as UTF-8. A byte that starts no valid sequence becomes U+FFFD.
std::string Gb18030ToUtf8(std::string_view bytes);

// The text of a configuration file as UTF-8: UTF-16 LE when it starts with FF FE (the mark itself
// is dropped); otherwise 8-bit text, taken as UTF-8 when its lines other than comments are valid
// UTF-8 (stray bytes in comments become U+FFFD) and as GB18030 (files written on Chinese Windows
// systems) when they are not.
std::string DecodeConfigText(std::string_view bytes);

}  // namespace velmora
