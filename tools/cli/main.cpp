// velmora-cli: runs the core's operations without the window. The first argument names a
// sub-command; each sub-command lives in its own cmd_*.cpp and registers itself.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_command.h"

namespace velmora::cli {
namespace {

std::vector<Command> SortedCommands() {
  std::vector<Command> commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return std::string_view(a.name) < std::string_view(b.name); });
  return commands;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: velmora-cli COMMAND [ARGUMENTS]\n"
         "       velmora-cli --help\n"
         "Commands:\n";
  for (const Command& command : SortedCommands()) {
    std::istringstream lines(command.make()->Usage());
    for (std::string line; std::getline(lines, line);) {
      out << "  velmora-cli " << line << "\n";
    }
  }
  out << "Exit status: 0 success, 1 failure, 2 bad arguments.\n";
}

}  // namespace
}  // namespace velmora::cli

int main(int argc, char** argv) {
  using velmora::cli::Command;
  using velmora::cli::Commands;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    velmora::cli::PrintUsage(std::cout);
    return velmora::cli::kExitOk;
  }
  if (!args.empty()) {
    for (const Command& command : Commands()) {
      if (args[0] == command.name) {
        const std::unique_ptr<velmora::cli::CliCommand> instance = command.make();
        return velmora::cli::RunCommand(command.name, *instance,
                                        std::vector<std::string>(args.begin() + 1, args.end()));
      }
    }
    std::cerr << "velmora-cli: unknown command '" << args[0] << "'\n";
  }
  velmora::cli::PrintUsage(std::cerr);
  return velmora::cli::kExitBadArguments;
}
