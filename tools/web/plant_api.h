#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pg_pool.h"

namespace velmora::web {

// The answer to one API request: HTTP status and JSON body.
struct ApiAnswer {
  int status = 200;
  std::string body;
};

// The query parameters of a request (a name may come more than once; that is refused).
using QueryParams = std::multimap<std::string, std::string>;

// Limits of what a request may ask for.
inline constexpr int kMaxPoints = 10000;
inline constexpr int kDefaultPoints = 1000;
inline constexpr std::int64_t kMaxRangeMs = 400LL * 24 * 3600 * 1000;
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr int kMaxChannel = 15;  // channels are counted from 0; a module has at most 16
inline constexpr int kMaxAlarmEvents = 1000;

// The read-only JSON API over the ingest's tables. Every answer is complete JSON; a refusal is
// {"error":"..."} with 400 (bad parameters, the reason names the parameter), 404 (unknown station
// or device), 503 (the database cannot be reached) or 500 (the database refused a statement; the
// reason is only logged). nowMs is the current time, for the default ranges.
class PlantApi {
 public:
  explicit PlantApi(Database& db) : db_(db) {}

  ApiAnswer Stations();
  ApiAnswer Devices(const std::string& station);
  ApiAnswer Series(const QueryParams& params, std::int64_t nowMs);
  ApiAnswer Alarms(const QueryParams& params, std::int64_t nowMs);

 private:
  // 0 when the station (and the device, when given) is known; else the refusal to send.
  ApiAnswer Known(const std::string& station, const std::string* device);

  Database& db_;
};

// A series request after its parameters were checked.
struct SeriesRequest {
  std::string station;
  std::string device;
  bool voltage = false;
  int channel = 0;
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  int points = kDefaultPoints;
  std::int64_t stepMs = 0;  // bucket width: the range divided by points, rounded up
};

// Checks the parameters of /api/series. False with the reason (naming the parameter).
bool ParseSeriesRequest(const QueryParams& params, std::int64_t nowMs, SeriesRequest& request, std::string& reason);

}  // namespace velmora::web
