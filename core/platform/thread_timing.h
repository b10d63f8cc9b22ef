#pragma once

namespace velmora {

// Lets the kernel end the calling thread's timed waits (poll time-outs, sleeps) up to
// microseconds late, so that the wake-ups of many threads whose waits end close together share
// one timer interrupt instead of taking one each. Waits never end early because of it. Linux
// only; elsewhere, or when the kernel refuses, it changes nothing. False when it was not applied.
bool AllowTimerSlack(int microseconds);

}  // namespace velmora
