/*
 * Keeps one handle on a lock file that other processes can still open, read, write and delete, and
 * takes an exclusive lock on it without waiting. The holder writes its text into the file and
 * others read it. Open must come first: otherwise TryLock reports EBADF and the text calls do
 * nothing. Release, also run by the destructor, unlocks if locked and then closes.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/wide_text.h"

namespace velmora {

namespace {

// Windows locks are mandatory for the bytes they cover, so the lock covers one byte far beyond
// the text: readers of the owner's name are never refused.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

HANDLE Handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

LockFile::~LockFile() { Release(); }

int LockFile::Open(const std::string& path) {
  Release();
  // OPEN_ALWAYS creates the file when it is missing. FILE_FLAG_OPEN_REPARSE_POINT opens a link
  // itself, not what it points to.
  const HANDLE h = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::ErrnoFromWin32(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

int LockFile::TryLock() {
  if (!IsOpen()) return EBADF;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    // A lock held elsewhere is reported as EWOULDBLOCK, as a non-blocking POSIX lock would be.
    // Other failures map to errno values.
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                      : win32::ErrnoFromWin32(error);
  }
  locked_ = true;
  return 0;
}

std::string LockFile::ReadText() const {
  if (!IsOpen()) return {};
  char buffer[256];
  OVERLAPPED at{};
  DWORD n = 0;
  // Reads at most 255 bytes from offset 0. An empty file or a failed read gives empty text.
  if (!ReadFile(Handle(handle_), buffer, sizeof buffer - 1, &n, &at) || n == 0) return {};
  return std::string(buffer, n);
}

void LockFile::WriteText(const std::string& text) {
  if (!IsOpen()) return;
  const HANDLE h = Handle(handle_);
  LARGE_INTEGER start{};
  // The file is emptied first, so a shorter text leaves no tail of the old one. A failed write is
  // not reported.
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return;
  OVERLAPPED at{};
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, &at);
}

void LockFile::Release() {
  if (!IsOpen()) return;
  const HANDLE h = Handle(handle_);
  if (locked_) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(h, 0, 1, 0, &at);
  }
  CloseHandle(h);
  handle_ = kNone;
  locked_ = false;
}

}  // namespace velmora
