#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace velmora {

// The few file-system operations of the configuration store, each returning 0 or an errno value.
// They are kept in one place so that the store's logic reads as plain steps.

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
  int Size(std::uint64_t& size) const;
  // Reads up to maxBytes from the start of the file (fewer only at its end).
  int ReadPrefix(std::size_t maxBytes, std::string& bytes) const;
  void Close();

 private:
  int fd_ = -1;
};

// Creates a file that must not exist yet (no symbolic link followed), writes the bytes, sets the
// mode, and syncs it to disk. A file that was created is removed again when a later step fails.
int WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// rename(); replaces the target atomically.
int RenamePath(const std::string& from, const std::string& to);

// True for the errors of a rename that cannot be done in place (another file system, a target
// that is a mount point, a file system without rename), where copying the bytes is the fallback.
bool IsRenameImpossibleError(int error);

// Copies the bytes of a file onto another path, replacing its content; the copy gets the mode of
// the source and is synced to disk. With removeOnFailure a target left incomplete by a failure is
// removed.
int CopyFileBytes(const std::string& from, const std::string& to, bool removeOnFailure);

// Syncs the directory that holds the path, so that a rename in it is on disk.
int SyncParentDirectory(const std::string& path);

// unlink(); a missing file counts as removed.
int RemoveFile(const std::string& path);

unsigned CurrentProcessId();

// The local time now.
std::tm LocalTimeNow();

// The resolved directory of the running executable, without a trailing "/"; empty when unknown.
std::string ExecutableDirectory();

}  // namespace velmora
