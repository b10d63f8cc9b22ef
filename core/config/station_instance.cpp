/*
 * Guards a configuration with an exclusive lock on "<configPath>.lock" and writes this process's
 * id into the file it locks. When another process holds the lock, that process's id is read back
 * from the file.
 */
#include "config/station_instance.h"

#include <cerrno>
#include <charconv>

#include "platform/file_ops.h"

namespace velmora {

StationInstance::Result StationInstance::Acquire(const std::string& configPath, unsigned& ownerProcessId) {
  ownerProcessId = 0;
  file_.Release();
  if (file_.Open(configPath + ".lock") != 0) return Result::Failed;
  if (const int error = file_.TryLock(); error != 0) {
    const std::string text = file_.ReadText();
    file_.Release();
    // Only contention (EWOULDBLOCK) counts as HeldByOther; any other lock error is Failed.
    if (error != EWOULDBLOCK) return Result::Failed;
    unsigned id = 0;
    const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (parsed == std::errc()) ownerProcessId = id;
    return Result::HeldByOther;
  }
  file_.WriteText(std::to_string(CurrentProcessId()) + "\n");
  return Result::Acquired;
}

}  // namespace velmora
