#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// The option every command takes: "--lang zh_CN|en" (or "--lang=en"), anywhere on the command
// line. Chinese, the language the messages are written in, is the default, so that scripts read
// the same texts whatever the locale.
inline constexpr const char* kLanguageUsage =
    "--lang zh_CN|en  language of messages and listings (default zh_CN)";

// Removes the option from the arguments and makes its language the one of the process's
// messages. False with a reason for a missing or unknown language.
bool TakeLanguageOption(std::vector<std::string>& args, std::string& reason);

}  // namespace velmora::cli
