#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fault_setting.h"
#include "model/model_catalogue.h"
#include "unit_values.h"

namespace velmora::sim {

// One simulated module behind an endpoint. The serving threads read it while the command loop
// changes its fault and values, so its state is guarded.
class SimUnit {
 public:
  SimUnit(int id, const ModelInfo& model, UnitValues values, FaultSetting fault);

  int id() const { return id_; }
  const ModelInfo& model() const { return model_; }

  FaultSetting fault() const;
  void SetFault(const FaultSetting& fault);

  UnitValues values() const;
  void ApplyOptions(const UnitOptions& options);

  // The register block at the given time (seconds since the simulator started).
  std::vector<std::uint16_t> Registers(double seconds) const;

  // Requests addressed to this unit, whatever its fault made of them. Returns the new count.
  long CountRequest() { return requests_.fetch_add(1, std::memory_order_relaxed) + 1; }
  long requests() const { return requests_.load(std::memory_order_relaxed); }

 private:
  const int id_;
  const ModelInfo model_;
  mutable std::mutex mutex_;
  UnitValues values_;
  FaultSetting fault_;
  std::atomic<long> requests_{0};
};

}  // namespace velmora::sim
