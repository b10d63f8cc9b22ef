/*
 * Carries out the core's file work on Windows: querying, reading and writing files, renaming over
 * a target, the pieces of a replace through a per-process temporary file, an in-place overwrite,
 * and the lookup of user, program and executable folders. Each call widens its UTF-8 path to
 * UTF-16 and returns 0 or an errno value translated from the Win32 error. Temporary names end in
 * the process id, which is what lets RemoveTemporaryFilesOfEndedProcesses tell leftovers of ended
 * processes from files still in use.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/display_path.h"
#include "platform/win32/wide_text.h"

namespace velmora {

// Paths inside the core are UTF-8 with '/' or '\' between components; they are converted to
// UTF-16 at each call. Windows files have no permission bits (their access lists decide): the
// mode reported is 0600, or 0400 for a read-only file, and a mode given for a new file sets the
// read-only attribute when it has no owner write bit.

namespace {

using win32::ErrnoFromWin32;
using win32::Widen;

int LastErrno() { return ErrnoFromWin32(GetLastError()); }

// Owns one Win32 handle and closes it on every return path. Close closes it at once and returns
// the close error, after which the destructor does nothing.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : handle_(h) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  int Close() {
    const BOOL ok = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok ? 0 : LastErrno();
  }

 private:
  HANDLE handle_;
};

// Writes at an absolute offset carried in the OVERLAPPED structure, so the handle's file pointer
// neither matters nor moves. Pieces are at most 1 MiB so each size fits a DWORD. A write of 0
// bytes becomes EIO so the loop cannot spin.
int WriteAt(HANDLE h, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, &at)) return LastErrno();
    if (written == 0) return EIO;
    done += written;
  }
  return 0;
}

// Reads from the handle's current position until a read returns 0 bytes. On a freshly opened
// handle that is the whole file.
int ReadAll(HANDLE h, std::string& bytes) {
  bytes.clear();
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) return LastErrno();
    if (n == 0) return 0;
    bytes.append(chunk, n);
  }
}

int Sync(HANDLE h) { return FlushFileBuffers(h) ? 0 : LastErrno(); }

int Truncate(HANDLE h, std::uint64_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h, position, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return LastErrno();
  return 0;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Gives "." for a bare name and keeps a root with its separator ("/x" gives "/", "C:\x" gives
// "C:\"). Otherwise everything before the last separator: "a/b/c" gives "a/b".
std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts only 1 to 10 decimal digits with a value from 1 to INT_MAX. "007" gives 7, while "0",
// "12a" and "2147483648" are refused.
bool ParseProcessId(std::string_view text, unsigned& pid) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > static_cast<unsigned long long>(INT_MAX)) return false;
  pid = static_cast<unsigned>(value);
  return true;
}

bool ProcessExists(unsigned pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    // Access denied: the process exists but belongs to someone else.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  // An ended process whose object is still held open is signalled, so only a time-out means it
  // runs. Any other OpenProcess failure counts as no such process.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Bytes at the start of the file that OverwriteFileInPlace zeroes first and writes last.
constexpr std::size_t kZeroedHeadBytes = 2048;

unsigned ModeOfAttributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400u : 0600u;
}

// Returns the shell's known folder with '/' separators, or empty when the shell cannot give it.
// CoTaskMemFree accepts the null left by a failure.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) result = win32::Narrow(path);
  CoTaskMemFree(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string EnvironmentFolder(const char* name) {
  const char* value = std::getenv(name);
  std::string result = value != nullptr ? value : "";
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

}  // namespace

int QueryPath(const std::string& path, PathInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return LastErrno();
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Directories also get the owner execute bit, so a writable folder reports 0700 and a read-only
  // file 0400.
  info.mode = ModeOfAttributes(data.dwFileAttributes) | (info.isDirectory ? 0100u : 0u);
  return 0;
}

bool IsMissingPathError(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsWritableFile(const std::string& path, const PathInfo& info) {
  // Without the owner write bit the answer is no, and the disk is not touched.
  if ((info.mode & 0200u) == 0) return false;
  // Opening for writing (without changing anything) is the only reliable test of the ACLs.
  const HANDLE h =
      CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

int ReadOnlyFile::Open(const std::string& path) {
  Close();
  // _O_NOINHERIT keeps the descriptor out of child processes. On failure the C runtime's errno is
  // returned.
  fd_ = _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return fd_ < 0 ? errno : 0;
}

int ReadOnlyFile::Size(std::uint64_t& size) const {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  if (GetFileType(h) != FILE_TYPE_DISK) return EINVAL;  // a device or a pipe has no size to trust
  LARGE_INTEGER value;
  if (!GetFileSizeEx(h, &value)) return LastErrno();
  size = static_cast<std::uint64_t>(value.QuadPart);
  return 0;
}

int ReadOnlyFile::Mode(unsigned& mode) const {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return EBADF;
  mode = ModeOfAttributes(info.dwFileAttributes);
  return 0;
}

int ReadOnlyFile::ReadPrefix(std::size_t maxBytes, std::string& bytes) const {
  // Reads from the start of the file whatever came before, up to maxBytes. The buffer is sized
  // first and cut to what arrived: a 100-byte file with maxBytes 4096 gives 100 bytes. On error
  // bytes is left empty.
  bytes.assign(maxBytes, '\0');
  if (_lseeki64(fd_, 0, SEEK_SET) < 0) {
    bytes.clear();
    return errno;
  }
  std::size_t done = 0;
  while (done < maxBytes) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(maxBytes - done, 1u << 20));
    const int n = _read(fd_, bytes.data() + done, chunk);
    if (n < 0) {
      const int error = errno;
      bytes.clear();
      return error;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return 0;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
}

// Creates a file that must not exist yet, writes and flushes every byte, then closes. Any failure,
// the close included, deletes the partly written file.
int WriteNewFile(const std::string& path, std::string_view bytes, std::optional<unsigned> mode) {
  const std::wstring wide = Widen(path);
  // CREATE_NEW fails on anything that exists, a symbolic link included.
  FileHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return LastErrno();
  int error = WriteAt(file.get(), bytes, 0);
  if (error == 0) error = Sync(file.get());
  const int closeError = file.Close();
  if (error == 0) error = closeError;
  // The read-only attribute is applied only after the content is flushed and the handle closed. A
  // mode without 0200, such as 0400, makes the file read-only.
  if (error == 0 && mode && (*mode & 0200u) == 0 &&
      !SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY)) {
    error = LastErrno();
  }
  if (error != 0) DeleteFileW(wide.c_str());
  return error;
}

int ReadWholeFile(const std::string& path, std::string& bytes, unsigned& mode) {
  FileHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastErrno();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return LastErrno();
  // Folders and anything that is not a disk file (devices, pipes) get EINVAL before any read. The
  // sharing flags let other processes keep reading, writing or deleting the file meanwhile.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file.get()) != FILE_TYPE_DISK) {
    return EINVAL;
  }
  mode = ModeOfAttributes(info.dwFileAttributes);
  return ReadAll(file.get(), bytes);
}

int RenamePath(const std::string& from, const std::string& to) {
  // The atomic replace of Windows: the target is replaced in one step, and WRITE_THROUGH makes
  // the call return only once the move is on disk (the part that fsync of the folder does on
  // Linux). A read-only target makes it fail with access denied and stay untouched.
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return LastErrno();
}

bool IsRenameImpossibleError(int error) { return error == EXDEV || error == ENOSYS; }

int OverwriteFileInPlace(const std::string& path, std::string_view bytes, bool& restored) {
  restored = true;
  // Shared for reading only: no other process may write or delete the file during the overwrite.
  FileHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return LastErrno();
  std::string old;
  int error = GetFileType(file.get()) == FILE_TYPE_DISK ? ReadAll(file.get(), old) : EINVAL;
  if (error != 0) return error;  // nothing was changed

  // Until the final step the head is zeros, so an interruption leaves a file whose start is blank
  // rather than a mix of old and new that looks whole. Example: old 5000 bytes, new 3000. Zeroed
  // and head are both 2048. Bytes 2048 to 3000 go to offset 2048, the size is cut to 3000, and the
  // first 2048 are written last.
  const std::size_t zeroed = std::min(std::max(old.size(), bytes.size()), kZeroedHeadBytes);
  const std::size_t head = std::min(bytes.size(), kZeroedHeadBytes);
  error = WriteAt(file.get(), std::string(zeroed, '\0'), 0);
  if (error == 0) error = Sync(file.get());
  if (error == 0) error = WriteAt(file.get(), bytes.substr(head), head);
  if (error == 0) error = Truncate(file.get(), bytes.size());
  if (error == 0) error = Sync(file.get());
  if (error == 0) error = WriteAt(file.get(), bytes.substr(0, head), 0);
  if (error == 0) error = Sync(file.get());
  // On failure the old bytes are written back and the old size set again. restored tells whether
  // that worked; it starts true for the early returns, where nothing changed.
  if (error != 0) {
    restored =
        WriteAt(file.get(), old, 0) == 0 && Truncate(file.get(), old.size()) == 0 && Sync(file.get()) == 0;
  }
  const int closeError = file.Close();
  return error != 0 ? error : closeError;
}

std::string ResolveFileLinks(const std::string& path) {
  // The configuration file is replaced by name; a link in its place is replaced like a file.
  return path;
}

void RemoveTemporaryFilesOfEndedProcesses(const std::string& path) {
  // Deletes files named "<base>.tmp-<pid>", as TemporaryFileName makes them, whose pid is not this
  // process and names no running process. The prefix is checked again for each name found. Names
  // with anything after the digits, folders, and files of live processes are kept.
  const std::string prefix = BaseName(path) + ".tmp-";
  const std::string folder = ParentDirectory(path);
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW(Widen(folder + "/" + prefix + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  const unsigned self = CurrentProcessId();
  do {
    const std::string name = win32::Narrow(entry.cFileName);
    unsigned pid = 0;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        !ParseProcessId(std::string_view(name).substr(prefix.size()), pid) || pid == self ||
        ProcessExists(pid) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    DeleteFileW(Widen(folder + "/" + name).c_str());
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

std::string TemporaryFileName(const std::string& path) {
  return path + ".tmp-" + std::to_string(CurrentProcessId());
}

int SyncParentDirectory(const std::string& /*path*/) {
  // MoveFileExW with MOVEFILE_WRITE_THROUGH has put the rename on disk already.
  return 0;
}

int RemoveFile(const std::string& path) {
  if (DeleteFileW(Widen(path).c_str())) return 0;
  const int error = LastErrno();
  // A file that is already gone counts as removed.
  return error == ENOENT ? 0 : error;
}

unsigned CurrentProcessId() { return static_cast<unsigned>(GetCurrentProcessId()); }

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

std::string DisplayPath(const std::string& path) {
  std::string shown = path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

std::string ExecutableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  // A result equal to the buffer size means the path was cut short, so the buffer doubles and the
  // call repeats. The result is the folder with '/' separators and no trailing one, or empty on
  // failure.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string exe = win32::Narrow(buffer);
  std::replace(exe.begin(), exe.end(), '\\', '/');
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash);
}

bool PathEntryExists(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsAbsolutePath(const std::string& path) {
  // Only a drive letter followed by a separator, or a path starting with two separators, counts as
  // absolute. "C:x" and "\x" are relative here.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      IsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);  // \\server\share
}

std::size_t LastPathSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string UserHomeDirectory() {
  std::string home = KnownFolder(FOLDERID_Profile);
  // The environment variable is used only when the shell gives no folder.
  return home.empty() ? EnvironmentFolder("USERPROFILE") : home;
}

std::string SystemUserConfigFolder() {
  std::string folder = KnownFolder(FOLDERID_RoamingAppData);
  return folder.empty() ? EnvironmentFolder("APPDATA") : folder;
}

std::string SystemUserDataFolder() {
  std::string folder = KnownFolder(FOLDERID_LocalAppData);
  return folder.empty() ? EnvironmentFolder("LOCALAPPDATA") : folder;
}

bool IsProgramInstallFolder(const std::string& folder) {
  // Paths are compared case-blind, with '/' separators and no trailing slash, and only whole
  // components match. "C:/Program Files/App" lies under Program Files and the folder itself
  // counts, but "C:/Program Files2" does not.
  const auto lower = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string candidate = lower(folder) + "/";
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_Windows}) {
    const std::string base = lower(KnownFolder(*id));
    if (!base.empty() && candidate.compare(0, base.size() + 1, base + "/") == 0) return true;
  }
  return false;
}

bool IsWritableFolder(const std::string& folder) {
  PathInfo info;
  if (QueryPath(folder, info) != 0 || !info.isDirectory) return false;
  // The folder's ACL decides: try to create (and remove) a file in it.
  const std::string probe = folder + "/.velmora-write-test-" + std::to_string(CurrentProcessId());
  const std::wstring wide = Widen(probe);
  // The probe is created exclusively and marked delete-on-close, so closing its handle removes it
  // again.
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool CanCreateFilesIn(const std::string& folder) { return IsWritableFolder(folder); }

int MakeDirectory(const std::string& path, unsigned /*mode*/) {
  // mode is not used here. An existing entry counts as success when its error maps to EEXIST.
  if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return 0;
  const int error = LastErrno();
  return error == EEXIST ? 0 : error;
}

}  // namespace velmora
