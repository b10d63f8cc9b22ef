#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/device_events.h"
#include "acquisition/worker_messages.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"

namespace velmora {

// The topics and payloads a station publishes (documented in docs/MQTT.md):
//   <prefix>/<station>/status              "online" (retained) / "offline" (retained, last will)
//   <prefix>/<station>/devices             the configured devices (retained)
//   <prefix>/<station>/<device>/state      {"online":true,"t":...,"message":...} (retained)
//   <prefix>/<station>/<device>/reading    {"t":...,"status":...,"model":...,"current":[...],"voltage":[...]}
//   <prefix>/<station>/<device>/alarm      {"t":...,"event":"raised|cleared|acknowledged",...}
// Payloads are UTF-8 JSON with times in ISO 8601 UTC with milliseconds.

inline constexpr const char* kStatusOnline = "online";
inline constexpr const char* kStatusOffline = "offline";

// A topic level may not be empty nor hold '/', '+', '#' or control characters.
bool IsValidTopicLevel(std::string_view level);

// A prefix is one or more valid levels joined by '/', not starting with '$'.
bool IsValidTopicPrefix(std::string_view prefix);

// The level with every character a level may not hold replaced by '_'; "_" for an empty text.
std::string TopicLevel(std::string_view text);

// The station part of the topics: a prefix and a station level, already valid.
struct TopicRoot {
  std::string prefix;
  std::string station;

  friend bool operator==(const TopicRoot&, const TopicRoot&) = default;
};

std::string StatusTopic(const TopicRoot& root);
std::string DevicesTopic(const TopicRoot& root);
// leaf: "state", "reading" or "alarm". The device Id is made a valid level.
std::string DeviceTopic(const TopicRoot& root, std::string_view deviceId, std::string_view leaf);

// The reading of an update: currents of the first channelCount channels, voltages only for
// models that measure them.
std::string ReadingPayload(const DeviceStatus& update, const ModelInfo& model);

std::string StatePayload(bool online, std::int64_t timeMs, std::string_view message);

enum class AlarmNoticeKind : int { Raised = 0, Cleared = 1, Acknowledged = 2 };

// One alarm message: raised or cleared (from the event tracker) or acknowledged by the operator.
// An acknowledgement names the alarm by its raising time and says who acknowledged it; channel
// -1 stands for the device-offline alarm of the alarm journal.
struct AlarmNotice {
  AlarmNoticeKind kind = AlarmNoticeKind::Raised;
  std::int64_t timeMs = 0;
  int channel = 0;          // index into the reading's arrays; -1: the device-offline alarm
  std::string channelName;  // as the window shows it
  AlarmQuantity quantity = AlarmQuantity::Current;
  AlarmSide side = AlarmSide::High;
  bool hasValue = true;  // acknowledgements carry no value
  double value = 0.0;
  double limit = 0.0;
  std::int64_t raisedMs = 0;  // acknowledgements: when the alarm was raised
  std::string by;             // acknowledgements: who acknowledged it
  std::string message;

  friend bool operator==(const AlarmNotice&, const AlarmNotice&) = default;
};

// "raised", "cleared" or "acknowledged".
const char* AlarmNoticeKindName(AlarmNoticeKind kind);

// The notice of a tracker event (AlarmRaised or AlarmCleared) of a configured device.
AlarmNotice AlarmNoticeOf(const DeviceEvent& event, const DeviceConfig& device);

std::string AlarmPayload(const AlarmNotice& notice);

// The configured devices with their model, channel names and limits (null when not set).
std::string DevicesPayload(const std::vector<DeviceConfig>& devices, std::int64_t timeMs);

}  // namespace velmora
