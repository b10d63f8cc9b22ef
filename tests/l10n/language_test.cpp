/*
 * Tests how a locale name or a configured code becomes one of the two message languages. An empty,
 * C or POSIX locale falls back to Chinese, and any other non-Chinese language gives English. A
 * configured language beats the locale. A rejected code leaves the output value as it was. The
 * last test rewrites LC_ALL, LC_MESSAGES and LANG for the whole process and puts back what it
 * found.
 */
#include "l10n/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmora {
namespace {

TEST(LanguageTest, LocaleNamesGiveTheirLanguage) {
  struct Case {
    const char* locale;
    Language language;
  };
  // "zhx_YY" shows that a leading "zh" is not enough for Chinese: the letters after the two-letter
  // code count too.
  const Case cases[] = {
      {"en_US.UTF-8", Language::English},
      {"en_GB", Language::English},
      {"en", Language::English},
      {"zh_CN.UTF-8", Language::Chinese},
      {"zh_TW.UTF-8", Language::Chinese},
      {"zh", Language::Chinese},
      // No language at all: the source language.
      {"", Language::Chinese},
      {"C", Language::Chinese},
      {"C.UTF-8", Language::Chinese},
      {"POSIX", Language::Chinese},
      // Any other language reads English better than Chinese.
      {"de_DE.UTF-8", Language::English},
      {"fr_FR", Language::English},
      // Not a language prefix.
      {"eng", Language::English},
      {"zhx_YY", Language::English},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageOfLocale(c.locale), c.language) << c.locale;
}

TEST(LanguageTest, ConfiguredLanguageWinsOverTheLocale) {
  // An empty configured language defers to the locale. A non-empty one decides whatever the locale
  // says. When both are empty the result is Chinese, the same as for an empty locale.
  EXPECT_EQ(ChooseLanguage("", "en_US.UTF-8"), Language::English);
  EXPECT_EQ(ChooseLanguage("zh_CN", "en_US.UTF-8"), Language::Chinese);
  EXPECT_EQ(ChooseLanguage("en", "zh_CN.UTF-8"), Language::English);
  EXPECT_EQ(ChooseLanguage("", "zh_CN.UTF-8"), Language::Chinese);
  EXPECT_EQ(ChooseLanguage("", ""), Language::Chinese);
}

TEST(LanguageTest, CodesReadAndWrite) {
  Language language = Language::English;
  EXPECT_TRUE(ParseLanguageCode("zh_CN", language));
  EXPECT_EQ(language, Language::Chinese);
  EXPECT_TRUE(ParseLanguageCode("en", language));
  EXPECT_EQ(language, Language::English);
  EXPECT_TRUE(ParseLanguageCode("zh", language));
  EXPECT_EQ(language, Language::Chinese);
  EXPECT_TRUE(ParseLanguageCode("en_US.UTF-8", language));
  EXPECT_EQ(language, Language::English);
  // Each rejected code starts from English, so the check after the parse shows that a failed parse
  // never writes to the output.
  for (const char* bad : {"", "fr", "english", "e", "zhong"}) {
    language = Language::English;
    EXPECT_FALSE(ParseLanguageCode(bad, language)) << bad;
    EXPECT_EQ(language, Language::English);
  }
  // The written Chinese code is "zh_CN", which ParseLanguageCode accepts above, so a written code
  // reads back as the same language.
  EXPECT_STREQ(LanguageCode(Language::Chinese), "zh_CN");
  EXPECT_STREQ(LanguageCode(Language::English), "en");
}

// LC_ALL before LC_MESSAGES before LANG, as the C library reads them.
TEST(LanguageTest, SystemLocaleFollowsThePrecedenceOfTheVariables) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  // The set flag tells an unset variable from one set to an empty string, because an empty LC_ALL
  // is read differently from an absent one, as the test itself shows.
  std::vector<Saved> saved;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? value : "", value != nullptr});
  }
  setenv("LANG", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(SystemMessageLocale(), "en_US.UTF-8");
  setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
  EXPECT_EQ(SystemMessageLocale(), "zh_CN.UTF-8");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(SystemMessageLocale(), "de_DE.UTF-8");
  // An empty LC_ALL does not count, so LC_MESSAGES decides again.
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(SystemMessageLocale(), "zh_CN.UTF-8");
  // Restores each variable to its value before the test, or unsets it if it was not set.
  for (const Saved& s : saved) {
    if (s.set) {
      setenv(s.name, s.value.c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

}  // namespace
}  // namespace velmora
