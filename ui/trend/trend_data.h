#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"
#include "trend/trend_reduction.h"

namespace velmora {

enum class TrendQuantity : int { Current = 0, Voltage = 1 };

// The samples of every channel and quantity of one device, each series in time order.
struct TrendData {
  std::array<std::vector<TrendSample>, kMaxChannels> current;
  std::array<std::vector<TrendSample>, kMaxChannels> voltage;
  bool aggregated = false;  // minute buckets (min, max, mean) instead of raw readings

  std::vector<TrendSample>& Series(int channel, TrendQuantity quantity) {
    return quantity == TrendQuantity::Current ? current[static_cast<std::size_t>(channel)]
                                              : voltage[static_cast<std::size_t>(channel)];
  }
  const std::vector<TrendSample>& Series(int channel, TrendQuantity quantity) const {
    return quantity == TrendQuantity::Current ? current[static_cast<std::size_t>(channel)]
                                              : voltage[static_cast<std::size_t>(channel)];
  }
  bool Empty() const;
  // Earliest and latest sample time over every series; false when there is none.
  bool TimeSpan(std::int64_t& firstMs, std::int64_t& lastMs) const;

  friend bool operator==(const TrendData&, const TrendData&) = default;
};

// Readings after this many consecutive failed updates are separated by a gap: the device counts
// as offline, as in the main window.
inline constexpr int kTrendOfflineAfterFailures = 3;

// The live trend of one device: the readings of the last spanMs from the update stream, with a
// gap wherever the device was offline or acquisition stopped.
class LiveTrendBuffer {
 public:
  LiveTrendBuffer(const DeviceConfig& device, std::int64_t spanMs);

  // Folds one update of the device in (updates of other devices are ignored). A reading adds one
  // sample per channel and quantity the model carries; the third failure in a row adds a gap.
  void Apply(const DeviceStatus& update);

  // Acquisition stopped (or started again) at this time: the line must not run across the pause.
  void Break(std::int64_t timeMs);

  // Puts recorded samples in front of the live ones: only those older than the first live sample
  // of their series, with a gap between when the recording ends earlier than spacing allows.
  void Prepend(const TrendData& recorded, std::int64_t maxSpacingMs);

  // Drops what lies before nowMs - spanMs (in steps, so the cost stays small per update).
  void Trim(std::int64_t nowMs);

  const TrendData& Data() const { return data_; }
  const DeviceConfig& Device() const { return device_; }
  std::int64_t SpanMs() const { return spanMs_; }

 private:
  void AddGap(std::int64_t timeMs);

  DeviceConfig device_;
  int layoutKind_ = 0;
  std::int64_t spanMs_;
  int failures_ = 0;
  TrendData data_;
};

}  // namespace velmora
