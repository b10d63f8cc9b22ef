/*
 * Holds one simulated unit: a fixed id and model, plus values and a fault that can change. Every
 * read or change of those two takes the unit's mutex, so several threads can share the unit, and
 * reads return copies.
 */
#include "sim_unit.h"

#include <utility>

namespace velmora::sim {

SimUnit::SimUnit(int id, const ModelInfo& model, UnitValues values, FaultSetting fault)
    : id_(id), model_(model), values_(std::move(values)), fault_(fault) {}

FaultSetting SimUnit::fault() const {
  std::lock_guard lock(mutex_);
  return fault_;
}

void SimUnit::SetFault(const FaultSetting& fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

UnitValues SimUnit::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void SimUnit::ApplyOptions(const UnitOptions& options) {
  std::lock_guard lock(mutex_);
  ApplyValueOptions(options, values_);
  if (options.fault) {
    fault_ = *options.fault;
  }
}

// values() copies under the lock, so the registers come from a consistent snapshot without the
// mutex being held while they are computed.
std::vector<std::uint16_t> SimUnit::Registers(double seconds) const {
  return UnitRegisters(model_, values(), seconds);
}

}  // namespace velmora::sim
