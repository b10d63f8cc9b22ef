/*
 * The UTC offset comes from localtime_r's tm_gmtoff; switching to UTC sets TZ and reloads it with
 * tzset.
 */
#include "platform/local_time.h"

#include <stdlib.h>
#include <time.h>

namespace velmora {

bool LocalTimeWithOffset(std::time_t t, std::tm& local, long& utcOffsetSeconds) {
  if (localtime_r(&t, &local) == nullptr) return false;
  utcOffsetSeconds = local.tm_gmtoff;
  return true;
}

void UseUtcAsLocalTime() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace velmora
