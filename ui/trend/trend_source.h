#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "trend/trend_data.h"

namespace velmora {

// What the trend asks of the recorded history: every channel of one device over a time range.
struct TrendLoadRequest {
  std::string deviceId;
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;

  friend bool operator==(const TrendLoadRequest&, const TrendLoadRequest&) = default;
};

struct TrendLoadResult {
  bool ok = false;
  std::string message;  // why the load failed, as the operator reads it
  TrendData data;       // raw readings, or minute buckets when data.aggregated is set
  // Readings further apart than this are not joined by a line (a few of the device's passes as
  // recorded); 0 when the range held too few readings to tell.
  std::int64_t breakAfterMs = 0;
};

// Reads recorded trends. Load runs on a background thread, one load at a time per source object;
// progress is called with 0 to 100 now and then and answers false when the load is no longer
// wanted (the load then ends early, its result unused).
class TrendHistorySource {
 public:
  virtual ~TrendHistorySource() = default;
  virtual TrendLoadResult Load(const TrendLoadRequest& request, const std::function<bool(int)>& progress) const = 0;
};

}  // namespace velmora
