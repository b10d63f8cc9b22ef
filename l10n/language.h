#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The languages of the interface. Chinese is the language the texts are written in; English is
// a translation of them.
enum class Language { Chinese, English };

// "zh_CN" or "en", as [App] Language and --lang write them.
const char* LanguageCode(Language language);

// Reads a language code: "zh_CN", "zh" and anything starting "zh_" or "zh-" are Chinese; "en",
// "en_*" and "en-*" English. False for anything else (the language is left alone).
bool ParseLanguageCode(std::string_view code, Language& language);

// The language of a locale name such as "en_US.UTF-8": Chinese for "zh*" and for the
// locale-neutral names ("", "C", "POSIX", "C.UTF-8"); English for every other language.
Language LanguageOfLocale(std::string_view localeName);

// The locale that names the language of messages: the first set of LC_ALL, LC_MESSAGES and LANG;
// where none is set, the system's display language (Windows sets none of them).
std::string SystemMessageLocale();

// The language to use: the configured one ("zh_CN" or "en") when there is one, else the locale's.
Language ChooseLanguage(std::string_view configured, std::string_view localeName);

}  // namespace velmora
