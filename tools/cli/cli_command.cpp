/*
 * Runs one velmora-cli sub-command on a CLI11 parser and formats its usage and help. RunCommand
 * builds the parser, lets the command declare its options through Define, parses, calls Check and
 * then Run. Help requests print the full help on stdout and give 0. Parse errors and failed checks
 * print the reason and the usage on stderr and give 2; otherwise Run's status is returned.
 * Commands() is the list that CommandRegistration objects fill before main.
 */
#include "cli_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "l10n/message_patterns.h"

namespace velmora::cli {

std::vector<Command>& Commands() {
  // A function-local static, so static CommandRegistration objects in the command files can push
  // into it during static initialization in any order.
  static std::vector<Command> commands;
  return commands;
}

std::vector<ExitStatus> CliCommand::ExitStatuses() const {
  // The defaults for 0 and 1; PrintHelp adds 2 itself.
  return {{kExitOk, TranslateMessage("成功")}, {kExitFailed, TranslateMessage("失败（原因在标准错误上）")}};
}

namespace {

constexpr const char* kUsagePrefix = "usage: velmora-cli ";
constexpr std::size_t kMaxNameColumn = 30;

struct OptionLine {
  std::string name;
  std::string description;
};

// "--name VALUE" for an option that takes a value, "--name" for a flag, "NAME" for a positional.
std::string OptionName(const CLI::Option& option) {
  if (option.get_positional()) return option.get_name();
  // Gives every name joined by commas, e.g. "-h,--help"; the loop turns that into "-h, --help",
  // and the next search starts at comma + 2 to step over the inserted space.
  std::string name = option.get_name(false, true);
  for (std::size_t comma = name.find(','); comma != std::string::npos; comma = name.find(',', comma + 2)) {
    name.replace(comma, 1, ", ");
  }
  // Flags take no value and have type size 0; a value option shows its type name, e.g. "--from T".
  if (option.get_type_size() > 0) {
    std::string type = option.get_type_name();
    type = type.substr(0, type.find(':'));  // CLI11 appends the checks' descriptions
    if (!type.empty()) name += " " + type;
  }
  return name;
}

void AddOptions(const CLI::App& app, bool withHelp, std::vector<OptionLine>& lines) {
  for (const CLI::Option* option : app.get_options()) {
    if (!withHelp && option == app.get_help_ptr()) continue;
    lines.push_back({OptionName(*option), option->get_description()});
  }
}

// An option per line, its description in a column (further lines of it under the first).
void PrintOptionLines(std::ostream& out, const std::vector<OptionLine>& lines, const std::string& indent) {
  std::size_t column = 0;
  for (const OptionLine& line : lines) column = std::max(column, line.name.size());
  // Longest name, capped at 30, plus two spaces: for names "--json" and "--from T" the column is
  // 10, so "--json" gets four spaces. A 35-character name meets a column of 32, fails 37 <= 32,
  // and its description starts on the next line under the column.
  column = std::min(column, kMaxNameColumn) + 2;
  for (const OptionLine& line : lines) {
    std::vector<std::string> parts;
    std::istringstream description(line.description);
    // Each newline of the description starts a new line indented to the column.
    for (std::string part; std::getline(description, part);) parts.push_back(part);
    out << indent << line.name;
    std::size_t next = 0;
    if (!parts.empty() && line.name.size() + 2 <= column) {
      out << std::string(column - line.name.size(), ' ') << parts[0];
      next = 1;
    }
    out << "\n";
    for (; next < parts.size(); ++next) out << indent << std::string(column, ' ') << parts[next] << "\n";
  }
}

void PrintHelp(std::ostream& out, CliCommand& command, CLI::App& app) {
  out << UsageText(command) << command.Help();
  out << TranslateMessage("选项：") << "\n";
  std::vector<OptionLine> lines;
  AddOptions(app, true, lines);
  // --lang is not among the parser's options, so its line is added by hand.
  lines.push_back(
      {"--lang zh_CN|en", TranslateMessage("消息和列表的语言（默认 zh_CN；--help 默认随区域设置）")});
  PrintOptionLines(out, lines, "  ");
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    std::vector<OptionLine> subLines;
    // The help flag is left out of each sub-command's options.
    AddOptions(*sub, false, subLines);
    out << "  " << sub->get_name();
    if (!sub->get_description().empty()) out << "  " << sub->get_description();
    out << "\n";
    PrintOptionLines(out, subLines, "    ");
  }
  out << TranslateMessage("退出状态：") << "\n";
  std::vector<ExitStatus> statuses = command.ExitStatuses();
  // Code 2 is always listed; a command that lists it with an empty meaning also gets the default
  // text below.
  if (std::none_of(statuses.begin(), statuses.end(),
                   [](const ExitStatus& s) { return s.code == kExitBadArguments; })) {
    statuses.push_back({kExitBadArguments, ""});
  }
  std::sort(statuses.begin(), statuses.end(),
            [](const ExitStatus& a, const ExitStatus& b) { return a.code < b.code; });
  for (const ExitStatus& status : statuses) {
    const std::string meaning = status.code == kExitBadArguments && status.meaning.empty()
                                    ? TranslateMessage("参数错误（用法打印在标准错误上）")
                                    : status.meaning;
    out << "  " << status.code << "  " << meaning << "\n";
  }
  out << std::flush;
}

int BadArguments(const char* name, const CliCommand& command, const std::string& reason) {
  if (!reason.empty()) {
    std::cerr << "velmora-cli " << name << ": " << reason << "\n";
  }
  std::cerr << UsageText(command) << std::flush;
  return kExitBadArguments;
}

}  // namespace

std::string UsageText(const CliCommand& command) {
  std::istringstream lines(command.Usage());
  std::string text;
  // The length of "usage: " (7), so the forms below start "velmora-cli" in the same column as the
  // first line.
  const std::string indent(std::string(kUsagePrefix).size() - std::string("velmora-cli ").size(), ' ');
  bool first = true;
  // For example, audit's second line "  audit verify CONFIG.ini" begins with spaces, so it becomes
  // 21 spaces and "audit verify CONFIG.ini". A line "poll X" would become 7 spaces and
  // "velmora-cli poll X".
  for (std::string line; std::getline(lines, line); first = false) {
    if (first) {
      text += kUsagePrefix + line + "\n";
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // A continuation: aligned under the arguments of the line above.
      const std::size_t start = line.find_first_not_of(" \t");
      text += std::string(std::string(kUsagePrefix).size(), ' ') + "  " + line.substr(start) + "\n";
    } else {
      text += indent + "velmora-cli " + line + "\n";
    }
  }
  return text;
}

int RunCommand(const char* name, CliCommand& command, const std::vector<std::string>& args) {
  CLI::App app;
  // The sub-command's full name becomes the parser's name.
  app.name(std::string("velmora-cli ") + name);
  app.set_help_flag("-h,--help", TranslateMessage("显示本帮助并退出"));
  command.Define(app);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    PrintHelp(std::cout, command, app);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    return BadArguments(name, command, error.what());
  }
  std::string reason;
  // Check runs only after a successful parse, so it sees every option already stored.
  if (!command.Check(reason)) {
    return BadArguments(name, command, reason);
  }
  return command.Run();
}

}  // namespace velmora::cli
