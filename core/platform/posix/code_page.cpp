/*
 * Converts between GB18030 bytes and UTF-8 with iconv; each function opens its own IconvHandle,
 * which closes the descriptor when the call returns. Both directions feed the whole input through
 * a 4096-byte buffer and append what each iconv call produced. Decoding always yields text:
 * without a converter ASCII is kept and other bytes are marked, and with one each byte that cannot
 * be converted becomes one replacement mark. Encoding gives up at the first invalid input. The
 * POSIX text conventions are fixed: no CRLF line ends and UTF-8 as the system code page.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>

namespace velmora {

namespace {

constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";

// Closes the conversion descriptor exactly once.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) {
      iconv_close(handle_);
    }
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

std::string ChineseCodePageToUtf8(std::string_view bytes) {
  IconvHandle converter("UTF-8", "GB18030");
  std::string out;
  if (!converter.valid()) {
    // Without the converter the best that can be done is to keep ASCII and mark everything else.
    for (char b : bytes) {
      if (static_cast<unsigned char>(b) < 0x80) {
        out.push_back(b);
      } else {
        out += kReplacementUtf8;
      }
    }
    return out;
  }
  std::string input(bytes);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof(buffer);
    const std::size_t result = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result == static_cast<std::size_t>(-1)) {
      // E2BIG only means the buffer filled; what it held is already appended, so go round again
      // with an empty buffer.
      if (errno == E2BIG) {
        continue;
      }
      // EILSEQ or an incomplete sequence at the end: replace one byte and go on.
      out += kReplacementUtf8;
      ++in;
      --inLeft;
      // Calling iconv with null pointers returns the converter to its initial state before the
      // next byte.
      iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

bool Utf8ToChineseCodePage(std::string_view utf8, std::string& out) {
  out.clear();
  IconvHandle converter("GB18030", "UTF-8");
  if (!converter.valid()) return false;
  std::string input(utf8);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof(buffer);
    const std::size_t result = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    // On false, out keeps the part converted before the bad input.
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
  }
  return true;
}

bool SystemTextUsesCrlf() { return false; }

unsigned SystemAnsiCodePage() { return kUtf8CodePage; }

}  // namespace velmora
