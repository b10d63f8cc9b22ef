/*
 * Reads one line from standard input. When standard input is a terminal, echo is turned off for
 * the read and the saved settings are restored afterwards.
 */
#include "platform/terminal_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace velmora {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadSecretLine(const std::string& prompt, std::string& line) {
  line.clear();
  const bool terminal = StandardInputIsTerminal();
  termios saved{};
  bool echoOff = false;
  if (terminal) {
    // The prompt goes to standard error, which keeps it out of redirected standard output.
    std::cerr << prompt << std::flush;
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      // ECHONL still echoes the newline, so the cursor moves on after the hidden input.
      quiet.c_lflag |= ECHONL;
      echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  // A last line with no newline sets eof, so text that was read still counts as success.
  const bool got = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
  if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace velmora
