/*
 * Thin POSIX layers under the configuration store: stat queries, a read-only file handle, and
 * creating, copying, renaming and removing files with EINTR retried, plus the process id, the
 * local time and the executable's directory. The writers go write, fchmod, fsync, close, keep the
 * first error, and unlink on failure. A caller pairs RenamePath with SyncParentDirectory so that
 * the rename itself reaches the disk.
 */
#include "config/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace velmora {

namespace {

// Loops because write may store fewer bytes than asked. It returns 0, also at once for empty
// bytes, or the errno of the first failure other than EINTR.
int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int CloseChecked(int fd) {
  // After close() failed with EINTR the descriptor is gone on Linux; do not retry.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// For example, "a/b.ini" gives "a", "b.ini" gives "." and "/b.ini" gives "/".
std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

}  // namespace

int QueryPath(const std::string& path, PathInfo& info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno;
  }
  info.isDirectory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  return 0;
}

bool IsMissingPathError(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsWritableFile(const std::string& path, const PathInfo& info) {
  return (info.mode & S_IWUSR) != 0 && ::access(path.c_str(), W_OK) == 0;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

int ReadOnlyFile::Open(const std::string& path) {
  // Closing first means that reopening the same object does not leak the earlier descriptor.
  Close();
  // O_NONBLOCK keeps the open of a FIFO from hanging while it waits for a writer, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  return fd_ < 0 ? errno : 0;
}

int ReadOnlyFile::Size(std::uint64_t& size) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return errno;
  }
  if (!S_ISREG(st.st_mode)) {
    // A device or a pipe has no size that could be trusted.
    return EINVAL;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int ReadOnlyFile::ReadPrefix(std::size_t maxBytes, std::string& bytes) const {
  bytes.assign(maxBytes, '\0');
  std::size_t done = 0;
  while (done < maxBytes) {
    // pread reads at explicit offsets, so the prefix comes from the file's start whatever the
    // descriptor's position.
    const ssize_t n = ::pread(fd_, bytes.data() + done, maxBytes - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      bytes.clear();
      return error;
    }
    // Zero means end of file, so maxBytes 4096 on a 100-byte file leaves 100 bytes.
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return 0;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // O_EXCL with O_NOFOLLOW fails if anything, even a dangling symbolic link, already sits at the
  // path.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    return errno;
  }
  int error = WriteAll(fd, bytes);
  // fchmod runs after the write because the mode given to open is reduced by the umask.
  if (error == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  // Closes even after an error; the earlier error wins over the close result.
  const int closeError = CloseChecked(fd);
  if (error == 0) {
    error = closeError;
  }
  // The file was created by this call (O_EXCL), so unlinking it removes only our own partial file.
  if (error != 0) {
    ::unlink(path.c_str());
  }
  return error;
}

int RenamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool IsRenameImpossibleError(int error) {
  return error == EXDEV || error == EBUSY || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

int CopyFileBytes(const std::string& from, const std::string& to, bool removeOnFailure) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    return errno;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  const mode_t mode = st.st_mode & 07777;
  // O_TRUNC replaces existing content; the mode argument applies only when the file is created,
  // hence the fchmod below.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      break;
    }
    if (n == 0) {
      break;
    }
    error = WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (error != 0) {
      break;
    }
  }
  if (error == 0 && ::fchmod(out, mode) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(out) != 0) {
    error = errno;
  }
  const int closeError = CloseChecked(out);
  if (error == 0) {
    error = closeError;
  }
  ::close(in);
  if (error != 0 && removeOnFailure) {
    ::unlink(to.c_str());
  }
  return error;
}

int SyncParentDirectory(const std::string& path) {
  const int fd = ::open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int RemoveFile(const std::string& path) {
  // ENOENT counts as success, so removing a file twice is harmless.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
    return 0;
  }
  return errno;
}

unsigned CurrentProcessId() { return static_cast<unsigned>(::getpid()); }

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant localtime_r fills a local tm instead of a shared static one.
  localtime_r(&now, &local);
  return local;
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink adds no terminator, so the string is built from the returned length n.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    return {};
  }
  const std::string exe(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  return exe.substr(0, slash);
}

}  // namespace velmora
