#pragma once

#include <string>

namespace velmora {

// The login name of the operating-system user running the program (from the user database, else
// the USER variable); "unknown" when neither gives one.
std::string CurrentUserName();

// The name of this computer; empty when the system does not tell.
std::string HostName();

// The language the user chose for the system's own texts, as a locale name such as "zh_CN" or
// "en_US": Windows' display language (GetUserDefaultUILanguage). Empty where the system keeps it
// in the environment instead (LANG and LC_* on POSIX systems).
std::string SystemDisplayLanguage();

}  // namespace velmora
