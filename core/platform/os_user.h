#pragma once

#include <string>

namespace velmora {

// The login name of the operating-system user running the program (from the user database, else
// the USER variable); "unknown" when neither gives one.
std::string CurrentUserName();

}  // namespace velmora
