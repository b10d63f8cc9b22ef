#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Text of the Chinese Windows code page (GB18030 through iconv on Linux; code page 936, GBK, on
// Windows, which the 2-byte part of GB18030 extends) as UTF-8. Bytes that do not decode become
// U+FFFD each; ASCII stays as it is.
std::string ChineseCodePageToUtf8(std::string_view bytes);

// UTF-8 text in the same code page (GB18030 on Linux, code page 936 on Windows). False when a
// character has no form there or the text is not valid UTF-8; out is then unspecified.
bool Utf8ToChineseCodePage(std::string_view utf8, std::string& out);

// The code page of 8-bit text on this system: GetACP() on Windows (936 on Chinese systems);
// 65001 (UTF-8) elsewhere.
inline constexpr unsigned kUtf8CodePage = 65001;
inline constexpr unsigned kChineseCodePage = 936;
unsigned SystemAnsiCodePage();

// True where text files end their lines with CR LF (Windows).
bool SystemTextUsesCrlf();

}  // namespace velmora
