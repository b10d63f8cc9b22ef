#pragma once

#include <cstdint>
#include <vector>

#include "stop_signal.h"

namespace velmora::sim {

// Writes a frame to a socket or terminal (non-blocking fd), after delayMs and with dripMs between
// bytes (0: in one go). False when the peer is gone or the stop signal came first.
bool WriteFrame(int fd, bool isSocket, const std::vector<std::uint8_t>& bytes, int delayMs, int dripMs,
                const StopSignal& stop);

// Waits until the fd is readable or the stop signal is raised, at most timeoutMs (-1: no limit).
// Returns 1 readable, 0 timed out, -1 stopped or failed. hangUp is set when the fd reports a hang-up
// without data.
int WaitReadable(int fd, int timeoutMs, const StopSignal& stop, bool* hangUp = nullptr);

}  // namespace velmora::sim
