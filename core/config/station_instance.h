#pragma once

#include <string>

#include "platform/file_lock.h"

namespace velmora {

// One station per configuration: the window holds an exclusive lock on "<configuration>.lock"
// while it runs, with its process id in it, so that a second window started on the same folder
// (and so on the same COM ports) can say so and bring the first to the front instead of
// fighting it over its ports. The lock ends with the process: a station that was killed never
// blocks the next one.
class StationInstance {
 public:
  enum class Result { Acquired, HeldByOther, Failed };

  // Takes the lock for the configuration file at configPath. When another process holds it,
  // ownerProcessId is that process's id (0 when its file does not tell).
  Result Acquire(const std::string& configPath, unsigned& ownerProcessId);
  bool Held() const { return file_.Locked(); }

 private:
  LockFile file_;
};

}  // namespace velmora
