#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"

namespace velmora {

// What happened to a device, derived from its stream of updates with the same rules as the
// main window: online after a successful read, offline after three consecutive failed ones,
// and a channel alarm while a shown channel's value lies outside one of its limits.
enum class DeviceEventKind : int {
  Online = 0,
  Offline = 1,
  AlarmRaised = 2,
  AlarmCleared = 3,
};

enum class AlarmQuantity : int { Current = 0, Voltage = 1 };
enum class AlarmSide : int { Low = 0, High = 1 };

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::Online;
  std::string deviceId;
  std::int64_t timeMs = 0;  // the time of the update that caused it
  int channel = -1;         // alarms: the channel index; -1 otherwise
  AlarmQuantity quantity = AlarmQuantity::Current;
  AlarmSide side = AlarmSide::High;
  double value = 0.0;  // alarms: the value that crossed (raise) or came back (clear)
  double limit = 0.0;  // alarms: the limit that was crossed
  std::string message;  // Offline: the failure message; an alarm cleared by going offline: why
  std::int64_t failingSinceMs = 0;  // Offline: the time of the first of the failed reads in a row

  friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

// "online", "offline", "alarm-raised", "alarm-cleared".
const char* DeviceEventKindName(DeviceEventKind kind);

// The alarm bit (kAlarmCurrentLow ...) of a quantity and side.
int AlarmBit(AlarmQuantity quantity, AlarmSide side);

// Follows every configured device through its updates and reports transitions. Not thread-safe:
// each receiver owns its tracker and feeds it from one thread.
class DeviceEventTracker {
 public:
  // Forgets all state; the devices start neither online nor offline.
  void Reset(const std::vector<DeviceConfig>& devices);

  // Folds one update in and appends the events it causes, in this order: Online, alarms cleared,
  // alarms raised; or alarms cleared then Offline. Updates of unknown devices cause nothing.
  void Apply(const DeviceStatus& update, std::vector<DeviceEvent>& events);

  // Whether the device is online now (false for unknown devices).
  bool IsOnline(const std::string& deviceId) const;

 private:
  struct Tracked {
    DeviceConfig config;
    int state = -1;  // -1 not known yet, 0 offline, 1 online
    int failCount = 0;
    std::int64_t failingSinceMs = 0;  // the first failed read of the current run of failures
    int flags[kMaxChannels] = {};
    double current[kMaxChannels] = {};
    double voltage[kMaxChannels] = {};
    int channelCount = 0;
  };
  std::unordered_map<std::string, Tracked> devices_;
};

}  // namespace velmora
