#include "json_out.h"

#include <charconv>
#include <cmath>

#include "model/number_text.h"

namespace velmora::web {

namespace {

// The length of the UTF-8 sequence at the start of text, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A lead byte that promises more bytes than remain, such as a lone 0xE2 at the end of the text,
  // is invalid.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The lead range 0xC2..0xDF already keeps two-byte forms above U+007F; three- and four-byte
  // forms need the decoded value checked here, e.g. E0 80 80 decodes to 0 and is an overlong form.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    const std::size_t length = Utf8Length(text);
    // Only one byte is skipped, so the bytes after it are examined again and a valid sequence that
    // follows a stray byte survives.
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (length == 1 && (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')) {
      // Control characters must be escaped; <, > and & too, so that no answer can be read as markup.
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  AppendShortest(out, value);
}

void AppendJsonNumberText(std::string& out, std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars alone would accept a prefix, so the end pointer must reach the end of the text:
  // "1.5x" gives null.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    out += "null";
    return;
  }
  AppendJsonNumber(out, value);
}

std::string JsonError(std::string_view reason) {
  std::string out = "{\"error\":";
  AppendJsonString(out, reason);
  out += '}';
  return out;
}

bool IsCleanText(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8Length(text);
    if (length == 0) return false;
    if (length == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F)) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace velmora::web
