#pragma once

#include <string>

#include "platform/file_lock.h"

namespace velmora::history {

// Makes sure one station at a time records into a database: an exclusive lock on the file
// "<database>.lock" beside it, holding the host name and process id of its owner. The lock ends
// with the process, so a station that was killed never blocks the next one. Readers and the
// alarm acknowledgement do not take it.
class StationLock {
 public:
  enum class Result { Acquired, HeldByOther, FolderNotWritable, Failed };

  StationLock() = default;
  ~StationLock();
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the lock for the database at path; message explains a failure.
  Result Acquire(const std::string& databasePath, std::string& message);
  void Release();
  bool Held() const { return file_.Locked(); }

 private:
  LockFile file_;
};

}  // namespace velmora::history
