#pragma once

#include <string>

namespace velmora {

// True when standard input is a terminal (a person types), false for a pipe or a file.
bool StandardInputIsTerminal();

// Reads one line from standard input without the line end. At a terminal the typed characters
// are not shown (for passwords) and the prompt goes to standard error first. False at the end of
// the input before any character.
bool ReadSecretLine(const std::string& prompt, std::string& line);

}  // namespace velmora
