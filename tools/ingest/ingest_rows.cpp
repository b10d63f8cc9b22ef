/*
 * Turns one broker message (a topic and a payload) into rows of an IngestBatch, or into a reason
 * it is refused. The topic's last level picks the kind of message, and the levels before it give
 * the station and device. A status payload is taken as its bare text, and a reading first tries
 * the quick flat reader. Everything else is depth-checked, parsed with nlohmann::json and checked
 * member by member by the helpers, each of which writes a reason on the first failure.
 * AddSourceMessage keeps every message in sources, added or rejected, and BatchOf builds a whole
 * batch that way.
 */
#include "ingest_rows.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "flat_reading.h"
#include "publish/iso_time.h"

namespace velmora::ingest {

namespace {

using Json = nlohmann::json;

// Each slash starts a new level, so "a/b/" gives three levels (the last one empty) and a topic
// without a slash gives one; the result is never empty, which AddStationMessage's levels.back()
// relies on. The views point into topic and live only as long as it does.
std::vector<std::string_view> SplitTopic(std::string_view topic) {
  std::vector<std::string_view> levels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = topic.find('/', start);
    levels.push_back(topic.substr(start, slash == std::string_view::npos ? topic.npos : slash - start));
    if (slash == std::string_view::npos) return levels;
    start = slash + 1;
  }
}

// A missing member is a success only when it is not required, and out is then left as it was; a
// string over kMaxTextBytes is reported the same way as a non-string.
bool Text(const Json& object, const char* key, std::string& out, bool required, std::string& reason) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) reason = std::string("no \"") + key + "\"";
    return !required;
  }
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxTextBytes) {
    reason = std::string("\"") + key + "\" is not a text";
    return false;
  }
  if (!IsStorableText(it->get_ref<const std::string&>())) {
    reason = std::string("\"") + key + "\" holds a NUL character";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The time is first read as required text, so a missing or non-string member fails with Text's
// reason before any parsing.
bool Time(const Json& object, const char* key, std::int64_t& ms, std::string& reason) {
  std::string text;
  if (!Text(object, key, text, true, reason)) return false;
  if (!ParseUtcIsoMs(text, ms)) {
    reason = std::string("\"") + key + "\" is not an ISO 8601 UTC time: " + text;
    return false;
  }
  if (ms < kMinTimeMs || ms > kMaxTimeMs) {
    reason = std::string("\"") + key + "\" is before the year 1: " + text;
    return false;
  }
  return true;
}

bool Number(const Json& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return std::isfinite(out);
}

// The integer of a JSON number within [low, high]; false for a fraction or a value outside,
// however large (never narrowed first).
bool IntegerIn(const Json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
  // An unsigned value is compared with high before the cast, so a value above the int64 range
  // cannot wrap to a negative that passes; for example, 18446744073709551615 against high 15
  // returns false.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (high < 0 || u > static_cast<std::uint64_t>(high)) return false;
    out = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
  } else {
    return false;
  }
  return out >= low && out <= high;
}

// Channel values go into real columns: each must fit one.
bool Numbers(const Json& object, const char* key, std::vector<double>& out, std::string& reason) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->size() > kMaxChannelValues) {
    reason = std::string("\"") + key + "\" is not an array of at most 16 numbers";
    return false;
  }
  // The vector is cleared so that a reused row holds only this array's values.
  out.clear();
  for (const Json& v : *it) {
    double d = 0.0;
    if (!Number(v, d)) {
      reason = std::string("\"") + key + "\" holds something that is not a number";
      return false;
    }
    // A finite double can still miss a real: 1e39 is above the float maximum, and 1e-50 would
    // become 0 as a float; both are refused here with the value as sent.
    if (!FitsReal(d)) {
      reason = std::string("\"") + key + "\" holds a value outside the range of a real: " + v.dump();
      return false;
    }
    out.push_back(d);
  }
  return true;
}

// Whether no string (key or value) below the value holds a NUL, which jsonb refuses. The depth
// was bounded before parsing.
bool NoNulInside(const Json& value) {
  // Object keys are checked as well as values, since jsonb stores both.
  if (value.is_string()) return IsStorableText(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!IsStorableText(it.key()) || !NoNulInside(it.value())) return false;
    }
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (!NoNulInside(item)) return false;
    }
  }
  return true;
}

bool OptionalNumber(const Json& object, const char* key, std::optional<double>& out, std::string& reason) {
  const auto it = object.find(key);
  // A null member counts as absent and leaves out empty.
  if (it == object.end() || it->is_null()) return true;
  double d = 0.0;
  if (!Number(*it, d)) {
    reason = std::string("\"") + key + "\" is not a number";
    return false;
  }
  out = d;
  return true;
}

bool ParseReading(const Json& j, ReadingRow& row, std::string& reason) {
  if (!Time(j, "t", row.timeMs, reason) || !Text(j, "status", row.status, true, reason) ||
      !Text(j, "model", row.model, true, reason) || !Numbers(j, "current", row.current, reason)) {
    return false;
  }
  // The status is checked only after every required member has been read, so a missing member is
  // reported before an unknown status.
  if (row.status != "Ok" && row.status != "ReadFailed" && row.status != "LinkUnavailable") {
    reason = "unknown status " + row.status;
    return false;
  }
  // A present "voltage" must be an array; "voltage": null fails in Numbers.
  if (j.contains("voltage")) {
    std::vector<double> voltage;
    if (!Numbers(j, "voltage", voltage, reason)) return false;
    row.voltage = std::move(voltage);
  }
  return true;
}

bool ParseState(const Json& j, StateRow& row, std::string& reason) {
  const auto online = j.find("online");
  if (online == j.end() || !online->is_boolean()) {
    reason = "\"online\" is not true or false";
    return false;
  }
  row.online = online->get<bool>();
  // "message" is optional and stays empty when absent.
  return Time(j, "t", row.timeMs, reason) && Text(j, "message", row.message, false, reason);
}

bool ParseAlarm(const Json& j, AlarmRow& row, std::string& reason) {
  if (!Time(j, "t", row.timeMs, reason) || !Text(j, "event", row.event, true, reason)) return false;
  if (row.event != "raised" && row.event != "cleared" && row.event != "acknowledged") {
    reason = "unknown alarm event " + row.event;
    return false;
  }
  const auto channel = j.find("channel");
  std::int64_t channelNumber = 0;
  // Channel numbers run from -1 to kMaxChannelValues - 1, which is -1 to 15; a fraction or a
  // string fails IntegerIn.
  if (channel == j.end() ||
      !IntegerIn(*channel, -1, static_cast<std::int64_t>(kMaxChannelValues) - 1, channelNumber)) {
    reason = "\"channel\" is not a channel number";
    return false;
  }
  row.channel = static_cast<int>(channelNumber);
  if (!Text(j, "channelName", row.channelName, false, reason) ||
      !Text(j, "message", row.message, false, reason) || !Text(j, "by", row.by, false, reason) ||
      !OptionalNumber(j, "value", row.value, reason) || !OptionalNumber(j, "limit", row.limit, reason)) {
    return false;
  }
  // Quantity and side are required only for channel alarms (channel 0 or above), not for channel
  // -1.
  if (row.channel >= 0) {
    if (!Text(j, "quantity", row.quantity, true, reason) || !Text(j, "side", row.side, true, reason))
      return false;
    if ((row.quantity != "current" && row.quantity != "voltage") ||
        (row.side != "low" && row.side != "high")) {
      reason = "unknown alarm quantity or side";
      return false;
    }
  }
  if (j.contains("raised")) {
    std::int64_t raised = 0;
    if (!Time(j, "raised", raised, reason)) return false;
    row.raisedMs = raised;
  }
  return true;
}

}  // namespace

// Only brackets outside strings count, and an escaped quote does not end a string; for example,
// {"a":[1]} reaches depth 2. It does not check that the JSON is valid, so a stray closing bracket
// only lowers the count.
bool JsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Each multi-byte sequence is decoded fully before it is judged: C3 A9 gives 0xE9, at least 0x80,
// and is accepted; C1 81 gives 0x41, below 0x80, so it is an overlong form and is refused.
bool IsStorableText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c == 0) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    std::uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07u;
    } else {
      return false;
    }
    // The lead byte needs extra continuation bytes after it, so fewer than extra + 1 bytes left
    // means a truncated sequence.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    p += extra + 1;
  }
  return true;
}

// The last test catches underflow: a nonzero double whose float is 0.0f would be stored as zero.
bool FitsReal(double value) {
  if (!std::isfinite(value)) return false;
  const auto single = static_cast<float>(value);
  return std::isfinite(single) && (single != 0.0f || value == 0.0);
}

// The leaf sets the least number of levels: prefix/station/leaf for station topics and
// prefix/station/device/leaf for device topics. For "plant/s1/d7/reading" the station is levels[1]
// "s1" and the device is levels[2] "d7".
bool AddStationMessage(std::string_view topic, std::string_view payload, IngestBatch& batch,
                       std::string& reason) {
  const std::vector<std::string_view> levels = SplitTopic(topic);
  const std::string_view leaf = levels.back();
  const bool stationLeaf = leaf == "status" || leaf == "devices";
  const bool deviceLeaf = leaf == "reading" || leaf == "state" || leaf == "alarm";
  if ((stationLeaf && levels.size() < 3) || (deviceLeaf && levels.size() < 4) ||
      (!stationLeaf && !deviceLeaf)) {
    reason = "not a station topic";
    return false;
  }
  const std::string station(levels[levels.size() - (stationLeaf ? 2 : 3)]);
  if (station.empty() || station.size() > kMaxTextBytes || !IsStorableText(station)) {
    reason = "empty or unreadable station in the topic";
    return false;
  }
  // The status payload is compared as plain text, not parsed as JSON, so "\"online\"" is refused.
  if (leaf == "status") {
    if (payload != "online" && payload != "offline") {
      reason = "status is neither online nor offline";
      return false;
    }
    batch.statuses.push_back({station, std::string(payload)});
    return true;
  }

  if (leaf == "reading") {
    // Nearly every message is a reading in the station's own form: the quick reader takes it
    // without building a document; anything else goes through the full parser below.
    const std::string_view device = levels[levels.size() - 2];
    // A device that fails here is not refused yet; the message falls through, and the full path
    // refuses it with its reason after parsing.
    if (!device.empty() && device.size() <= kMaxTextBytes && IsStorableText(device)) {
      ReadingRow row;
      if (ReadFlatReading(payload, row)) {
        row.station = station;
        row.device = device;
        batch.readings.push_back(std::move(row));
        return true;
      }
    }
  }

  // The depth is bounded before parsing because the parser recurses once per level.
  if (!JsonDepthWithin(payload, kMaxJsonDepth)) {
    reason = "the payload nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  Json j = Json::parse(payload.begin(), payload.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    reason = "the payload is not a JSON object";
    return false;
  }
  if (leaf == "devices") {
    DeviceListRow row;
    row.station = station;
    const auto devices = j.find("devices");
    if (!Time(j, "t", row.timeMs, reason)) return false;
    if (devices == j.end() || !devices->is_array()) {
      reason = "\"devices\" is not an array";
      return false;
    }
    if (!NoNulInside(*devices)) {
      reason = "\"devices\" holds a NUL character";
      return false;
    }
    // The array is written again compactly; NULs were refused above, and invalid UTF-8 is replaced
    // instead of throwing.
    row.devicesJson = devices->dump(-1, ' ', false, Json::error_handler_t::replace);
    batch.deviceLists.push_back(std::move(row));
    return true;
  }
  const std::string device(levels[levels.size() - 2]);
  if (device.empty() || device.size() > kMaxTextBytes || !IsStorableText(device)) {
    reason = "empty or unreadable device in the topic";
    return false;
  }
  if (leaf == "reading") {
    ReadingRow row;
    row.station = station;
    row.device = device;
    if (!ParseReading(j, row, reason)) return false;
    batch.readings.push_back(std::move(row));
  } else if (leaf == "state") {
    StateRow row;
    row.station = station;
    row.device = device;
    if (!ParseState(j, row, reason)) return false;
    batch.states.push_back(std::move(row));
  } else {
    AlarmRow row;
    row.station = station;
    row.device = device;
    if (!ParseAlarm(j, row, reason)) return false;
    batch.alarms.push_back(std::move(row));
  }
  return true;
}

// AddStationMessage leaves the batch unchanged on failure, so each message adds exactly one rows
// entry or one rejected row, plus one sources entry.
bool AddSourceMessage(std::string topic, std::string payload, IngestBatch& batch, std::string& reason) {
  const bool added = AddStationMessage(topic, payload, batch, reason);
  if (!added) batch.rejected.push_back({topic, payload, reason});
  batch.sources.push_back({std::move(topic), std::move(payload)});
  return added;
}

// One reason string is shared across the range; refusals are kept as rejected rows, so the return
// values are not needed.
IngestBatch BatchOf(const SourceMessage* begin, const SourceMessage* end) {
  IngestBatch batch;
  std::string reason;
  for (const SourceMessage* m = begin; m != end; ++m) AddSourceMessage(m->topic, m->payload, batch, reason);
  return batch;
}

}  // namespace velmora::ingest
