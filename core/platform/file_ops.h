#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The few file-system operations of the configuration store and the history, each returning 0
// or an errno value (Windows errors are mapped to the errno value that means the same). They are
// kept in one place so that the store's logic reads as plain steps. Paths are UTF-8.

struct PathInfo {
  bool isDirectory = false;
  std::uint64_t size = 0;
  unsigned mode = 0;  // permission bits
};

// stat() of the path (symbolic links followed).
int QueryPath(const std::string& path, PathInfo& info);

// True when the errno value of QueryPath means that the path simply does not exist.
bool IsMissingPathError(int error);

// False when the file must not be replaced: it has no write bit for its owner, or the process
// may not write it. Root passes access(W_OK) for every file, so the mode bits are checked too.
bool IsWritableFile(const std::string& path, const PathInfo& info);

// A file opened for reading; closed exactly once.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int Open(const std::string& path);
  // The size of a regular file; EINVAL for anything else (a folder, a device, a pipe).
  int Size(std::uint64_t& size) const;
  // The permission bits of the open file (Windows: 0600, or 0400 when read-only).
  int Mode(unsigned& mode) const;
  // Reads up to maxBytes from the start of the file (fewer only at its end).
  int ReadPrefix(std::size_t maxBytes, std::string& bytes) const;
  void Close();

 private:
  int fd_ = -1;
};

// Creates a file that must not exist yet (no symbolic link followed), writes the bytes and syncs
// it to disk. With a mode the file gets exactly that mode; without one it gets what the umask
// leaves of 0666, as every new file of the user. A file that was created is removed again when a
// later step fails.
int WriteNewFile(const std::string& path, std::string_view bytes, std::optional<unsigned> mode);

// The whole content of a file and its permission bits.
int ReadWholeFile(const std::string& path, std::string& bytes, unsigned& mode);

// rename(); replaces the target atomically. A symbolic link at the target is replaced, not followed.
int RenamePath(const std::string& from, const std::string& to);

// True for the errors of a rename that cannot be done in place (another file system, a target
// that is a mount point, a file system without rename), where the content is written in place.
bool IsRenameImpossibleError(int error);

// Replaces the content of an existing regular file in place, for a file that cannot be renamed
// over (a bind-mounted file). The head of the file is zeroed first, the rest written and the
// head written last, each step synced: a kill at any moment leaves the old content, the new
// content, or a file whose zeroed head the loader refuses as damaged, never a shorter
// configuration that would load without complaint. When a step fails the old content is written
// back; restored tells whether that worked (it is true when nothing was changed).
int OverwriteFileInPlace(const std::string& path, std::string_view bytes, bool& restored);

// The path with symbolic links of its last component followed to the file they name (which
// need not exist); the path itself when it is no link. Empty for a loop of links.
std::string ResolveFileLinks(const std::string& path);

// Removes the temporary files "<name>.tmp-<pid>" beside the path whose process has ended: a save
// or backup that was killed leaves one, and no later run would ever reuse its name.
void RemoveTemporaryFilesOfEndedProcesses(const std::string& path);

// The temporary file of this process for the path: "<path>.tmp-<pid>".
std::string TemporaryFileName(const std::string& path);

// Syncs the directory that holds the path, so that a rename in it is on disk.
int SyncParentDirectory(const std::string& path);

// unlink(); a missing file counts as removed.
int RemoveFile(const std::string& path);

unsigned CurrentProcessId();

// The local time now.
std::tm LocalTimeNow();

// The resolved directory of the running executable, without a trailing "/" ('/' also between the
// components on Windows); empty when unknown.
std::string ExecutableDirectory();

// True when something (a file, folder or link, even a dangling one) has this name.
bool PathEntryExists(const std::string& path);

// "/..." on POSIX; "C:/...", "C:\..." or a "\\server\share" path on Windows.
bool IsAbsolutePath(const std::string& path);

// The position of the last folder separator in path ('/'; on Windows also '\'), or npos.
std::size_t LastPathSeparator(const std::string& path);

// The user's home folder from the user database (Windows: the profile folder); "" when unknown.
std::string UserHomeDirectory();

// The folders the system names for a user's program settings and data (Windows: %APPDATA% and
// %LOCALAPPDATA%); "" where the XDG rules and the home folder decide instead.
std::string SystemUserConfigFolder();
std::string SystemUserDataFolder();

// True for a folder under which programs are installed rather than run from a copy (Windows:
// under Program Files or the Windows folder); the POSIX system program folders are the
// configuration's own list.
bool IsProgramInstallFolder(const std::string& folder);

// Writable for keeping files in it: the owner's write bit is set and the process may write.
bool IsWritableFolder(const std::string& folder);

// True when the process may create files in the folder (access W_OK|X_OK on POSIX).
bool CanCreateFilesIn(const std::string& folder);

// mkdir(); an existing folder counts as made.
int MakeDirectory(const std::string& path, unsigned mode);

}  // namespace velmora
