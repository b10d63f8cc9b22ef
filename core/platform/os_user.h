#pragma once

#include <string>

namespace velmora {

// The login name of the operating-system user running the program (from the user database, else
// the USER variable); "unknown" when neither gives one.
std::string CurrentUserName();

// The name of this computer; empty when the system does not tell.
std::string HostName();

}  // namespace velmora
