#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// A small file that one process at a time holds an exclusive lock on (flock on POSIX, LockFileEx
// on Windows). The lock ends with the process, so a holder that was killed never blocks the next
// one. Other processes can still read the file's text (the owner's name, for their messages).
class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens or creates the file (a symbolic link in its place is refused); 0 or an errno value.
  int Open(const std::string& path);
  // Takes the lock without waiting: 0, EWOULDBLOCK when another process holds it, or another
  // errno value. The file stays open either way (Release closes it).
  int TryLock();
  // The file's text (at most 255 bytes), for example the owner a holder wrote into it.
  std::string ReadText() const;
  // Replaces the file's text; the lock holder writes its name into it.
  void WriteText(const std::string& text);
  // Gives the lock up and closes the file.
  void Release();

  bool IsOpen() const { return handle_ != kNone; }
  bool Locked() const { return locked_; }

 private:
  static constexpr std::intptr_t kNone = -1;  // also INVALID_HANDLE_VALUE on Windows
  std::intptr_t handle_ = kNone;              // descriptor or HANDLE
  bool locked_ = false;
};

}  // namespace velmora
