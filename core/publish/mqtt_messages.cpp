/*
 * Builds the MQTT topic names and JSON payloads of a station from configured devices, worker
 * updates and alarm notices. The topic checks and the TopicLevel repair share one rule for
 * forbidden characters, and DeviceTopic applies that repair only to a device Id that fails the
 * check. Each payload is written by hand into one string using small helpers for keys, ISO times
 * and limits, while strings and numbers go through the JSON writers of json_out.
 */
#include "publish/mqtt_messages.h"

#include "model/channel_rules.h"
#include "publish/iso_time.h"
#include "publish/json_out.h"

namespace velmora {

namespace {

// Control characters below 0x20 and DEL are forbidden along with the separator and both wildcards.
// Callers cast to unsigned char first, so UTF-8 bytes of 0x80 and above pass.
bool IsForbiddenInLevel(unsigned char c) { return c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7F; }

void AppendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void AppendTime(std::string& out, std::int64_t timeMs) {
  out += '"';
  out += FormatUtcIsoMs(timeMs);
  out += '"';
}

// Writes ",\"key\":" with its leading comma, so it must follow an earlier member. An unset limit
// becomes JSON null rather than a number.
void AppendLimit(std::string& out, const char* key, const AlarmLimit& limit) {
  out += ",\"";
  out += key;
  out += "\":";
  if (limit.set) {
    AppendJsonNumber(out, limit.value);
  } else {
    out += "null";
  }
}

}  // namespace

bool IsValidTopicLevel(std::string_view level) {
  if (level.empty()) return false;
  for (const char c : level) {
    if (IsForbiddenInLevel(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits at each '/' and checks every piece, so "site/a" passes while "site//a", "site/" and
// "/site" fail on their empty level. A leading '$' is refused because MQTT reserves such topics
// for the broker.
bool IsValidTopicPrefix(std::string_view prefix) {
  if (prefix.empty() || prefix.front() == '$') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = prefix.find('/', start);
    if (!IsValidTopicLevel(
            prefix.substr(start, slash == std::string_view::npos ? prefix.npos : slash - start))) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string TopicLevel(std::string_view text) {
  if (text.empty()) return "_";
  std::string out(text);
  for (char& c : out) {
    if (IsForbiddenInLevel(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

std::string StatusTopic(const TopicRoot& root) { return root.prefix + "/" + root.station + "/status"; }

std::string DevicesTopic(const TopicRoot& root) { return root.prefix + "/" + root.station + "/devices"; }

std::string DeviceTopic(const TopicRoot& root, std::string_view deviceId, std::string_view leaf) {
  std::string topic;
  // The extra 3 bytes are for the three '/' separators between the four parts.
  topic.reserve(root.prefix.size() + root.station.size() + deviceId.size() + leaf.size() + 3);
  topic += root.prefix;
  topic += '/';
  topic += root.station;
  topic += '/';
  // A valid Id is appended as it is, which avoids building a repaired copy in the usual case.
  if (IsValidTopicLevel(deviceId)) {
    topic += deviceId;
  } else {
    topic += TopicLevel(deviceId);
  }
  topic += '/';
  topic += leaf;
  return topic;
}

std::string ReadingPayload(const DeviceStatus& update, const ModelInfo& model) {
  // The count is clamped into 0..kMaxChannels, so a bad channelCount never reads past the fixed
  // arrays of the update.
  const int count =
      update.channelCount < 0 ? 0 : (update.channelCount > kMaxChannels ? kMaxChannels : update.channelCount);
  std::string out;
  out.reserve(96 + static_cast<std::size_t>(count) * 16);
  out += '{';
  AppendKey(out, "t");
  AppendTime(out, update.timeMs);
  out += ',';
  AppendKey(out, "status");
  out += '"';
  out += UpdateStatusName(update.status);
  out += "\",";
  AppendKey(out, "model");
  AppendJsonString(out, model.modelName);
  out += ',';
  AppendKey(out, "current");
  AppendJsonNumbers(out, update.current.data(), count);
  // Current-only models leave out the voltage member entirely. Other models always carry it, with
  // no numbers when the update has no voltage.
  if (model.layoutKind != kLayoutCurrentOnly) {
    out += ',';
    AppendKey(out, "voltage");
    AppendJsonNumbers(out, update.voltage.data(), update.hasVoltage != 0 ? count : 0);
  }
  out += '}';
  return out;
}

std::string StatePayload(bool online, std::int64_t timeMs, std::string_view message) {
  std::string out = "{";
  AppendKey(out, "online");
  out += online ? "true" : "false";
  out += ',';
  AppendKey(out, "t");
  AppendTime(out, timeMs);
  out += ',';
  AppendKey(out, "message");
  AppendJsonString(out, message);
  out += '}';
  return out;
}

const char* AlarmNoticeKindName(AlarmNoticeKind kind) {
  switch (kind) {
    case AlarmNoticeKind::Raised:
      return "raised";
    case AlarmNoticeKind::Cleared:
      return "cleared";
    case AlarmNoticeKind::Acknowledged:
      return "acknowledged";
  }
  // Reached only for a value outside the enum, which is then reported as raised.
  return "raised";
}

AlarmNotice AlarmNoticeOf(const DeviceEvent& event, const DeviceConfig& device) {
  AlarmNotice n;
  // Every event kind other than AlarmCleared becomes a raised notice.
  n.kind = event.kind == DeviceEventKind::AlarmCleared ? AlarmNoticeKind::Cleared : AlarmNoticeKind::Raised;
  n.timeMs = event.timeMs;
  n.channel = event.channel;
  // An out-of-range channel, such as -1 for the device-offline alarm, keeps an empty channel name.
  if (event.channel >= 0 && event.channel < kMaxChannels)
    n.channelName = ChannelDisplayName(device, event.channel);
  n.quantity = event.quantity;
  n.side = event.side;
  n.value = event.value;
  n.limit = event.limit;
  n.message = event.message;
  return n;
}

std::string AlarmPayload(const AlarmNotice& n) {
  std::string out = "{";
  AppendKey(out, "t");
  AppendTime(out, n.timeMs);
  out += ',';
  AppendKey(out, "event");
  out += '"';
  out += AlarmNoticeKindName(n.kind);
  out += "\",";
  AppendKey(out, "channel");
  out += std::to_string(n.channel);
  out += ',';
  AppendKey(out, "channelName");
  AppendJsonString(out, n.channelName);
  // The device-offline alarm (channel -1) has no quantity, side, value or limit, so those members
  // are left out.
  if (n.channel >= 0) {
    out += ',';
    AppendKey(out, "quantity");
    out += n.quantity == AlarmQuantity::Current ? "\"current\"" : "\"voltage\"";
    out += ',';
    AppendKey(out, "side");
    out += n.side == AlarmSide::Low ? "\"low\"" : "\"high\"";
    if (n.hasValue) {
      out += ',';
      AppendKey(out, "value");
      AppendJsonNumber(out, n.value);
    }
    out += ',';
    AppendKey(out, "limit");
    AppendJsonNumber(out, n.limit);
  }
  // Only acknowledgements carry the raising time and who acknowledged the alarm.
  if (n.kind == AlarmNoticeKind::Acknowledged) {
    out += ',';
    AppendKey(out, "raised");
    AppendTime(out, n.raisedMs);
    out += ',';
    AppendKey(out, "by");
    AppendJsonString(out, n.by);
  }
  out += ',';
  AppendKey(out, "message");
  AppendJsonString(out, n.message);
  out += '}';
  return out;
}

std::string DevicesPayload(const std::vector<DeviceConfig>& devices, std::int64_t timeMs) {
  std::string out = "{";
  AppendKey(out, "t");
  AppendTime(out, timeMs);
  out += ',';
  AppendKey(out, "devices");
  out += '[';
  bool firstDevice = true;
  for (const DeviceConfig& d : devices) {
    const ModelInfo& model = FindModelById(d.Model);
    if (!firstDevice) out += ',';
    firstDevice = false;
    out += '{';
    AppendKey(out, "id");
    AppendJsonString(out, d.Id);
    out += ',';
    AppendKey(out, "name");
    AppendJsonString(out, d.Name);
    out += ',';
    AppendKey(out, "model");
    AppendJsonString(out, model.modelName);
    out += ',';
    AppendKey(out, "interface");
    AppendJsonString(out, InterfaceText(d.Interface));
    out += ',';
    AppendKey(out, "enabled");
    out += d.Enabled != 0 ? "true" : "false";
    out += ',';
    AppendKey(out, "channels");
    out += '[';
    // Channels are bounded by both the model and kMaxChannels, so a model with more channels than
    // the arrays hold is cut short.
    for (int ch = 0; ch < model.channels && ch < kMaxChannels; ++ch) {
      const ChannelConfig& c = d.Channels[static_cast<std::size_t>(ch)];
      if (ch > 0) out += ',';
      out += '{';
      AppendKey(out, "name");
      AppendJsonString(out, ChannelDisplayName(d, ch));
      // Limits appear only for the quantities the layout measures on this channel.
      if (ChannelHasCurrent(model.layoutKind, ch)) {
        AppendLimit(out, "iMin", c.IMin);
        AppendLimit(out, "iMax", c.IMax);
      }
      if (ChannelHasVoltage(model.layoutKind, ch)) {
        AppendLimit(out, "uMin", c.UMin);
        AppendLimit(out, "uMax", c.UMax);
      }
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace velmora
