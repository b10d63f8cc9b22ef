/*
 * Maps language codes and locale names to the two interface languages. Picks the language from a
 * configured code, falling back to the locale found in the environment or, where none is set
 * there, the system.
 */
#include "l10n/language.h"

#include <cstdlib>

#include "platform/os_user.h"

namespace velmora {

namespace {

// True when code is the language alone or the language followed by '_', '-', '.' or '@'. So
// "zh_CN.UTF-8" and "C.UTF-8" pass, while "zhx" and "Cat" do not.
bool StartsWithLanguage(std::string_view code, std::string_view language) {
  if (code.substr(0, language.size()) != language) return false;
  if (code.size() == language.size()) return true;
  const char next = code[language.size()];
  return next == '_' || next == '-' || next == '.' || next == '@';
}

}  // namespace

const char* LanguageCode(Language language) { return language == Language::English ? "en" : "zh_CN"; }

bool ParseLanguageCode(std::string_view code, Language& language) {
  if (StartsWithLanguage(code, "zh")) {
    language = Language::Chinese;
    return true;
  }
  if (StartsWithLanguage(code, "en")) {
    language = Language::English;
    return true;
  }
  return false;
}

Language LanguageOfLocale(std::string_view localeName) {
  if (localeName.empty() || localeName == "POSIX" || StartsWithLanguage(localeName, "C"))
    return Language::Chinese;
  Language language = Language::English;
  ParseLanguageCode(localeName, language);
  return language;
}

std::string SystemMessageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  // Windows sets none of them: its display language is the user's choice there.
  return SystemDisplayLanguage();
}

// Only the exact codes "zh_CN" and "en" override the locale; "zh" or "en_US" here leave the
// locale's choice in place.
Language ChooseLanguage(std::string_view configured, std::string_view localeName) {
  Language language = LanguageOfLocale(localeName);
  if (configured == "zh_CN") language = Language::Chinese;
  if (configured == "en") language = Language::English;
  return language;
}

}  // namespace velmora
