/*
 * Note writes a cause's line at once when the cause is new or its last written line is at least a
 * minute old, and otherwise only counts it. Flush later writes a line for any cause still holding
 * a count, and Write resets the count and time.
 */
#include "log_limiter.h"

namespace velmora::ingest {

void LogLimiter::Write(Cause& cause, const std::string& text, std::int64_t nowMs) {
  std::string line = text;
  if (cause.held > 0) line += "（前一分钟内同类情况另有 " + std::to_string(cause.held) + " 次）";
  cause.held = 0;
  cause.loggedMs = nowMs;
  sink_(line);
}

void LogLimiter::Note(const std::string& cause, const std::string& text, std::int64_t nowMs) {
  std::lock_guard<std::mutex> lock(lock_);
  // try_emplace reports an unseen cause as first, so its first line is written even though its
  // loggedMs starts at 0.
  auto [it, first] = causes_.try_emplace(cause);
  Cause& c = it->second;
  c.lastText = text;
  if (first || nowMs - c.loggedMs >= kIntervalMs) {
    Write(c, text, nowMs);
  } else {
    ++c.held;
  }
}

void LogLimiter::Flush(std::int64_t nowMs) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& [name, c] : causes_) {
    if (c.held > 0 && nowMs - c.loggedMs >= kIntervalMs) {
      --c.held;  // the line written now is one of them
      Write(c, c.lastText, nowMs);
    }
  }
}

}  // namespace velmora::ingest
