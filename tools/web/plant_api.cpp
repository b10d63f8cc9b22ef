/*
 * Turns query parameters into checked values, runs the statements of plant_sql.h through Database
 * with those values bound, and writes each result row by row into JSON text with the json_out
 * helpers. Each handler validates its parameters first, so malformed ones get 400 before any query
 * runs. Known then confirms that the station or device exists (404 otherwise), and only after that
 * does the data statement run. A failed query maps to 503 when the database is down and to 500
 * otherwise. PostgreSQL returns booleans as "t" or "f", numbers and times as text, and NULL as an
 * empty optional.
 */
#include "plant_api.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "json_out.h"
#include "plant_sql.h"
#include "publish/iso_time.h"

namespace velmora::web {

namespace {

constexpr std::int64_t kHourMs = 3600LL * 1000;

ApiAnswer Refusal(int status, std::string_view reason) { return {status, JsonError(reason)}; }

ApiAnswer DatabaseRefusal(const QueryResult& result) {
  if (result.outcome == QueryResult::Outcome::Down) return Refusal(503, "database unavailable");
  return Refusal(500, "database error");
}

// The single value of a parameter. Absent: nullopt and no reason; given twice: a reason.
std::optional<std::string> Single(const QueryParams& params, const std::string& name, std::string& reason) {
  // Relies on reason being empty on entry: callers test reason.empty() afterwards to tell a
  // duplicate from an absent parameter.
  const auto [first, last] = params.equal_range(name);
  if (first == last) return std::nullopt;
  if (std::next(first) != last) {
    reason = name + ": given more than once";
    return std::nullopt;
  }
  return first->second;
}

bool CheckName(const std::string& name, const std::string& value, std::string& reason) {
  if (value.empty() || value.size() > kMaxNameBytes || !IsCleanText(value)) {
    reason = name + ": must be 1 to " + std::to_string(kMaxNameBytes) + " bytes of UTF-8 text";
    return false;
  }
  return true;
}

// The whole text must be a number in [low, high], so "", "3x" and " 3" are all refused.
bool ParseInt(const std::string& text, int low, int high, int& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= low &&
         value <= high;
}

// The optional time parameter; false with a reason when it is there and malformed.
bool ParseTime(const QueryParams& params, const std::string& name, std::int64_t fallback, std::int64_t& ms,
               std::string& reason) {
  const std::optional<std::string> text = Single(params, name, reason);
  if (!reason.empty()) return false;
  ms = fallback;
  if (!text) return true;
  if (!ParseUtcIsoMs(*text, ms)) {
    reason = name + ": not an ISO 8601 UTC time such as 2025-03-14T08:30:00Z";
    return false;
  }
  return true;
}

// The range [from, to) with its defaults (the last window before now); to after from, at most
// kMaxRangeMs long.
bool ParseRange(const QueryParams& params, std::int64_t nowMs, std::int64_t window, std::int64_t& fromMs,
                std::int64_t& toMs, std::string& reason) {
  // "to" is read first because the default of "from" is derived from it. With neither given and a
  // 24 h window, to = nowMs and from = nowMs - 86,400,000; with only "to" given, from is 24 h
  // before it.
  if (!ParseTime(params, "to", nowMs, toMs, reason)) return false;
  if (!ParseTime(params, "from", toMs - window, fromMs, reason)) return false;
  if (toMs <= fromMs) {
    reason = "to: must be later than from";
    return false;
  }
  if (toMs - fromMs > kMaxRangeMs) {
    reason = "from, to: the range may be at most 400 days";
    return false;
  }
  return true;
}

std::string TextOr(const std::optional<std::string>& value) { return value ? *value : std::string(); }

void AppendTextOrNull(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    AppendJsonString(out, *value);
  } else {
    out += "null";
  }
}

// A PostgreSQL array text ("{1.25,2,NULL}") as a JSON array of at least minLength values, null
// for the missing ones; null itself when the column was NULL.
void AppendArray(std::string& out, const std::optional<std::string>& text, std::size_t minLength) {
  if (!text) {
    out += "null";
    return;
  }
  std::string_view rest(*text);
  // The braces are stripped and the items split on commas: "{1.25,2,NULL}" with minLength 4 gives
  // [1.25,2,null,null], because NULL does not parse as a number; "{}" gives minLength nulls.
  if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') rest = rest.substr(1, rest.size() - 2);
  out += '[';
  std::size_t count = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (count++ > 0) out += ',';
    AppendJsonNumberText(out, item);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // Pads with null up to minLength; a longer array keeps all of its items.
  for (; count < minLength; ++count) out += count > 0 ? ",null" : "null";
  out += ']';
}

// One alarm row of VELMORA_ALARM_COLUMNS as a JSON object.
void AppendAlarm(std::string& out, const Row& r) {
  // The indexes follow the 13-column order of VELMORA_ALARM_COLUMNS. t and raised may be NULL and
  // then become null; the other text columns become "" and the numeric ones become null.
  out += "{\"station\":";
  AppendJsonString(out, TextOr(r[0]));
  out += ",\"device\":";
  AppendJsonString(out, TextOr(r[1]));
  out += ",\"t\":";
  AppendTextOrNull(out, r[2]);
  out += ",\"event\":";
  AppendJsonString(out, TextOr(r[3]));
  out += ",\"channel\":";
  AppendJsonNumberText(out, TextOr(r[4]));
  out += ",\"channelName\":";
  AppendJsonString(out, TextOr(r[5]));
  out += ",\"quantity\":";
  AppendJsonString(out, TextOr(r[6]));
  out += ",\"side\":";
  AppendJsonString(out, TextOr(r[7]));
  out += ",\"value\":";
  AppendJsonNumberText(out, TextOr(r[8]));
  out += ",\"limit\":";
  AppendJsonNumberText(out, TextOr(r[9]));
  out += ",\"raised\":";
  AppendTextOrNull(out, r[10]);
  out += ",\"by\":";
  AppendJsonString(out, TextOr(r[11]));
  out += ",\"message\":";
  AppendJsonString(out, TextOr(r[12]));
  out += '}';
}

}  // namespace

bool ParseSeriesRequest(const QueryParams& params, std::int64_t nowMs, SeriesRequest& request, std::string& reason) {
  // Cleared so that each call to Single can signal a duplicate through a non-empty reason.
  reason.clear();
  const std::optional<std::string> station = Single(params, "station", reason);
  if (!reason.empty()) return false;
  const std::optional<std::string> device = Single(params, "device", reason);
  if (!reason.empty()) return false;
  // An absent station or device becomes "" and fails CheckName, which makes the dereferences below
  // sound.
  if (!CheckName("station", TextOr(station), reason) || !CheckName("device", TextOr(device), reason)) return false;
  request.station = *station;
  request.device = *device;

  const std::optional<std::string> quantity = Single(params, "quantity", reason);
  if (!reason.empty()) return false;
  // An absent quantity is nullopt, which differs from both strings, so quantity is required.
  if (quantity != "current" && quantity != "voltage") {
    reason = "quantity: must be current or voltage";
    return false;
  }
  request.voltage = quantity == "voltage";

  const std::optional<std::string> channel = Single(params, "channel", reason);
  if (!reason.empty()) return false;
  // channel is required and is counted from 0 up to kMaxChannel (15).
  if (!channel || !ParseInt(*channel, 0, kMaxChannel, request.channel)) {
    reason = "channel: must be a whole number from 0 to " + std::to_string(kMaxChannel);
    return false;
  }

  const std::optional<std::string> points = Single(params, "points", reason);
  if (!reason.empty()) return false;
  request.points = kDefaultPoints;
  if (points && !ParseInt(*points, 1, kMaxPoints, request.points)) {
    reason = "points: must be a whole number from 1 to " + std::to_string(kMaxPoints);
    return false;
  }
  if (!ParseRange(params, nowMs, 24 * kHourMs, request.fromMs, request.toMs, reason)) return false;
  const std::int64_t range = request.toMs - request.fromMs;
  // Rounded up so that the number of buckets never needs to exceed points: 24 h (86,400,000 ms) at
  // 1000 points gives 86,400 ms, and 1000 ms at 3 points gives 334 ms, three buckets spanning 1002
  // ms.
  request.stepMs = (range + request.points - 1) / request.points;
  return true;
}

ApiAnswer PlantApi::Known(const std::string& station, const std::string* device) {
  // One EXISTS query per check; its single boolean column comes back as "t" when the station or
  // device is known.
  const QueryResult result = device == nullptr ? db_.Query(sql::kStationExists, {station})
                                               : db_.Query(sql::kDeviceExists, {station, *device});
  if (!result.ok()) return DatabaseRefusal(result);
  if (result.rows.empty() || result.rows[0].empty() || result.rows[0][0] != "t")
    return Refusal(404, device == nullptr ? "unknown station" : "unknown device");
  // Status 0 is not an HTTP code: it marks "known", and callers return any other answer as it is.
  return {0, {}};
}

ApiAnswer PlantApi::Stations() {
  // The empty $1 selects every station for the active-alarm count.
  const QueryResult result = db_.Query(sql::kStations, {""});
  if (!result.ok()) return DatabaseRefusal(result);
  std::string out = "[";
  for (const Row& r : result.rows) {
    // out is "[" until the first object is written, so a size above 1 means a comma is needed.
    if (out.size() > 1) out += ',';
    out += "{\"station\":";
    AppendJsonString(out, TextOr(r[0]));
    out += ",\"online\":";
    out += r[1] == "t" ? "true" : "false";
    out += ",\"lastSeen\":";
    AppendTextOrNull(out, r[2]);
    out += ",\"devices\":";
    AppendJsonNumberText(out, TextOr(r[3]));
    out += ",\"activeAlarms\":";
    AppendJsonNumberText(out, TextOr(r[4]));
    out += '}';
  }
  out += ']';
  return {200, out};
}

ApiAnswer PlantApi::Devices(const std::string& station) {
  std::string reason;
  if (!CheckName("station", station, reason)) return Refusal(400, reason);
  if (ApiAnswer known = Known(station, nullptr); known.status != 0) return known;
  const QueryResult devices = db_.Query(sql::kDevices, {station});
  if (!devices.ok()) return DatabaseRefusal(devices);
  // All active alarms of the station come back in one query and are matched to each device below.
  const QueryResult alarms = db_.Query(sql::kActiveAlarms, {station});
  if (!alarms.ok()) return DatabaseRefusal(alarms);

  std::string out = "[";
  for (const Row& r : devices.rows) {
    if (out.size() > 1) out += ',';
    // Channels: as many as the device list names or the latest good reading held.
    int listed = 0;
    int currents = 0;
    int voltages = 0;
    // Columns 8 to 10 hold the list's channel count and the value counts of the latest good
    // reading; a NULL column leaves its count at 0.
    if (r[8]) ParseInt(*r[8], 0, 1024, listed);
    if (r[9]) ParseInt(*r[9], 0, 1024, currents);
    if (r[10]) ParseInt(*r[10], 0, 1024, voltages);
    // The current array is padded to the larger of the listed and read channel counts: a list of 8
    // channels and a reading of 4 values gives 8 entries, the last four null.
    const std::size_t channels = static_cast<std::size_t>(std::max(listed, currents));
    out += "{\"id\":";
    AppendJsonString(out, TextOr(r[0]));
    out += ",\"name\":";
    AppendJsonString(out, TextOr(r[1]));
    out += ",\"model\":";
    AppendJsonString(out, TextOr(r[2]));
    out += ",\"online\":";
    out += r[3] == "t" ? "true" : "false";
    out += ",\"time\":";
    AppendTextOrNull(out, r[4]);
    out += ",\"status\":";
    AppendTextOrNull(out, r[5]);
    out += ",\"current\":";
    // A NULL current column becomes "{}", so the device still shows one null per channel rather
    // than a plain null.
    AppendArray(out, r[6] ? r[6] : std::optional<std::string>("{}"), channels);
    out += ",\"voltage\":";
    // Models without voltage have none (null); a failed read of one with voltage has an empty
    // array, which becomes one null per channel.
    AppendArray(out, r[7] || voltages > 0 ? (r[7] ? r[7] : std::optional<std::string>("{}")) : std::nullopt,
                static_cast<std::size_t>(voltages));
    out += ",\"alarms\":[";
    bool first = true;
    for (const Row& a : alarms.rows) {
      // Column 1 of an alarm row is the device; the alarm list is walked once for each device.
      if (a[1] != r[0]) continue;
      if (!first) out += ',';
      first = false;
      AppendAlarm(out, a);
    }
    out += "]}";
  }
  out += ']';
  return {200, out};
}

ApiAnswer PlantApi::Series(const QueryParams& params, std::int64_t nowMs) {
  SeriesRequest request;
  std::string reason;
  if (!ParseSeriesRequest(params, nowMs, request, reason)) return Refusal(400, reason);
  // The parameters are fully checked before Known, so a malformed request never reaches the
  // database.
  if (ApiAnswer known = Known(request.station, &request.device); known.status != 0) return known;
  // SQL arrays count from 1, hence channel + 1; the step is passed as interval text such as "86400
  // milliseconds".
  const QueryResult result =
      db_.Query(request.voltage ? sql::kVoltageSeries : sql::kCurrentSeries,
                {request.station, request.device, std::to_string(request.channel + 1),
                 std::to_string(request.stepMs) + " milliseconds", FormatUtcIsoMs(request.fromMs),
                 FormatUtcIsoMs(request.toMs)});
  if (!result.ok()) return DatabaseRefusal(result);
  // step, from and to echo the values actually used, so a client that left them out learns the
  // defaults.
  std::string out = "{\"step\":" + std::to_string(request.stepMs) + ",\"from\":";
  AppendJsonString(out, FormatUtcIsoMs(request.fromMs));
  out += ",\"to\":";
  AppendJsonString(out, FormatUtcIsoMs(request.toMs));
  out += ",\"points\":[";
  // Buckets without values are absent, so there may be fewer points than requested and gaps
  // between their times.
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    const Row& r = result.rows[i];
    if (i > 0) out += ',';
    out += "{\"t\":";
    AppendTextOrNull(out, r[0]);
    out += ",\"min\":";
    AppendJsonNumberText(out, TextOr(r[1]));
    out += ",\"avg\":";
    AppendJsonNumberText(out, TextOr(r[2]));
    out += ",\"max\":";
    AppendJsonNumberText(out, TextOr(r[3]));
    out += ",\"n\":";
    AppendJsonNumberText(out, TextOr(r[4]));
    out += '}';
  }
  out += "]}";
  return {200, out};
}

ApiAnswer PlantApi::Alarms(const QueryParams& params, std::int64_t nowMs) {
  std::string reason;
  const std::optional<std::string> station = Single(params, "station", reason);
  if (!reason.empty()) return Refusal(400, reason);
  if (station && !CheckName("station", *station, reason)) return Refusal(400, reason);
  const std::optional<std::string> active = Single(params, "active", reason);
  if (!reason.empty()) return Refusal(400, reason);
  // Only "0" and "1" are accepted, and "0" behaves the same as leaving the parameter out.
  if (active && *active != "0" && *active != "1") return Refusal(400, "active: must be 0 or 1");
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  // The range is checked even when active=1, although that query does not use it.
  if (!ParseRange(params, nowMs, 24 * kHourMs, fromMs, toMs, reason)) return Refusal(400, reason);
  if (station) {
    // Without a station the request covers every station, so no existence check is made.
    if (ApiAnswer known = Known(*station, nullptr); known.status != 0) return known;
  }
  // An absent station is passed as "", which the statements read as every station; events come
  // newest first and are capped at kMaxAlarmEvents (1000).
  const QueryResult result =
      active == "1" ? db_.Query(sql::kActiveAlarms, {TextOr(station)})
                    : db_.Query(sql::kAlarmEvents, {TextOr(station), FormatUtcIsoMs(fromMs), FormatUtcIsoMs(toMs),
                                                    std::to_string(kMaxAlarmEvents)});
  if (!result.ok()) return DatabaseRefusal(result);
  std::string out = "[";
  for (const Row& r : result.rows) {
    if (out.size() > 1) out += ',';
    AppendAlarm(out, r);
  }
  out += ']';
  return {200, out};
}

}  // namespace velmora::web
