#pragma once

#include <span>
#include <string>
#include <string_view>

#include "l10n/language.h"

namespace velmora {

// The English of the messages that the core composes (and of the few texts velmora-cli writes
// itself). The core writes its messages in Chinese (UTF-8) and knows nothing of languages; the
// windows and the command-line tool translate them here on the way to the operator.
//
// A pattern is the Chinese message with "%1".."%9" where the core puts a value, and its English
// with the same placeholders (in any order). A value is itself translated when it is a message
// (for example the reason inside a question). Two placeholders never meet without text between
// them.
struct MessagePattern {
  std::string_view chinese;
  std::string_view english;
};

std::span<const MessagePattern> MessagePatterns();

// The message in the language: Chinese gives it back unchanged; English gives the English of the
// most specific pattern that matches the whole text (the one with the most fixed text), or the
// text unchanged when none does.
std::string TranslateMessage(std::string_view text, Language language);

// The language of TranslateMessage(text) for this process; Chinese until set.
void SetMessageLanguage(Language language);
Language MessageLanguage();
std::string TranslateMessage(std::string_view text);

}  // namespace velmora
