#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// A sub-command of velmora-cli. Each command lives in its own source file and registers itself
// with a static CommandRegistration, so the tool's main needs no list of them.
// Exit codes: 0 success, 1 failure, 2 bad arguments (usage printed on stderr).
using CommandFunction = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* usage;  // one or more usage lines, without the program name
  CommandFunction run;
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(const Command& command) { Commands().push_back(command); }
};

}  // namespace velmora::cli
