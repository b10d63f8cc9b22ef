#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim_unit.h"
#include "stop_signal.h"

namespace velmora::sim {

using SimClock = std::chrono::steady_clock;

// A place where simulated units are reached: a TCP port or a serial line. Opened first (so that
// its address can be printed), then served by threads of its own until the stop signal.
class Endpoint {
 public:
  explicit Endpoint(std::vector<std::unique_ptr<SimUnit>> units) : units_(std::move(units)) {}
  virtual ~Endpoint() = default;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  virtual bool Open(std::string& error) = 0;
  // The start-up line, e.g. "tcp 0 127.0.0.1 40123".
  virtual std::string Description(int index) const = 0;
  virtual void Start(const StopSignal& stop, SimClock::time_point epoch) = 0;
  // Waits for the serving threads after the stop signal, then releases what Open made.
  virtual void Finish() = 0;

  // The unit with the id, or null.
  SimUnit* FindUnit(int id) const;

 protected:
  static double SecondsSince(SimClock::time_point epoch);

 private:
  std::vector<std::unique_ptr<SimUnit>> units_;
};

}  // namespace velmora::sim
