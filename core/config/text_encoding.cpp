/*
 * Converts configuration file bytes to UTF-8 text and back, keeping the encoding and line ends the
 * file was read with. DecodeConfigText picks a decoder from a leading mark, then from the UTF-8
 * validity of the whole text or of its data lines, and falls back to the Chinese code page.
 * DetectConfigTextFormat makes the same choice to fill a ConfigTextFormat, which EncodeConfigText
 * later uses to write the text back. Utf8SequenceLength is the validity test under the validator,
 * the replacer and the UTF-16 encoder, so they agree on what is well-formed.
 */
#include "config/text_encoding.h"

#include <cerrno>
#include <cstdint>

#include "platform/code_page.h"

namespace velmora {

namespace {

// Written for each byte or code unit that cannot be decoded; AppendUtf8 turns it into EF BF BD.
constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by the value's range; U+00E9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
// Callers here pass no surrogates: Utf16LeToUtf8 replaces them first.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at the start of the bytes; 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) {
    return 0;
  }
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF only values above
  // U+10FFFF, so they fail at once in the else.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes is invalid, so a truncated last character is
  // replaced, not read past the end.
  if (bytes.size() < length) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms that passed the lead check, such as E0 80 80 (zero in three
  // bytes); D800 to DFFF are surrogates. Example: C3 A9 builds 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9, at least 0x80, so the length is 2.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// A comment line starts, after blanks, with ";" or "#". The reader never uses its text.
bool IsCommentLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && (line[first] == ';' || line[first] == '#');
}

// Calls visit(line, isComment) for every line; CR and LF end lines. No UTF-8 sequence holds a
// CR or LF byte, so splitting the raw bytes never cuts a character.
template <typename Visit>
void ForEachLine(std::string_view bytes, Visit visit) {
  std::size_t pos = 0;
  // The <= also visits an empty line after a final line end, and a CR LF pair yields an empty line
  // between them; empty lines are valid and not comments, so neither changes a result.
  while (pos <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = bytes.size();
    }
    const std::string_view line = bytes.substr(pos, end - pos);
    visit(line, IsCommentLine(line));
    pos = end + 1;
  }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

bool DataLinesAreValidUtf8(std::string_view bytes) {
  bool valid = true;
  // Comment lines are skipped, so invalid bytes confined to comments still let the file count as
  // UTF-8.
  ForEachLine(bytes, [&](std::string_view line, bool comment) {
    if (!comment && !IsValidUtf8(line)) {
      valid = false;
    }
  });
  return valid;
}

std::string ReplaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = Utf8SequenceLength(bytes.substr(i));
    // Each bad byte is replaced alone and the scan resumes at the next one, so C3 41 becomes
    // U+FFFD followed by "A".
    if (length == 0) {
      AppendUtf8(out, kReplacement);
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unitAt = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unitAt(k);
    // A high surrogate joins only a low one right after it: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = U+1F600. A lone or reversed surrogate falls to the next test and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t low = unitAt(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string Gb18030ToUtf8(std::string_view bytes) { return ChineseCodePageToUtf8(bytes); }

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";

bool IsAscii(std::string_view bytes) {
  for (const char b : bytes) {
    if (static_cast<unsigned char>(b) >= 0x80) return false;
  }
  return true;
}

// UTF-8 text as UTF-16 LE code units (the text is valid UTF-8 here: it came from the decoder).
std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto unit = [&out](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = Utf8SequenceLength(text.substr(i));
    char32_t c = 0xFFFD;
    if (length == 0) {
      length = 1;
    } else if (length == 1) {
      c = lead;
    } else {
      // The mask keeps the lead byte's value bits: 0xFF >> 3 = 0x1F for two bytes, 0x0F for three,
      // 0x07 for four, the masks Utf8SequenceLength uses.
      c = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // U+1F600 splits into D800 + (0xF600 >> 10) = D83D and DC00 + (0xF600 & 0x3FF) = DE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string DecodeConfigText(std::string_view bytes) {
  // The UTF-16 mark is tested first. Either mark is left out of the result, and after the UTF-8
  // mark the rest is repaired rather than guessed again.
  if (bytes.substr(0, 2) == kUtf16LeMark) {
    return Utf16LeToUtf8(bytes.substr(2));
  }
  if (bytes.substr(0, 3) == kUtf8Mark) {
    return ReplaceInvalidUtf8(bytes.substr(3));
  }
  if (IsValidUtf8(bytes)) {
    return std::string(bytes);
  }
  // Only the lines the reader uses decide: a stray byte in a comment, for example one typed in
  // another editor, must not turn the UTF-8 names of the devices into GB18030 look-alikes. The
  // invalid bytes of such comments become U+FFFD, so the text stays valid UTF-8.
  if (DataLinesAreValidUtf8(bytes)) {
    return ReplaceInvalidUtf8(bytes);
  }
  return Gb18030ToUtf8(bytes);
}

ConfigTextFormat SystemConfigTextFormat() {
  ConfigTextFormat format{ConfigEncoding::Utf16Le, SystemTextUsesCrlf()};
  const unsigned codePage = SystemAnsiCodePage();
  // Only the Chinese and UTF-8 code pages replace the UTF-16 LE default; every other code page
  // keeps it.
  if (codePage == kChineseCodePage) format.encoding = ConfigEncoding::Chinese;
  if (codePage == kUtf8CodePage) format.encoding = ConfigEncoding::Utf8;
  return format;
}

ConfigTextFormat DetectConfigTextFormat(std::string_view bytes) {
  ConfigTextFormat format = SystemConfigTextFormat();
  const bool wide = bytes.substr(0, 2) == kUtf16LeMark;
  if (wide) {
    format.encoding = ConfigEncoding::Utf16Le;
  } else if (bytes.substr(0, 3) == kUtf8Mark) {
    format.encoding = ConfigEncoding::Utf8Bom;
  } else if (!IsAscii(bytes)) {
    format.encoding = IsValidUtf8(bytes) || DataLinesAreValidUtf8(bytes) ? ConfigEncoding::Utf8 : ConfigEncoding::Chinese;
  }
  // The first line end decides; in UTF-16 LE it is the code unit 0A 00, after 0D 00 for CR LF.
  const std::size_t step = wide ? 2 : 1;
  // After the UTF-16 mark the loop steps over whole code units, and the zero high byte keeps an 0A
  // inside another unit from counting as a line end. With no LF at all the system's crlf stays.
  for (std::size_t i = wide ? 2 : 0; i + step <= bytes.size(); i += step) {
    if (bytes[i] == '\n' && (!wide || bytes[i + 1] == 0)) {
      format.crlf = i >= step && bytes[i - step] == '\r';
      break;
    }
  }
  return format;
}

std::string EncodeConfigText(std::string_view text, ConfigTextFormat format) {
  std::string lines;
  if (format.crlf) {
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
      if (c == '\n') lines.push_back('\r');
      lines.push_back(c);
    }
  } else {
    lines.assign(text);
  }
  switch (format.encoding) {
    case ConfigEncoding::Utf8:
      return lines;
    case ConfigEncoding::Utf8Bom:
      return std::string(kUtf8Mark) + lines;
    case ConfigEncoding::Chinese:
      // A failed conversion breaks out and reaches the UTF-16 LE return below, the same path the
      // Utf16Le case takes.
      if (std::string bytes; Utf8ToChineseCodePage(lines, bytes)) return bytes;
      break;
    case ConfigEncoding::Utf16Le:
      break;
  }
  return std::string(kUtf16LeMark) + Utf8ToUtf16Le(lines);
}

}  // namespace velmora
