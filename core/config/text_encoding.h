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

// The text of a configuration file as UTF-8: UTF-16 LE when it starts with FF FE, UTF-8 when it
// starts with EF BB BF (what Notepad writes when told "UTF-8"; either mark itself is dropped);
// otherwise 8-bit text, taken as UTF-8 when its lines other than comments are valid
// UTF-8 (stray bytes in comments become U+FFFD) and as GB18030 (files written on Chinese Windows
// systems) when they are not.
std::string DecodeConfigText(std::string_view bytes);

// How a configuration file's text is stored, so that a save writes it back the way it was read
// (other tools reading the same file keep working).
enum class ConfigEncoding {
  Utf8,      // 8-bit UTF-8 without a mark
  Utf8Bom,   // UTF-8 after EF BB BF
  Utf16Le,   // UTF-16 LE after FF FE
  Chinese,   // the Chinese code page (GB18030 / 936)
};

struct ConfigTextFormat {
  ConfigEncoding encoding = ConfigEncoding::Utf8;
  bool crlf = false;  // lines end with CR LF rather than LF
};

// How a new configuration file is written on this system: in the system's code page with CR LF
// on Windows (the Chinese code page on Chinese systems, UTF-8 where the system uses UTF-8, and
// UTF-16 LE on other systems, whose code page this reader would not take back); UTF-8 with LF
// elsewhere.
ConfigTextFormat SystemConfigTextFormat();

// The format of an existing file's bytes, read the way DecodeConfigText reads them. Text that is
// plain ASCII fits every 8-bit encoding and takes the system's; a file without a line end keeps
// the system's line ends.
ConfigTextFormat DetectConfigTextFormat(std::string_view bytes);

// UTF-8 text with "\n" line ends as file bytes in the format. Text the Chinese code page cannot
// hold (a name in a script it lacks) is written as UTF-16 LE instead, so that nothing is lost.
std::string EncodeConfigText(std::string_view text, ConfigTextFormat format);

}  // namespace velmora
