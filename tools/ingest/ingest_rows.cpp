#include "ingest_rows.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "publish/iso_time.h"

namespace velmora::ingest {

namespace {

using Json = nlohmann::json;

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
  out = it->get<std::string>();
  return true;
}

bool Time(const Json& object, const char* key, std::int64_t& ms, std::string& reason) {
  std::string text;
  if (!Text(object, key, text, true, reason)) return false;
  if (!ParseUtcIsoMs(text, ms)) {
    reason = std::string("\"") + key + "\" is not an ISO 8601 UTC time: " + text;
    return false;
  }
  return true;
}

bool Number(const Json& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return std::isfinite(out);
}

bool Numbers(const Json& object, const char* key, std::vector<double>& out, std::string& reason) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->size() > kMaxChannelValues) {
    reason = std::string("\"") + key + "\" is not an array of at most 16 numbers";
    return false;
  }
  out.clear();
  for (const Json& v : *it) {
    double d = 0.0;
    if (!Number(v, d)) {
      reason = std::string("\"") + key + "\" holds something that is not a number";
      return false;
    }
    out.push_back(d);
  }
  return true;
}

bool OptionalNumber(const Json& object, const char* key, std::optional<double>& out, std::string& reason) {
  const auto it = object.find(key);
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
  if (row.status != "Ok" && row.status != "ReadFailed" && row.status != "LinkUnavailable") {
    reason = "unknown status " + row.status;
    return false;
  }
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
  return Time(j, "t", row.timeMs, reason) && Text(j, "message", row.message, false, reason);
}

bool ParseAlarm(const Json& j, AlarmRow& row, std::string& reason) {
  if (!Time(j, "t", row.timeMs, reason) || !Text(j, "event", row.event, true, reason)) return false;
  if (row.event != "raised" && row.event != "cleared" && row.event != "acknowledged") {
    reason = "unknown alarm event " + row.event;
    return false;
  }
  const auto channel = j.find("channel");
  if (channel == j.end() || !channel->is_number_integer() || channel->get<int>() < -1 ||
      channel->get<int>() >= static_cast<int>(kMaxChannelValues)) {
    reason = "\"channel\" is not a channel number";
    return false;
  }
  row.channel = channel->get<int>();
  if (!Text(j, "channelName", row.channelName, false, reason) ||
      !Text(j, "message", row.message, false, reason) || !Text(j, "by", row.by, false, reason) ||
      !OptionalNumber(j, "value", row.value, reason) || !OptionalNumber(j, "limit", row.limit, reason)) {
    return false;
  }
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
  if (station.empty() || station.size() > kMaxTextBytes) {
    reason = "empty station in the topic";
    return false;
  }
  if (leaf == "status") {
    if (payload != "online" && payload != "offline") {
      reason = "status is neither online nor offline";
      return false;
    }
    batch.statuses.push_back({station, std::string(payload)});
    return true;
  }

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
    row.devicesJson = devices->dump(-1, ' ', false, Json::error_handler_t::replace);
    batch.deviceLists.push_back(std::move(row));
    return true;
  }
  const std::string device(levels[levels.size() - 2]);
  if (device.empty() || device.size() > kMaxTextBytes) {
    reason = "empty device in the topic";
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

}  // namespace velmora::ingest
