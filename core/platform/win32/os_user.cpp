/*
 * Reports the current user name, the computer name and the user's interface language as UTF-8
 * strings, each from a Windows call with a fallback or an empty result when it fails.
 */
#include "platform/os_user.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32/wide_text.h"

namespace velmora {

std::string CurrentUserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (GetUserNameW(name, &size) && name[0] != L'\0') return win32::Narrow(name);
  const char* user = std::getenv("USERNAME");
  if (user != nullptr && user[0] != '\0') return user;
  return "unknown";
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success size holds the length without the terminating null, so the view covers exactly the
  // name.
  if (GetComputerNameW(name, &size) && size > 0) return win32::Narrow(std::wstring_view(name, size));
  return {};
}

std::string SystemDisplayLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) {
    return {};
  }
  // "zh-CN" in the form of POSIX locale names.
  std::string locale = win32::Narrow(name);
  for (char& c : locale) {
    if (c == '-') c = '_';
  }
  return locale;
}

}  // namespace velmora
