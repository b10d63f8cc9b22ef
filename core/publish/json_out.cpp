#include "publish/json_out.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "model/text_units.h"

namespace velmora {

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    // Plain ASCII needs no decoding: the common case of ids and topics.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    std::size_t length = 1;
    // pos advances by length below, so each multibyte sequence is copied or replaced as a whole.
    const char32_t c = DecodeUtf8(text, pos, length);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
  // NaN and infinities have no JSON form.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back exactly, e.g. 0.1 as "0.1";
  // 64 characters hold any double.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

void AppendJsonNumbers(std::string& out, const double* values, int count) {
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    AppendJsonNumber(out, values[i]);
  }
  out += ']';
}

}  // namespace velmora
