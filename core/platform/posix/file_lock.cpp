/*
 * Holds an exclusive, non-blocking flock on a file that is created if missing, plus a short text
 * read and written at its start. Open must come before the other calls, which give EBADF or
 * nothing while no file is open; Open and the destructor both release any earlier file and its
 * lock first.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

LockFile::~LockFile() { Release(); }

int LockFile::Open(const std::string& path) {
  Release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  handle_ = fd;
  return 0;
}

int LockFile::TryLock() {
  if (!IsOpen()) return EBADF;
  if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) return errno;
  locked_ = true;
  return 0;
}

std::string LockFile::ReadText() const {
  if (!IsOpen()) return {};
  char buffer[256];
  // At most 255 bytes are read from the start, whatever the file's length.
  const ssize_t n = ::pread(static_cast<int>(handle_), buffer, sizeof buffer - 1, 0);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

void LockFile::WriteText(const std::string& text) {
  if (!IsOpen()) return;
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
}

void LockFile::Release() {
  if (!IsOpen()) return;
  const int fd = static_cast<int>(handle_);
  if (locked_) ::flock(fd, LOCK_UN);
  ::close(fd);
  handle_ = kNone;
  locked_ = false;
}

}  // namespace velmora
