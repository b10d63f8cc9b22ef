// velmora-cli: runs the core's operations without the window. The first argument names a
// sub-command; each sub-command lives in its own cmd_*.cpp and registers itself. The
// conventions every command follows (help, exit status, language) are in cli_command.h.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_command.h"
#include "l10n/language.h"
#include "l10n/message_patterns.h"
#include "language_option.h"
#include "platform/program_console.h"

#ifndef VELMORA_WITH_INGEST
#define VELMORA_WITH_INGEST 0
#endif

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora::cli {
namespace {

std::vector<Command> SortedCommands() {
  std::vector<Command> commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return std::string_view(a.name) < std::string_view(b.name); });
  return commands;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: velmora-cli COMMAND [ARGUMENTS] [--lang zh_CN|en]\n"
         "       velmora-cli COMMAND --help\n"
         "       velmora-cli --help | --version\n"
      << TranslateMessage("命令：") << "\n";
  for (const Command& command : SortedCommands()) {
    std::istringstream lines(command.make()->Usage());
    for (std::string line; std::getline(lines, line);) {
      const bool continued = !line.empty() && (line.front() == ' ' || line.front() == '\t');
      out << (continued ? "      " + line : "  velmora-cli " + line) << "\n";
    }
  }
  out << TranslateMessage("每个命令都接受 --lang zh_CN|en：消息和列表的语言（默认 zh_CN）。\n")
      << TranslateMessage(
             "退出状态：0 成功，1 失败，2 参数错误，3 完成但有保留（check-config：配置修复后载入）；\n"
             "各命令的 --help 列出它的退出状态。\n");
}

// The optional parts of the build and the commands each brings: a command left out of this build
// is named as such rather than as unknown.
struct BuildFeature {
  const char* name;  // Chinese, translated when shown
  bool built;
  std::vector<std::string> commands;
};

std::vector<BuildFeature> BuildFeatures() {
  return {
      {"报表", VELMORA_WITH_REPORTS != 0, {"report"}},
      {"通知", VELMORA_WITH_NOTIFY != 0, {"notify-test"}},
      {"PostgreSQL 导入", VELMORA_WITH_INGEST != 0, {"ingest", "backfill"}},
      {"Modbus 服务器", VELMORA_WITH_MODBUS_SERVER != 0, {"modbus-map"}},
  };
}

// One line per optional part: "  报表：有" or "  通知：此版本不含", in the language of the messages.
std::string FeatureLines() {
  std::string lines = TranslateMessage("本版本的功能：") + "\n";
  for (const BuildFeature& feature : BuildFeatures()) {
    const std::string chinese = std::string(feature.name) + (feature.built ? "：有" : "：此版本不含");
    lines += "  " + TranslateMessage(chinese) + "\n";
  }
  return lines;
}

const BuildFeature* FeatureLeftOut(const std::string& command) {
  static const std::vector<BuildFeature> features = BuildFeatures();
  for (const BuildFeature& feature : features) {
    if (feature.built) continue;
    for (const std::string& name : feature.commands) {
      if (name == command) return &feature;
    }
  }
  return nullptr;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

// --lang decides the language; without it --help follows the locale (people read it, scripts do
// not), everything else stays Chinese.
bool ChooseLanguage(std::vector<std::string>& args, std::string& reason) {
  const bool given = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--lang" || arg.rfind("--lang=", 0) == 0;
  });
  if (!TakeLanguageOption(args, reason)) return false;
  const bool help = std::any_of(args.begin(), args.end(), [](const std::string& arg) { return IsHelp(arg); });
  if (!given && help) SetMessageLanguage(LanguageOfLocale(SystemMessageLocale()));
  return true;
}

}  // namespace
}  // namespace velmora::cli

int main(int argc, char** argv) {
  using velmora::cli::Command;
  using velmora::cli::Commands;
  // UTF-8 from here on: the arguments are converted as they come in, the output as it goes out.
  velmora::UseUtf8StandardStreams();
  std::vector<std::string> args = velmora::ProgramArguments(argc, argv);
  if (std::string reason; !velmora::cli::ChooseLanguage(args, reason)) {
    std::cerr << "velmora-cli: " << reason << "\n";
    return velmora::cli::kExitBadArguments;
  }
  if (!args.empty() && velmora::cli::IsHelp(args[0])) {
    velmora::cli::PrintUsage(std::cout);
    return velmora::cli::kExitOk;
  }
  if (!args.empty() && (args[0] == "--version" || args[0] == "-V")) {
    std::cout << "velmora-cli " VELMORA_VERSION "\n" << velmora::cli::FeatureLines();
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
    if (const velmora::cli::BuildFeature* feature = velmora::cli::FeatureLeftOut(args[0])) {
      std::cerr << "velmora-cli: "
                << velmora::TranslateMessage("命令 '" + args[0] + "' 在此版本中不可用（不含" + feature->name + "）")
                << "\n";
      return velmora::cli::kExitBadArguments;
    }
    std::cerr << "velmora-cli: " << velmora::TranslateMessage("未知命令") << " '" << args[0] << "'\n";
  }
  velmora::cli::PrintUsage(std::cerr);
  return velmora::cli::kExitBadArguments;
}
