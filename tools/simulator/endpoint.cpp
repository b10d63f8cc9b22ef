/*
 * Finds the first unit whose id matches, or null, and gives steady-clock seconds since an epoch.
 */
#include "endpoint.h"

namespace velmora::sim {

SimUnit* Endpoint::FindUnit(int id) const {
  for (const auto& unit : units_) {
    if (unit->id() == id) {
      return unit.get();
    }
  }
  return nullptr;
}

double Endpoint::SecondsSince(SimClock::time_point epoch) {
  return std::chrono::duration<double>(SimClock::now() - epoch).count();
}

}  // namespace velmora::sim
