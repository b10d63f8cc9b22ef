#pragma once

#include <ctime>

namespace velmora {

// The local time of t and its offset from UTC in seconds (east positive), as the system's time
// zone rules give them for that moment. False when the system cannot convert it.
bool LocalTimeWithOffset(std::time_t t, std::tm& local, long& utcOffsetSeconds);

// Makes the process's local time UTC from now on (the time zone of TZ=UTC), for output that is
// asked for in UTC.
void UseUtcAsLocalTime();

}  // namespace velmora
