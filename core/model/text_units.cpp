/*
 * Decodes UTF-8 one character at a time and builds on it to count UTF-16 units, cut text to a unit
 * budget, trim Unicode white space and compare ignoring ASCII case. Each walker advances by the
 * length DecodeUtf8 reports, which is 1 for any malformed byte, so bad input neither stalls a loop
 * nor splits a valid sequence.
 */
#include "model/text_units.h"

namespace velmora {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Matches bytes of the form 10xxxxxx.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Characters beyond the Basic Multilingual Plane take a surrogate pair. U+FFFD from a malformed
// byte counts as one unit.
std::size_t UnitsOf(char32_t c) { return c >= 0x10000 ? 2 : 1; }

}  // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) {
  // Set first so that every failure path reports one byte consumed.
  length = 1;
  if (pos >= text.size()) {
    return kReplacement;
  }
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    return lead;
  }
  std::size_t count = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    count = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    // A stray continuation byte or a lead byte of 0xF8 or above cannot start a sequence.
    return kReplacement;
  }
  // A sequence cut off by the end of the text is rejected as a whole, not partly decoded.
  if (pos + count > text.size()) {
    return kReplacement;
  }
  for (std::size_t i = 1; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) {
      return kReplacement;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  // Overlong forms, surrogate code points and values beyond U+10FFFF are not characters.
  if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    // Example: C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so U+FFFD is
    // returned with length 1.
    return kReplacement;
  }
  length = count;
  return value;
}

std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    units += UnitsOf(DecodeUtf8(text, pos, length));
    pos += length;
  }
  return units;
}

std::string CutToUtf16Units(std::string_view text, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const std::size_t needed = UnitsOf(DecodeUtf8(text, pos, length));
    // Stops before a character that would pass the budget, so no sequence or pair is split. With
    // 11 of 12 units used, a four-byte character needing 2 units ends the text.
    if (units + needed > maxUnits) {
      break;
    }
    units += needed;
    pos += length;
  }
  return std::string(text.substr(0, pos));
}

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers U+2000 to U+200A, the run of fixed-width spaces.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string Trim(std::string_view text) {
  // begin starts at size to mean "none seen yet"; end marks the byte after the last non-space
  // character. Empty or all-white text gives "". Malformed bytes decode to U+FFFD, which is not
  // white space, so they are kept.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const char32_t c = DecodeUtf8(text, pos, length);
    if (!IsWhiteSpace(c)) {
      if (begin == text.size()) {
        begin = pos;
      }
      end = pos + length;
    }
    pos += length;
  }
  if (begin >= end) {
    return {};
  }
  return std::string(text.substr(begin, end - begin));
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Only ASCII letters are folded; bytes above 0x7F must match exactly.
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora
