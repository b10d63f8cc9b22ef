#include "platform/code_page.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace velmora {

namespace {

constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";

bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// One double-byte character, or false when the code page has none for it.
bool DecodePair(const char* pair, std::wstring& out) {
  wchar_t c[2];
  const int n = MultiByteToWideChar(kChineseCodePage, MB_ERR_INVALID_CHARS, pair, 2, c, 2);
  if (n != 1) return false;
  out.push_back(c[0]);
  return true;
}

}  // namespace

std::string ChineseCodePageToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The whole text in one call when it is valid; byte by byte otherwise, so that every
  // undecodable byte becomes U+FFFD on its own as with iconv.
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(kChineseCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length > 0) {
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(kChineseCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
    return win32::Narrow(wide);
  }
  std::string out;
  std::wstring run;
  const auto flush = [&] {
    out += win32::Narrow(run);
    run.clear();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      run.push_back(static_cast<wchar_t>(b));
      continue;
    }
    if (IsLeadByte(b) && i + 1 < bytes.size() && IsTrailByte(static_cast<unsigned char>(bytes[i + 1])) &&
        DecodePair(bytes.data() + i, run)) {
      ++i;
      continue;
    }
    flush();
    out += kReplacementUtf8;
  }
  flush();
  return out;
}

bool Utf8ToChineseCodePage(std::string_view utf8, std::string& out) {
  out.clear();
  if (utf8.empty()) return true;
  const int size = static_cast<int>(utf8.size());
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wideLength);
  // No "best fit" look-alikes: a character without its own form makes the conversion fail.
  BOOL lossy = FALSE;
  const int length = WideCharToMultiByte(kChineseCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr,
                                         0, nullptr, &lossy);
  if (length <= 0 || lossy) return false;
  out.assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(kChineseCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, out.data(), length, nullptr,
                      &lossy);
  return lossy == FALSE;
}

bool SystemTextUsesCrlf() { return true; }

unsigned SystemAnsiCodePage() { return GetACP(); }

}  // namespace velmora
