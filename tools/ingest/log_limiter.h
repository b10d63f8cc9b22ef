#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace velmora::ingest {

// Log lines of a repeating cause at most once a minute: the first line of a cause is written at
// once; lines of the same cause within the minute after it are counted, and the next line
// written for it (or Flush once the minute is over) says how many there were. Safe to call from
// several threads.
class LogLimiter {
 public:
  using Sink = std::function<void(const std::string&)>;
  static constexpr std::int64_t kIntervalMs = 60000;

  explicit LogLimiter(Sink sink) : sink_(std::move(sink)) {}

  // A line of the cause at nowMs (a steady clock).
  void Note(const std::string& cause, const std::string& text, std::int64_t nowMs);
  // Writes the count of the causes whose minute is over.
  void Flush(std::int64_t nowMs);

 private:
  struct Cause {
    std::int64_t loggedMs = 0;
    std::int64_t held = 0;  // lines not written since
    std::string lastText;
  };
  void Write(Cause& cause, const std::string& text, std::int64_t nowMs);

  Sink sink_;
  std::mutex lock_;
  std::map<std::string, Cause> causes_;
};

}  // namespace velmora::ingest
