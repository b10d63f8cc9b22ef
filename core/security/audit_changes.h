#pragma once

#include <string>

#include "config/station_settings.h"
#include "model/device_config.h"

namespace velmora::security {

// The before and after of an audit row: "Key=value" lines (joined by "\n") of only the keys that
// differ, in the order the configuration file writes them. A key missing on one side (a device
// added or deleted, a setting back at its default that the file leaves out) has no line there.
struct KeyChanges {
  std::string before;
  std::string after;
  bool Empty() const { return before.empty() && after.empty(); }
};

// A device's keys as its configuration section writes them (Name, Addr, IMax1, ...); a null
// device has none.
KeyChanges DeviceChanges(const DeviceConfig* before, const DeviceConfig* after);

// The station settings' keys as "Section.Key" ([App] beyond Format, [History], [Mqtt], [Report],
// [Notify], [Security]).
KeyChanges SettingsChanges(const StationSettings& before, const StationSettings& after);

// The same for the keys of one section only (for the reports' schedule: "Report").
KeyChanges SectionChanges(const StationSettings& before, const StationSettings& after, const std::string& section);

}  // namespace velmora::security
