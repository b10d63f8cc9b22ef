#include "cli_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace velmora::cli {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

namespace {

void PrintUsageLines(std::ostream& out, const std::string& usage) {
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    out << "usage: velmora-cli " << line << "\n";
  }
}

int BadArguments(const char* name, const CliCommand& command, const std::string& reason) {
  if (!reason.empty()) {
    std::cerr << "velmora-cli " << name << ": " << reason << "\n";
  }
  PrintUsageLines(std::cerr, command.Usage());
  return kExitBadArguments;
}

}  // namespace

int RunCommand(const char* name, CliCommand& command, const std::vector<std::string>& args) {
  CLI::App app;
  app.name(std::string("velmora-cli ") + name);
  command.Define(app);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    PrintUsageLines(std::cout, command.Usage());
    std::cout << command.Help() << std::flush;
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return BadArguments(name, command, error.what());
  }
  std::string reason;
  if (!command.Check(reason)) {
    return BadArguments(name, command, reason);
  }
  return command.Run();
}

}  // namespace velmora::cli
