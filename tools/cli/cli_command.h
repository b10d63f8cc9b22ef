#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace velmora::cli {

// Conventions of velmora-cli's commands, which every command follows so that its --help, its
// errors and its exit status read like the others':
//
// Exit status: 0 success, 1 failure (the work could not be done: a file, a device, a server),
// 2 bad arguments (anything wrong on the command line, including values out of range; the
// usage goes to standard error), 3 done with reservations (check-config: the file loaded with
// repairs). A command that gives other codes or other meanings lists them in ExitStatuses().
//
// Texts: written in Chinese and shown through TranslateMessage(), with their English in
// l10n/message_patterns.cpp (the l10n tests name any Chinese text of tools/cli without one).
// --lang zh_CN|en chooses the language of everything; without it output is Chinese (scripts read
// the same texts whatever the locale), except --help, which people read: it follows the locale.
//
// --help prints one "usage:" line (alternative forms and long forms continue on indented
// lines), Help(), every option with its description (taken from the CLI11 option, so every
// option and positional is declared with one: add_option(name, target, TranslateMessage("…"))),
// and every exit status. The tests read every command's --help and hold it to this.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitPartial = 3;

struct ExitStatus {
  int code = 0;
  std::string meaning;
};

// A sub-command of velmora-cli. Each command lives in its own source file and registers itself
// with a static CommandRegistration, so the tool's main needs no list of them.
class CliCommand {
 public:
  virtual ~CliCommand() = default;

  // The usage without the program name: one line per form; a line starting with white space
  // continues the form above.
  virtual std::string Usage() const = 0;

  // What --help prints after the usage line and before the options: what the command does,
  // "\n" after every line (may be empty).
  virtual std::string Help() const { return {}; }

  // The command's exit statuses for --help; 2 (bad arguments) is added when missing.
  virtual std::vector<ExitStatus> ExitStatuses() const;

  // Declares the command's options and positionals on its parser, each with its description.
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

// The usage lines of a command with the program name: "usage: velmora-cli LINE" first, the
// other lines below it aligned with the program name.
std::string UsageText(const CliCommand& command);

// Parses the arguments that follow the command's name and runs it. A parse error or a failed
// check prints "velmora-cli NAME: reason" and the usage on stderr and gives 2; --help prints
// the usage, the help text, the options and the exit statuses on stdout and gives 0.
int RunCommand(const char* name, CliCommand& command, const std::vector<std::string>& args);

}  // namespace velmora::cli
