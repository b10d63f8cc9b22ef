#include "prepare.h"

#include "pg_pool.h"

namespace velmora::web {

// The readings need nothing more: their primary key (station, device, t) serves the series
// (one device's range), the latest reading (one probe backwards) and the skip scans that list the
// stations and devices. The alarm events' key starts with (station, device, t), which neither
// the active alarms (the latest raise or clear of each channel limit) nor a station's alarm list
// by time can use.
const char* const kPrepareStatements[] = {
    "CREATE INDEX IF NOT EXISTS web_alarm_events_latest ON velmora.alarm_events"
    " (station, device, channel, quantity, side, t DESC) WHERE event IN ('raised', 'cleared')",
    "CREATE INDEX IF NOT EXISTS web_alarm_events_station_t ON velmora.alarm_events (station, t)",
    "ANALYZE velmora.alarm_events",
};
const std::size_t kPrepareStatementCount = sizeof(kPrepareStatements) / sizeof(kPrepareStatements[0]);

bool PrepareSchema(const std::string& conninfo, std::string& message) {
  std::string reason;
  Database db(conninfo, false, [&reason](const std::string& line) { reason = line; });
  for (std::size_t i = 0; i < kPrepareStatementCount; ++i) {
    if (!db.Query(kPrepareStatements[i]).ok()) {
      message = "无法建立索引：" + reason;
      return false;
    }
  }
  return true;
}

}  // namespace velmora::web
