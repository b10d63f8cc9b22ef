#include "platform/program_console.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "platform/win32/wide_text.h"

namespace velmora {

namespace {

// Length of the UTF-8 sequence that the lead byte starts (1 for a stray byte, so that it is
// passed on and never held back for ever).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Bytes at the end of the text that start a UTF-8 sequence not complete yet.
std::size_t IncompleteTail(const std::string& text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = SequenceLength(byte);
    return need > back ? back : 0;
  }
  return 0;
}

// A stream buffer over a standard handle. Text collects until a flush or a line end; on a
// console it is written as UTF-16 with WriteConsoleW, elsewhere the UTF-8 bytes go out as they
// are. A character split across two writes is held back until it is complete.
class StandardHandleBuffer : public std::streambuf {
 public:
  StandardHandleBuffer(HANDLE handle, bool console) : handle_(handle), console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n' || pending_.size() >= 4096) Flush(false);
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    pending_.append(data, static_cast<std::size_t>(count));
    if (pending_.size() >= 4096 || pending_.find('\n') != std::string::npos) Flush(false);
    return count;
  }

  int sync() override { return Flush(true) ? 0 : -1; }

 private:
  bool Flush(bool all) {
    const std::size_t keep = all ? 0 : IncompleteTail(pending_);
    const std::string text = pending_.substr(0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
    if (text.empty()) return true;
    // What the C streams hold goes first, so that the order of the output stays as written.
    std::fflush(stdout);
    if (console_) {
      const std::wstring wide = win32::Widen(text);
      DWORD written = 0;
      return WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
    }
    std::size_t offset = 0;
    while (offset < text.size()) {
      DWORD written = 0;
      if (WriteFile(handle_, text.data() + offset, static_cast<DWORD>(text.size() - offset), &written, nullptr) == 0 ||
          written == 0) {
        return false;
      }
      offset += written;
    }
    return true;
  }

  HANDLE handle_;
  bool console_;
  std::string pending_;
};

// Points the stream at a buffer over the standard handle, when there is one.
void Redirect(std::ostream& stream, DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  const bool console = GetConsoleMode(handle, &mode) != 0;
  // Lives as long as the program: the streams may be written to until the very end.
  static StandardHandleBuffer* buffers[2] = {nullptr, nullptr};
  auto*& slot = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
  slot = new StandardHandleBuffer(handle, console);
  stream.flush();
  stream.rdbuf(slot);
}

UINT savedOutputCodePage = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(savedOutputCodePage); }

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void UseUtf8StandardStreams() {
  // The C streams (bulk output such as CSV) write bytes: a console takes them as UTF-8 while the
  // program runs, and gets its own code page back when the program ends.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 && GetConsoleOutputCP() != CP_UTF8) {
    savedOutputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreOutputCodePage);
  }
  Redirect(std::cout, STD_OUTPUT_HANDLE);
  Redirect(std::cerr, STD_ERROR_HANDLE);
  // Standard error is unbuffered by convention: every write goes out at once.
  std::cerr.setf(std::ios::unitbuf);
}

}  // namespace velmora
