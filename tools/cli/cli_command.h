#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace velmora::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;

// A sub-command of velmora-cli. Each command lives in its own source file and registers itself
// with a static CommandRegistration, so the tool's main needs no list of them.
// Exit codes: 0 success, 1 failure, 2 bad arguments (usage printed on stderr).
class CliCommand {
 public:
  virtual ~CliCommand() = default;

  // One or more usage lines, without the program name.
  virtual std::string Usage() const = 0;

  // What --help prints after the usage line (may be empty).
  virtual std::string Help() const { return {}; }

  // Declares the command's options and positionals on its parser.
  virtual void Define(CLI::App& app) = 0;

  // Checks what a single option cannot (values, combinations) once the parse succeeded.
  // False with the reason: the usage is printed and the exit status is 2.
  virtual bool Check(std::string& reason) {
    (void)reason;
    return true;
  }

  // Does the work; its exit status.
  virtual int Run() = 0;
};

struct Command {
  const char* name;
  std::unique_ptr<CliCommand> (*make)();
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(const Command& command) { Commands().push_back(command); }
};

// Registers a command class by name: `const CommandRegistration r = RegisterCommand<PollCommand>("poll");`
template <typename T>
Command RegisterCommand(const char* name) {
  return Command{name, [] { return std::unique_ptr<CliCommand>(std::make_unique<T>()); }};
}

// Parses the arguments that follow the command's name and runs it. A parse error or a failed
// check prints "velmora-cli NAME: reason" and the usage on stderr and gives 2; --help prints
// the usage and the help text on stdout and gives 0.
int RunCommand(const char* name, CliCommand& command, const std::vector<std::string>& args);

}  // namespace velmora::cli
