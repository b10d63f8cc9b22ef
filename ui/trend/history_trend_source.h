#pragma once

#include <cstdint>
#include <string>

#include "config/station_settings.h"
#include "trend/trend_source.h"

namespace velmora {

// Recorded trends from the station's history database. A range lying within the raw retention
// whose kept readings stay few enough to hold is read from the readings (each with its interval's
// minimum and maximum); any other range from the minute aggregates. The line breaks where the
// device went offline, where acquisition stopped or started again (a start without a stop is a
// station that was killed or lost power), where the recorder itself lost readings (its gap
// events: a full disk, a locked file, an overfull queue), and, failing all of these, where the
// device's rows lie much further apart than its passes do: a few times the median spacing of its
// rows in the range, however slow its bus (never less than kMinBreakMs for readings,
// kMinBreakMinutesMs for minute buckets).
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

// The spacing rule: rows further apart than kBreakPasses times the device's median spacing break
// the line, and never rows closer than these (the stalls a bus may have without any failure being
// recorded: a reconnect, time-outs of silent modules on the bus, a retried open).
inline constexpr std::int64_t kBreakPasses = 5;
inline constexpr std::int64_t kMinBreakMs = 30000;
inline constexpr std::int64_t kMinBreakMinutesMs = 3 * 60000;

}  // namespace velmora
