/*
 * Looks up the real user's name with getpwuid_r, its buffer sized by sysconf or 16384 bytes when
 * that gives no limit, and reads the host name with gethostname; the display language is always
 * empty here.
 */
#include "platform/os_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora {

std::string CurrentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  if (user != nullptr && user[0] != '\0') return user;
  return "unknown";
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string SystemDisplayLanguage() { return {}; }

}  // namespace velmora
