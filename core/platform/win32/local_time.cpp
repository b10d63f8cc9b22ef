#include "platform/local_time.h"

#include <stdlib.h>
#include <time.h>

namespace velmora {

bool LocalTimeWithOffset(std::time_t t, std::tm& local, long& utcOffsetSeconds) {
  if (localtime_s(&local, &t) != 0) return false;
  // The local fields read as if they were UTC, minus the moment itself, is the offset.
  std::tm copy = local;
  const std::time_t asUtc = _mkgmtime(&copy);
  if (asUtc == static_cast<std::time_t>(-1)) return false;
  utcOffsetSeconds = static_cast<long>(asUtc - t);
  return true;
}

void UseUtcAsLocalTime() {
  _putenv_s("TZ", "UTC0");
  _tzset();
}

}  // namespace velmora
