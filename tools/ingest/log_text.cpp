/*
 * Escapes outside text for a single log line, byte by byte. Well-formed UTF-8 sequences are copied
 * as they are. Backslashes, line breaks, tabs, other control bytes, DEL and every byte of a broken
 * sequence become escapes. Utf8Length decides which bytes above 0x7F start a valid sequence.
 */
#include "log_text.h"

#include <cstdint>

namespace velmora::ingest {

namespace {

// The length of the UTF-8 sequence at i (1 to 4), or 0 when the bytes there are not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so its lead byte is escaped.
  if (text.size() - i < length) return 0;
  // The lead byte keeps 7 minus length payload bits: for 0xE2 with length 3, 0x7F >> 3 is 0x0F, so
  // the code starts at 2.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogate halves are refused: E0 80 80 decodes to 0,
  // below the three-byte minimum 0x800, so it is escaped byte by byte.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string LogText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    // A byte above 0x7F that starts no valid sequence falls through to here, so 0xFF becomes \xff.
    ++i;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace velmora::ingest
