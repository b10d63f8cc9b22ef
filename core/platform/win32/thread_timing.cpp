#include "platform/thread_timing.h"

namespace velmora {

// Windows has no per-thread timer slack: nothing to apply.
bool AllowTimerSlack(int /*microseconds*/) { return false; }

}  // namespace velmora
