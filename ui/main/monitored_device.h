#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"

namespace velmora {

// A device is marked offline after this many consecutive failed updates.
inline constexpr int kOfflineAfterFailures = 3;

// One configured device together with what the main window knows about it at run time.
struct MonitoredDevice {
  DeviceConfig config;
  int online = 0;             // the last update succeeded and fewer than three failures followed it
  int hasUpdate = 0;          // a successful update arrived since the runtime state was last reset
  int failCount = 0;          // consecutive failed updates since the last success
  std::int64_t lastUpdate = 0;  // seconds since 1970-01-01 UTC of the last successful update
  int channelCount = 1;       // 1 to 16
  int hasVoltage = 0;
  std::array<double, kMaxChannels> current{};
  std::array<double, kMaxChannels> voltage{};
  std::array<int, kMaxChannels> alarmFlags{};
  std::string lastError;

  friend bool operator==(const MonitoredDevice&, const MonitoredDevice&) = default;
};

// Current time in seconds since 1970-01-01 UTC.
std::int64_t CurrentTime();

// A fresh record for the configuration: no live state, channel count and voltage flag from its
// model (the catalogue's first model when the id is unknown).
MonitoredDevice MakeMonitoredDevice(const DeviceConfig& config, std::int64_t now);
MonitoredDevice MakeMonitoredDevice(const DeviceConfig& config);

// The text by which log lines name a device: "name (id)", or whichever of the two is not empty.
std::string FormatDeviceLabel(const MonitoredDevice& device);

// Local time of day "%H:%M:%S".
std::string FormatTimeOfDay(std::int64_t seconds);

// Clears the live state of every record; lastUpdate, channelCount and hasVoltage are kept.
void ResetDeviceRuntime(std::vector<MonitoredDevice>& deviceTable);

// True when the device is online and one of its shown channels has an alarm.
bool HasActiveAlarm(const MonitoredDevice& device);

// Table index of the first record whose Id equals the text exactly (case-sensitive), or -1.
int FindDeviceById(const std::vector<MonitoredDevice>& deviceTable, const std::string& id);

// Number of enabled records, and of enabled records that are online.
int CountEnabled(const std::vector<MonitoredDevice>& deviceTable);
int CountOnlineEnabled(const std::vector<MonitoredDevice>& deviceTable);

// Folds one worker update into its device's record: online after a success, offline after
// three consecutive failures, values copied, alarms evaluated per channel. Newly begun alarms
// of shown channels are reported through log. Returns the table index, or -1 when no record
// has the update's device id (nothing changes then).
int ApplyDeviceUpdate(std::vector<MonitoredDevice>& deviceTable, const DeviceStatus& update,
                      std::int64_t now, const std::function<void(const std::string&)>& log);

}  // namespace velmora
