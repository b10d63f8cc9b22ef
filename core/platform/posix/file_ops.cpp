/*
 * Wraps POSIX file calls for the rest of the program, most of them returning 0 or the errno of the
 * failing step. TemporaryFileName names a sibling of a path after ".tmp-" and the process id, and
 * RemoveTemporaryFilesOfEndedProcesses deletes such siblings whose process has ended.
 * OverwriteFileInPlace rewrites a file through its own descriptor with a zeroed head during the
 * change, and ResolveFileLinks follows symbolic links by hand.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "platform/display_path.h"

namespace velmora {

namespace {

// A write may take fewer bytes than asked, so this loops until all are written, retrying after
// EINTR and returning the errno of any other failure.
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

// Like WriteAll but at offset, with pwrite, so the descriptor's file position is neither used nor
// moved.
int PWriteAll(int fd, std::string_view bytes, std::size_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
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

// Reads from the current position to end of file; after an error bytes keeps what was read before
// it.
int ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

int SyncChecked(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int CloseChecked(int fd) {
  // After close() failed with EINTR the descriptor is gone on Linux; do not retry.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// Examples: "a/b/c" gives "a/b", "/c" gives "/", and "c" with no slash gives ".".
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

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id that a name ends with after the prefix: only decimal digits, no sign.
bool ParseProcessId(std::string_view text, unsigned& pid) {
  // Ten digits at most keep the sum inside unsigned long long; 0 and values above INT_MAX are
  // refused as process ids.
  if (text.empty() || text.size() > 10) {
    return false;
  }
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > static_cast<unsigned long long>(INT_MAX)) {
    return false;
  }
  pid = static_cast<unsigned>(value);
  return true;
}

// Signal 0 only checks that the process can be addressed; nothing is delivered.
bool ProcessExists(unsigned pid) {
  // EPERM: the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The head of a file replaced in place is zeroed first. 2048 zero bytes make the loader's content
// check refuse any file as binary: each counts eight control units, and it looks at 64 KiB at most.
constexpr std::size_t kZeroedHeadBytes = 2048;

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

// ENOTDIR counts too: a file in place of a folder in the path means the entry is missing.
bool IsMissingPathError(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsWritableFile(const std::string& path, const PathInfo& info) {
  return (info.mode & S_IWUSR) != 0 && ::access(path.c_str(), W_OK) == 0;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

int ReadOnlyFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps the open from hanging on a FIFO or a device, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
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

int ReadOnlyFile::Mode(unsigned& mode) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return errno;
  }
  mode = static_cast<unsigned>(st.st_mode & 07777);
  return 0;
}

int ReadOnlyFile::ReadPrefix(std::size_t maxBytes, std::string& bytes) const {
  // The string is sized to maxBytes and shrunk to what was read, so a shorter file gives its whole
  // content; reads start at offset 0 each time and leave the file position alone.
  bytes.assign(maxBytes, '\0');
  std::size_t done = 0;
  while (done < maxBytes) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, maxBytes - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      bytes.clear();
      return error;
    }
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

int WriteNewFile(const std::string& path, std::string_view bytes, std::optional<unsigned> mode) {
  // O_EXCL makes the call fail with EEXIST when any entry, a symbolic link included, already has
  // the name; without a mode the file gets 0666 less the umask.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                        static_cast<mode_t>(mode.value_or(0666)));
  if (fd < 0) {
    return errno;
  }
  int error = WriteAll(fd, bytes);
  // open() applied the umask; a mode that is given is the old file's and is kept exactly.
  if (error == 0 && mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    error = errno;
  }
  if (error == 0) {
    error = SyncChecked(fd);
  }
  const int closeError = CloseChecked(fd);
  if (error == 0) {
    error = closeError;
  }
  // Any failure after the file was created removes it, so no partial file is left under the name.
  if (error != 0) {
    ::unlink(path.c_str());
  }
  return error;
}

int ReadWholeFile(const std::string& path, std::string& bytes, unsigned& mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return errno;
  }
  struct stat st {};
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0 && !S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  if (error == 0) {
    mode = static_cast<unsigned>(st.st_mode & 07777);
    error = ReadAll(fd, bytes);
  }
  ::close(fd);
  return error;
}

int RenamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// EXDEV when the paths lie on different file systems, EBUSY when one is busy such as a mount
// point, and the codes for a file system that does not support rename.
bool IsRenameImpossibleError(int error) {
  return error == EXDEV || error == EBUSY || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// restored is true unless a failed write could not put the old content back; errors before the
// first write change nothing.
int OverwriteFileInPlace(const std::string& path, std::string_view bytes, bool& restored) {
  restored = true;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return errno;
  }
  struct stat st {};
  std::string old;
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (error == 0 && !S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  if (error == 0) {
    error = ReadAll(fd, old);
  }
  if (error != 0) {
    ::close(fd);
    return error;  // nothing was changed
  }

  // Example: old 5000 bytes, new 3000: zeroed and head are both 2048; zeros cover 0..2047, new
  // bytes 2048..2999 go to offset 2048, the file is cut to 3000, and the head is written last.
  // With old 100 and new 50, zeroed is 100 and head 50.
  const std::size_t zeroed = std::min(std::max(old.size(), bytes.size()), kZeroedHeadBytes);
  const std::size_t head = std::min(bytes.size(), kZeroedHeadBytes);
  // The zeroed head is synced before the rest changes, so until the final head write the file on
  // disk starts with zeros.
  error = PWriteAll(fd, std::string(zeroed, '\0'), 0);
  if (error == 0) {
    error = SyncChecked(fd);
  }
  if (error == 0) {
    error = PWriteAll(fd, bytes.substr(head), head);
  }
  if (error == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    error = errno;
  }
  if (error == 0) {
    error = SyncChecked(fd);
  }
  if (error == 0) {
    error = PWriteAll(fd, bytes.substr(0, head), 0);
  }
  if (error == 0) {
    error = SyncChecked(fd);
  }
  if (error != 0) {
    // The old content fits where it was: the file never became shorter than it.
    restored = PWriteAll(fd, old, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 &&
               ::fsync(fd) == 0;
  }
  const int closeError = CloseChecked(fd);
  return error != 0 ? error : closeError;
}

std::string ResolveFileLinks(const std::string& path) {
  std::string current = path;
  // As many links as the kernel follows in one path before it reports a loop.
  for (int hop = 0; hop < 40; ++hop) {
    // One byte more than PATH_MAX lets a result that fills the buffer be seen as cut off.
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      // EINVAL: not a link; any other error is met again, and reported, by the file operations.
      return current;
    }
    if (static_cast<std::size_t>(n) >= target.size()) {
      return {};
    }
    const std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target is taken from the link's folder: "/a/link" pointing to "x" becomes "/a/x".
    current = !next.empty() && next.front() == '/' ? next : ParentDirectory(current) + "/" + next;
  }
  return {};
}

void RemoveTemporaryFilesOfEndedProcesses(const std::string& path) {
  const std::string prefix = BaseName(path) + ".tmp-";
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(ParentDirectory(path).c_str()), ::closedir);
  if (!folder) {
    return;
  }
  const unsigned self = CurrentProcessId();
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name(entry->d_name);
    unsigned pid = 0;
    // For "/d/f" this keeps only names like "f.tmp-1234" in "/d" whose id is not this process and
    // no longer answers ProcessExists, so a file whose id was reused by a new process stays.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
        !ParseProcessId(name.substr(prefix.size()), pid) || pid == self || ProcessExists(pid)) {
      continue;
    }
    // unlinkat removes a symbolic link itself, never what it points to.
    ::unlinkat(::dirfd(folder.get()), entry->d_name, 0);
  }
}

std::string TemporaryFileName(const std::string& path) {
  // Gives the name the cleanup matches: "/d/f" in process 1234 becomes "/d/f.tmp-1234".
  return path + ".tmp-" + std::to_string(CurrentProcessId());
}

// Syncing the folder makes a new, renamed or removed entry in it durable, not only the file's
// data.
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
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
    return 0;
  }
  return errno;
}

unsigned CurrentProcessId() { return static_cast<unsigned>(::getpid()); }

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string DisplayPath(const std::string& path) { return path; }

std::string ExecutableDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  // Linux keeps the running executable's path behind /proc/self/exe; empty when it cannot be read.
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

bool PathEntryExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still counts as an entry.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::size_t LastPathSeparator(const std::string& path) { return path.rfind('/'); }

std::string UserHomeDirectory() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The home folder comes from the user database for the effective user; HOME is not consulted.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// POSIX has no separate system folders for these, so both give empty.
std::string SystemUserConfigFolder() { return {}; }

std::string SystemUserDataFolder() { return {}; }

bool IsProgramInstallFolder(const std::string& /*folder*/) { return false; }

bool IsWritableFolder(const std::string& folder) {
  PathInfo info;
  if (QueryPath(folder, info) != 0 || !info.isDirectory) return false;
  // Root passes access(W_OK) everywhere, so the mode bits decide for it.
  return (info.mode & S_IWUSR) != 0 && ::access(folder.c_str(), W_OK) == 0;
}

// Creating an entry needs search permission on the folder as well as write permission.
bool CanCreateFilesIn(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

int MakeDirectory(const std::string& path, unsigned mode) {
  // EEXIST gives 0 whatever kind of entry is already at the path.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace velmora
