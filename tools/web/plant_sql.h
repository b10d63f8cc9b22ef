#pragma once

// The statements of the plant view over the ingest's schema (velmora.*). Every outside value
// is a bound parameter ($1, $2, ...); none is ever part of the text. Times come back as
// ISO 8601 UTC with milliseconds, numbers as PostgreSQL prints them.
//
// Stations and their devices are found with "skip scans" over the primary key of the readings
// (station, device, t): each step asks the index for the next key after the last one, so listing
// a plant costs one index probe per device, not a pass over its readings; a device's latest
// reading is one probe backwards in the same index.

#define VELMORA_UTC_TEXT(column) "to_char((" column ") AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

namespace velmora::web::sql {

// Every (station, device) that has readings, each with its latest reading time.
#define VELMORA_PAIRS_CTE                                                                                       \
  "pairs AS ("                                                                                                  \
  " (SELECT station, device FROM velmora.readings ORDER BY station, device LIMIT 1)"                            \
  " UNION ALL"                                                                                                  \
  " SELECT n.station, n.device FROM pairs p CROSS JOIN LATERAL (SELECT r.station, r.device FROM"                \
  " velmora.readings r WHERE (r.station, r.device) > (p.station, p.device)"                                     \
  " ORDER BY r.station, r.device LIMIT 1) n)"

// The alarms raised and not cleared since: the latest raise or clear of each device channel
// limit, when it is a raise. Acknowledging does not end an alarm.
#define VELMORA_ACTIVE_ALARMS                                                                                   \
  "(SELECT DISTINCT ON (station, device, channel, quantity, side) * FROM velmora.alarm_events"                  \
  " WHERE event IN ('raised', 'cleared') AND ($1 = '' OR station = $1)"                                         \
  " ORDER BY station, device, channel, quantity, side, t DESC)"

// The devices of each station's latest device list.
#define VELMORA_LISTED_CTE                                                                                      \
  "lists AS (SELECT DISTINCT ON (station) station, devices FROM velmora.device_lists"                          \
  " ORDER BY station, t DESC),"                                                                                 \
  " listed AS (SELECT l.station, e.d, e.ord FROM lists l CROSS JOIN LATERAL jsonb_array_elements("             \
  " CASE jsonb_typeof(l.devices) WHEN 'array' THEN l.devices ELSE '[]'::jsonb END) WITH ORDINALITY AS e(d, ord)" \
  " WHERE jsonb_typeof(e.d) = 'object' AND jsonb_typeof(e.d->'id') = 'string')"

// station, online, lastSeen, devices, activeAlarms; $1 = '' (every station).
inline constexpr const char* kStations =
    "WITH RECURSIVE " VELMORA_PAIRS_CTE ","
    " latest AS (SELECT p.station, p.device, (SELECT r.t FROM velmora.readings r WHERE r.station = p.station"
    " AND r.device = p.device ORDER BY r.t DESC LIMIT 1) AS t FROM pairs p),"
    " " VELMORA_LISTED_CTE ","
    " devs AS (SELECT station, device FROM latest UNION SELECT station, d->>'id' FROM listed),"
    " active AS (SELECT station, count(*) AS n FROM " VELMORA_ACTIVE_ALARMS " a WHERE event = 'raised'"
    " GROUP BY station),"
    " names AS (SELECT station FROM devs UNION SELECT station FROM velmora.stations UNION SELECT station FROM lists)"
    " SELECT n.station, coalesce(s.status = 'online', false), " VELMORA_UTC_TEXT("ls.t") ","
    " (SELECT count(*) FROM devs WHERE devs.station = n.station), coalesce(a.n, 0)"
    " FROM names n LEFT JOIN velmora.stations s USING (station)"
    " LEFT JOIN (SELECT station, max(t) AS t FROM latest GROUP BY station) ls USING (station)"
    " LEFT JOIN active a USING (station) ORDER BY n.station";

// Whether the station ($1) is known.
inline constexpr const char* kStationExists =
    "SELECT EXISTS (SELECT 1 FROM velmora.readings WHERE station = $1)"
    " OR EXISTS (SELECT 1 FROM velmora.stations WHERE station = $1)"
    " OR EXISTS (SELECT 1 FROM velmora.device_lists WHERE station = $1)";

// Whether the device ($2) of the station ($1) is known.
inline constexpr const char* kDeviceExists =
    "SELECT EXISTS (SELECT 1 FROM velmora.readings WHERE station = $1 AND device = $2)"
    " OR EXISTS (SELECT 1 FROM velmora.device_states WHERE station = $1 AND device = $2)"
    " OR EXISTS (SELECT 1 FROM velmora.device_lists l, jsonb_array_elements(CASE jsonb_typeof(l.devices)"
    " WHEN 'array' THEN l.devices ELSE '[]'::jsonb END) e(d) WHERE l.station = $1 AND e.d @> jsonb_build_object('id', $2::text))";

// One station's ($1) devices, in the order of its device list, then the others by id:
// id, name, model, online, time, status, current, voltage, channels of the list, and the numbers
// of current and voltage values of the latest good reading among the last 1,000 (a failed read
// has none, yet the page must know how many channels the device has).
inline constexpr const char* kDevices =
    "WITH RECURSIVE devs AS ("
    " (SELECT device FROM velmora.readings WHERE station = $1 ORDER BY device LIMIT 1)"
    " UNION ALL"
    " SELECT (SELECT r.device FROM velmora.readings r WHERE r.station = $1 AND r.device > d.device"
    " ORDER BY r.device LIMIT 1) FROM devs d WHERE d.device IS NOT NULL),"
    " " VELMORA_LISTED_CTE ","
    " mine AS (SELECT d, ord FROM listed WHERE station = $1),"
    " ids AS (SELECT id, min(ord) AS ord FROM (SELECT d->>'id' AS id, ord FROM mine"
    " UNION ALL SELECT device, NULL FROM devs WHERE device IS NOT NULL) x GROUP BY id)"
    " SELECT ids.id, m.d->>'name', coalesce(r.model, m.d->>'model'),"
    " coalesce(st.online, false) AND coalesce((SELECT s.status = 'online' FROM velmora.stations s"
    " WHERE s.station = $1), true),"
    " " VELMORA_UTC_TEXT("r.t") ", r.status, r.current::text, r.voltage::text,"
    " CASE jsonb_typeof(m.d->'channels') WHEN 'array' THEN jsonb_array_length(m.d->'channels') END,"
    " k.nc, k.nv"
    " FROM ids LEFT JOIN mine m ON m.d->>'id' = ids.id"
    " LEFT JOIN LATERAL (SELECT t, status, model, current, voltage FROM velmora.readings"
    " WHERE station = $1 AND device = ids.id ORDER BY t DESC LIMIT 1) r ON true"
    " LEFT JOIN LATERAL (SELECT online FROM velmora.device_states WHERE station = $1 AND device = ids.id"
    " ORDER BY t DESC LIMIT 1) st ON true"
    " LEFT JOIN LATERAL (SELECT array_length(x.current, 1) AS nc, array_length(x.voltage, 1) AS nv FROM"
    " (SELECT current, voltage, status, t FROM velmora.readings WHERE station = $1 AND device = ids.id"
    " ORDER BY t DESC LIMIT 1000) x WHERE x.status = 'Ok' ORDER BY x.t DESC LIMIT 1) k ON true"
    " ORDER BY ids.ord NULLS LAST, ids.id";

// The alarm columns every alarm answer has.
#define VELMORA_ALARM_COLUMNS                                                                                   \
  "station, device, " VELMORA_UTC_TEXT("t") ", event, channel, channel_name, quantity, side, value, \"limit\", " \
  VELMORA_UTC_TEXT("raised") ", acknowledged_by, message"

// The active alarms of one station ($1) or of all ($1 = ''), oldest first.
inline constexpr const char* kActiveAlarms =
    "SELECT " VELMORA_ALARM_COLUMNS " FROM " VELMORA_ACTIVE_ALARMS " a WHERE event = 'raised'"
    " ORDER BY t, station, device, channel";

// The alarm events of one station ($1) or of all ($1 = '') in [$2, $3), newest first, at most $4.
inline constexpr const char* kAlarmEvents =
    "SELECT " VELMORA_ALARM_COLUMNS " FROM velmora.alarm_events"
    " WHERE ($1 = '' OR station = $1) AND t >= $2::timestamptz AND t < $3::timestamptz"
    " ORDER BY t DESC, station, device, channel LIMIT $4::int";

// One channel ($3, counted from 1) of a device's ($1, $2) currents or voltages in [$5, $6), in
// buckets of $4 starting at $5: bucket start, min, avg, max, number of values. Buckets without
// values are not there.
#define VELMORA_SERIES(column)                                                                                 \
  "SELECT " VELMORA_UTC_TEXT("b") ", min(v), avg(v), max(v), count(*) FROM ("                                  \
  " SELECT date_bin($4::interval, t, $5::timestamptz) AS b, " column "[$3::int] AS v FROM velmora.readings"    \
  " WHERE station = $1 AND device = $2 AND t >= $5::timestamptz AND t < $6::timestamptz) r"                    \
  " WHERE v IS NOT NULL GROUP BY b ORDER BY b"
inline constexpr const char* kCurrentSeries = VELMORA_SERIES("current");
inline constexpr const char* kVoltageSeries = VELMORA_SERIES("voltage");

}  // namespace velmora::web::sql
