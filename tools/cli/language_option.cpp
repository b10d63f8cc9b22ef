/*
 * Takes every "--lang VALUE" and "--lang=VALUE" out of the argument list in place, so the last
 * valid one wins. A missing or unknown value returns false at once, without changing the message
 * language.
 */
#include "language_option.h"

#include "l10n/message_patterns.h"

namespace velmora::cli {

bool TakeLanguageOption(std::vector<std::string>& args, std::string& reason) {
  Language language = Language::Chinese;
  // i only advances past arguments that stay, because each erase moves the next argument into slot
  // i.
  for (std::size_t i = 0; i < args.size();) {
    std::string value;
    if (args[i] == "--lang") {
      if (i + 1 >= args.size()) {
        reason = "--lang needs a language: zh_CN or en";
        return false;
      }
      value = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else if (args[i].rfind("--lang=", 0) == 0) {
      value = args[i].substr(7);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
      continue;
    }
    if (!ParseLanguageCode(value, language)) {
      reason = "unknown language '" + value + "': zh_CN or en";
      return false;
    }
  }
  // With no option given, this still sets Chinese, so the default does not depend on earlier
  // state.
  SetMessageLanguage(language);
  return true;
}

}  // namespace velmora::cli
