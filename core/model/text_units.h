#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Texts are UTF-8 in memory, but every character limit of the system counts UTF-16
// code units (a character outside the Basic Multilingual Plane counts as two).

// Number of UTF-16 code units the UTF-8 text would occupy. Invalid bytes count as one unit each.
std::size_t Utf16Length(std::string_view text);

// The longest prefix of the text that fits into maxUnits UTF-16 code units. A character is
// never split: a character needing two units that would not fit is dropped whole.
std::string CutToUtf16Units(std::string_view text, std::size_t maxUnits);

// True for the white-space characters trimmed by the system: space, tab, CR, LF, VT, FF,
// and the Unicode white space U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool IsWhiteSpace(char32_t c);

// The text with white space removed at both ends.
std::string Trim(std::string_view text);

// Case-insensitive comparison of ASCII letters; other bytes compare exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Decodes one UTF-8 character at text[pos]; sets length to the bytes consumed (at least 1).
// An invalid sequence yields U+FFFD with length 1.
char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length);

}  // namespace velmora
