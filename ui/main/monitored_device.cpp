/*
 * Builds and updates the runtime records the main window keeps, one per configured device, in a
 * vector. MakeMonitoredDevice seeds a record from its model's catalogue entry. ApplyDeviceUpdate
 * locates the record by id and folds in one worker status: it counts failures towards offline,
 * copies the values and evaluates alarms for each channel, logging only alarms that newly began.
 * ResetDeviceRuntime clears the live state between runs. The lookup and counting helpers read the
 * same table.
 */
#include "main/monitored_device.h"

#include <algorithm>
#include <ctime>

#include "main/list_texts.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora {

std::int64_t CurrentTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

MonitoredDevice MakeMonitoredDevice(const DeviceConfig& config, std::int64_t now) {
  MonitoredDevice device;
  device.config = config;
  device.lastUpdate = now;
  const ModelInfo& model = FindModelById(config.Model);
  device.channelCount = model.channels;
  // Only the current-voltage and three-phase layouts carry voltage readings; every other layout
  // gives 0.
  device.hasVoltage =
      (model.layoutKind == kLayoutCurrentVoltage || model.layoutKind == kLayoutThreePhase) ? 1 : 0;
  return device;
}

MonitoredDevice MakeMonitoredDevice(const DeviceConfig& config) {
  return MakeMonitoredDevice(config, CurrentTime());
}

std::string FormatDeviceLabel(const MonitoredDevice& device) {
  const std::string& name = device.config.Name;
  const std::string& id = device.config.Id;
  if (name.empty()) return id;
  if (id.empty()) return name;
  return name + " (" + id + ")";
}

std::string FormatTimeOfDay(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // When localtime_r cannot convert the value, a fixed placeholder of the same width is shown
  // instead.
  if (localtime_r(&t, &local) == nullptr) return "--:--:--";
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void ResetDeviceRuntime(std::vector<MonitoredDevice>& deviceTable) {
  for (MonitoredDevice& d : deviceTable) {
    d.online = 0;
    d.hasUpdate = 0;
    d.failCount = 0;
    d.lastError.clear();
    d.current.fill(0.0);
    d.voltage.fill(0.0);
    d.alarmFlags.fill(0);
  }
}

bool HasActiveAlarm(const MonitoredDevice& device) {
  if (!device.online) return false;
  // The scan stops at channelCount, capped at the array size, so flags left in channels beyond the
  // shown ones never count.
  const int shown = std::min(device.channelCount, kMaxChannels);
  for (int ch = 0; ch < shown; ++ch) {
    if (device.alarmFlags[ch] != 0) return true;
  }
  return false;
}

int FindDeviceById(const std::vector<MonitoredDevice>& deviceTable, const std::string& id) {
  for (std::size_t i = 0; i < deviceTable.size(); ++i) {
    if (deviceTable[i].config.Id == id) return static_cast<int>(i);
  }
  return -1;
}

int CountEnabled(const std::vector<MonitoredDevice>& deviceTable) {
  return static_cast<int>(std::count_if(deviceTable.begin(), deviceTable.end(),
                                        [](const MonitoredDevice& d) { return d.config.Enabled != 0; }));
}

int CountOnlineEnabled(const std::vector<MonitoredDevice>& deviceTable) {
  return static_cast<int>(
      std::count_if(deviceTable.begin(), deviceTable.end(),
                    [](const MonitoredDevice& d) { return d.config.Enabled != 0 && d.online != 0; }));
}

int ApplyDeviceUpdate(std::vector<MonitoredDevice>& deviceTable, const DeviceStatus& update,
                      std::int64_t now, const std::function<void(const std::string&)>& log) {
  const int i = FindDeviceById(deviceTable, update.deviceId);
  if (i < 0) return -1;
  MonitoredDevice& d = deviceTable[static_cast<std::size_t>(i)];

  if (update.status != UpdateStatus::Ok) {
    // Example with kOfflineAfterFailures 3: the first two failures keep the device online with its
    // last values and alarms. The third failure marks it offline and clears its alarm flags, so
    // HasActiveAlarm turns false. Its values and channelCount are left as they were.
    ++d.failCount;
    d.lastError = update.message;
    if (d.failCount >= kOfflineAfterFailures) {
      d.online = 0;
      d.alarmFlags.fill(0);
    }
    return i;
  }

  d.online = 1;
  d.hasUpdate = 1;
  d.failCount = 0;
  d.lastUpdate = now;
  // A channel count outside 1 to kMaxChannels is ignored, and the previous count stays.
  if (update.channelCount >= 1 && update.channelCount <= kMaxChannels) d.channelCount = update.channelCount;
  d.hasVoltage = update.hasVoltage;

  const ModelInfo& model = FindModelById(d.config.Model);
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    d.current[ch] = update.current[ch];
    d.voltage[ch] = update.voltage[ch];
    const int flags = EvaluateAlarms(model, d.config, ch, d.current[ch], d.voltage[ch]);
    // Only bits that are set now but were not before count as begun. For example, old flags 0b01
    // and new flags 0b11 give begun 0b10, so an alarm that is still standing is not logged again.
    const int begun = flags & ~d.alarmFlags[ch];
    d.alarmFlags[ch] = flags;
    if (begun != 0 && ch < d.channelCount && log) {
      log(FormatDeviceLabel(d) + " " + ChannelDisplayName(d.config, ch) + " " + LocalAlarmText(begun));
    }
  }
  // lastError is cleared only on success, so after a failure it keeps the last failure's message.
  d.lastError.clear();
  return i;
}

}  // namespace velmora
