#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/device_events.h"
#include "acquisition/worker_messages.h"
#include "model/device_config.h"

namespace velmora::history {

// Time bounds that include everything.
inline constexpr std::int64_t kStartOfTime = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kEndOfTime = std::numeric_limits<std::int64_t>::max();

// The records the history database holds, as its readers see them. All times are UTC
// milliseconds since 1970-01-01. A value that was not measured reads as NaN.

// A device that has history: the settings it was last recorded with and the span of its data.
struct RecordedDevice {
  std::string id;
  std::string name;
  int model = 0;
  std::string modelName;
  int channelCount = 0;  // the model's channel count
  bool hasVoltage = false;
  std::array<std::string, kMaxChannels> channelNames{};  // display names; empty beyond channelCount
  std::array<ChannelConfig, kMaxChannels> channels{};    // names and limits as last configured
  std::int64_t firstMs = 0;  // the first reading or minute aggregate kept; 0 when none
  std::int64_t lastMs = 0;   // the last one; 0 when none
  std::optional<std::int64_t> deletedMs;  // set once the device was deleted from the configuration

  friend bool operator==(const RecordedDevice&, const RecordedDevice&) = default;
};

// One kept reading: the last reading of its record interval, with the minimum and maximum of every
// channel over the successful readings of that interval (so a short spike is kept).
struct RecordedReading {
  std::int64_t timeMs = 0;  // the time of the last reading of the interval
  UpdateStatus status = UpdateStatus::Ok;
  std::string message;
  int samples = 1;        // readings folded into this row
  int channelCount = 0;   // 0: no values (no successful reading in the interval)
  bool hasVoltage = false;
  std::array<double, kMaxChannels> current{};  // the last successful reading's values
  std::array<double, kMaxChannels> currentMin{};
  std::array<double, kMaxChannels> currentMax{};
  std::array<double, kMaxChannels> voltage{};
  std::array<double, kMaxChannels> voltageMin{};
  std::array<double, kMaxChannels> voltageMax{};

  friend bool operator==(const RecordedReading&, const RecordedReading&) = default;
};

struct ChannelStats {
  double min = 0.0;
  double mean = 0.0;
  double max = 0.0;

  friend bool operator==(const ChannelStats&, const ChannelStats&) = default;
};

// The successful readings of one device within one minute.
struct MinuteAggregate {
  std::int64_t minuteMs = 0;  // the start of the minute
  int count = 0;              // successful readings in it
  int channelCount = 0;
  bool hasVoltage = false;
  std::array<ChannelStats, kMaxChannels> current{};
  std::array<ChannelStats, kMaxChannels> voltage{};

  friend bool operator==(const MinuteAggregate&, const MinuteAggregate&) = default;
};

enum class EventKind : int {
  Online = 0,
  Offline = 1,
  AlarmRaised = 2,
  AlarmCleared = 3,
  Link = 4,                // a log line of a worker (link opened, lost, reconnected ...)
  AcquisitionStarted = 5,
  AcquisitionStopped = 6,
  RecordingGap = 7,        // readings were dropped or not recorded; message says how many / why
  DeviceAdded = 8,
  DeviceEdited = 9,
  DeviceDeleted = 10,
};

// Groups of kinds, as the event filters name them.
enum class EventCategory : int { Online, Alarm, Link, Config, Acquisition, Gap };

// "online", "offline", "alarm-raised", "alarm-cleared", "link", "acquisition-start",
// "acquisition-stop", "gap", "device-added", "device-edited", "device-deleted": the text stored.
const char* EventKindName(EventKind kind);
std::optional<EventKind> EventKindFromName(const std::string& name);

EventCategory CategoryOf(EventKind kind);
// "online", "alarm", "link", "config", "acquisition", "gap".
const char* EventCategoryName(EventCategory category);
std::optional<EventCategory> EventCategoryFromName(const std::string& name);

// The kinds of a category, in kind order.
std::vector<EventKind> KindsOf(EventCategory category);

// "current" / "voltage", "low" / "high".
const char* QuantityName(AlarmQuantity quantity);
const char* SideName(AlarmSide side);
std::optional<AlarmQuantity> QuantityFromName(const std::string& name);
std::optional<AlarmSide> SideFromName(const std::string& name);

struct HistoryEvent {
  std::int64_t id = 0;
  std::int64_t timeMs = 0;
  EventKind kind = EventKind::Link;
  std::string deviceId;  // empty for station-wide events (start, stop, gap, most link lines)
  int channel = -1;      // alarms: the channel index 0 to 15
  AlarmQuantity quantity = AlarmQuantity::Current;
  AlarmSide side = AlarmSide::High;
  double value = 0.0;  // alarms: the value; NaN otherwise
  double limit = 0.0;  // alarms: the limit crossed; NaN otherwise
  std::string message;  // offline: the failure; link: the log line; config: what changed; gap: how many

  friend bool operator==(const HistoryEvent&, const HistoryEvent&) = default;
};

struct EventFilter {
  std::int64_t fromMs = kStartOfTime;  // inclusive
  std::int64_t toMs = kEndOfTime;      // exclusive
  std::string deviceId;     // empty: every device and the station-wide events
  std::vector<EventCategory> categories;  // empty: every kind
  bool stationWide = false;  // only the events of no device (start, stop, gap, most link lines)
  std::size_t limit = 0;    // 0: no limit; otherwise the first ones in time order
};

// The text of the device-offline alarm in the journal.
inline constexpr const char* kOfflineAlarmText = "通讯中断";

enum class AlarmType : int { Channel = 0, Offline = 1 };

// One entry of the alarm journal: a channel alarm (one channel, quantity and side) or the
// device-offline alarm, from its raising to its clearing.
struct AlarmRecord {
  std::int64_t id = 0;
  std::string deviceId;
  AlarmType type = AlarmType::Channel;
  int channel = -1;  // channel alarms: 0 to 15
  AlarmQuantity quantity = AlarmQuantity::Current;
  AlarmSide side = AlarmSide::High;
  std::string text;  // "电流超上限" ... or "通讯中断"
  std::int64_t raisedMs = 0;
  std::optional<std::int64_t> clearedMs;  // empty while active
  double value = 0.0;   // channel alarms: the value that crossed; NaN for offline
  double limit = 0.0;   // channel alarms: the limit; NaN for offline
  std::string message;  // offline: the failure message; a clearing without a reading: why
  std::optional<std::int64_t> acknowledgedMs;
  std::string acknowledgedBy;

  bool Active() const { return !clearedMs.has_value(); }
  // How long the alarm lasted, or has lasted until nowMs while active.
  std::int64_t DowntimeMs(std::int64_t nowMs) const { return (clearedMs ? *clearedMs : nowMs) - raisedMs; }

  friend bool operator==(const AlarmRecord&, const AlarmRecord&) = default;
};

struct AlarmFilter {
  std::int64_t fromMs = kStartOfTime;  // alarms active at some time in [fromMs, toMs)
  std::int64_t toMs = kEndOfTime;
  std::string deviceId;  // empty: every device
  bool activeOnly = false;
  bool unacknowledgedOnly = false;
  std::size_t limit = 0;  // 0: no limit; otherwise the latest ones
};

}  // namespace velmora::history
