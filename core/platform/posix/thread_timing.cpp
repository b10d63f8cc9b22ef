/*
 * Widens the calling thread's timer slack on Linux, in nanoseconds (50 µs becomes 50000).
 * Elsewhere, or for non-positive values, it returns false.
 */
#include "platform/thread_timing.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace velmora {

bool AllowTimerSlack(int microseconds) {
#if defined(__linux__)
  if (microseconds <= 0) return false;
  return prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(microseconds) * 1000UL, 0UL, 0UL, 0UL) == 0;
#else
  (void)microseconds;
  return false;
#endif
}

}  // namespace velmora
