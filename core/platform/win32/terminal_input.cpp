/*
 * Console input helpers for Windows: one reports whether standard input is a console, and the
 * other reads one line with echo turned off and then puts the console mode back.
 */
#include "platform/terminal_input.h"

#include <windows.h>

#include <iostream>

namespace velmora {

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ReadSecretLine(const std::string& prompt, std::string& line) {
  line.clear();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = GetConsoleMode(input, &saved) != 0;
  if (console) {
    std::cerr << prompt << std::flush;
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  const bool got = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
  if (console) {
    SetConsoleMode(input, saved);
    // Echo was off, so the Enter key put no newline on screen; one is written here to end the
    // prompt line.
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace velmora
