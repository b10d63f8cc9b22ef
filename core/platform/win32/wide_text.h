#pragma once

#include <string>
#include <string_view>

namespace velmora::win32 {

// Paths and texts inside the core are UTF-8; the Win32 calls take UTF-16. These convert at that
// boundary. Invalid input becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A Win32 error code (GetLastError, WSAGetLastError) as the errno value that means the same, for
// the messages and decisions of the core that speak errno; EIO when none fits.
int ErrnoFromWin32(unsigned long error);

}  // namespace velmora::win32
