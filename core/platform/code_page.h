#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Text of the Chinese Windows code page (GB18030 through iconv on Linux; code page 936, GBK, on
// Windows, which the 2-byte part of GB18030 extends) as UTF-8. Bytes that do not decode become
// U+FFFD each; ASCII stays as it is.
std::string ChineseCodePageToUtf8(std::string_view bytes);

}  // namespace velmora
