/*
 * Helpers for the bus workers: a pause that ends when the session stops, a link failure reported
 * for each device, a clamped interval and printf-style formatting.
 */
#include "acquisition/session_state.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace velmora {

void PauseWhileRunning(const SessionState& state, int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (state.IsRunning()) {
    // Rounded up, so 0.3 ms left still sleeps 1 ms rather than returning early.
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) return;
    state.stopped.WaitFor(static_cast<int>(remaining));
  }
}

void PostLinkUnavailable(const SessionState& state, const BusGroup& group, const std::string& message) {
  for (const DeviceConfig& device : group.devices) {
    // responseUs -1 and linkOpens 0 mean that no exchange was tried and no link was open.
    PostDeviceUpdate(state, device, nullptr, UpdateStatus::LinkUnavailable, message,
                     ReadFacts{-1, ReadErrorClass::Link, 0});
  }
  PostLogLine(state, message);
}

int PollIntervalMs(const DeviceConfig& device) {
  return std::clamp(device.Interval, kIntervalMin, kIntervalMax);
}

std::string FormatText(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(length));

  // For longer output, such as length 600, a 601-byte string holds the terminator. The args
  // restart because the first pass consumed them, and the string is then cut back to 600.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace velmora
