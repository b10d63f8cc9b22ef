#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "l10n/language.h"

namespace velmora {

// The language of the windows. Chinese texts are the source; English comes from the compiled
// translation of l10n/velmora_en.ts (window texts) and from the message patterns (texts the core
// composes).

// Makes the language current: installs the windows' translation (none for Chinese) and sets the
// language of the core's messages. False when the translation could not be loaded.
bool InstallUiLanguage(Language language);

// The language made current last; Chinese until then.
Language CurrentUiLanguage();

// The language for a configured [App] Language value ("" follows the system locale).
Language UiLanguageFor(std::string_view configured);

// A message composed by the core, in the current language.
QString CoreText(const std::string& text);

}  // namespace velmora
