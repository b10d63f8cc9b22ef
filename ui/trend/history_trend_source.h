#pragma once

#include <cstdint>
#include <string>

#include "config/station_settings.h"
#include "trend/trend_source.h"

namespace velmora {

// Recorded trends from the station's history database. A range lying within the raw retention
// whose kept readings stay few enough to hold is read from the readings (each with its interval's
// minimum and maximum); any other range from the minute aggregates. The line breaks where the
// device went offline, where acquisition stopped and where nothing was recorded for a while.
class HistoryTrendSource : public TrendHistorySource {
 public:
  HistoryTrendSource(std::string path, HistorySettings settings);

  TrendLoadResult Load(const TrendLoadRequest& request, const std::function<bool(int)>& progress) const override;

  // Whether [fromMs, toMs) is read from the readings (else from the minute aggregates) at nowMs.
  static bool UsesReadings(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs, const HistorySettings& settings);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  HistorySettings settings_;
};

// At most this many kept readings per device are read for one trend; longer ranges use minutes.
inline constexpr std::int64_t kMaxTrendReadings = 100000;

}  // namespace velmora
