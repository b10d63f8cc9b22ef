/*
 * Converts between the core's UTF-8 text and the UTF-16 text the Win32 API takes, and maps Win32
 * and Winsock error codes to errno values. Each conversion first asks the API for the output
 * length, then converts into a string of exactly that size. An empty input or a failed length
 * query yields an empty string.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>
#include <winsock2.h>

#include <cerrno>

namespace velmora::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The length is passed explicitly, so the input needs no terminator and the result holds none.
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

// Several Win32 codes collapse into one errno. For example, ERROR_SHARING_VIOLATION and
// ERROR_LOCK_VIOLATION both become EACCES. Any code not listed, including Winsock codes other than
// those below, yields EIO.
int ErrnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case WSAEINTR:
      return EINTR;
    // Both a would-block and a timeout are reported as EAGAIN.
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
      return EAGAIN;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENETRESET:
      return ENETRESET;
    case WSAENOTCONN:
      return ENOTCONN;
    // Sending after a socket shutdown is reported as EPIPE, the errno POSIX sockets give for
    // writing to a closed connection.
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENETUNREACH:
      return ENETUNREACH;
    default:
      return EIO;
  }
}

}  // namespace velmora::win32
