#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/device_events.h"
#include "acquisition/worker_messages.h"
#include "model/device_config.h"
#include "upstream/register_map.h"

namespace velmora {

// The latest state of every configured device as the Modbus server serves it, folded from the
// workers' updates with the window's rules (online after a good read, offline after three failed
// ones, alarms while a value lies outside a limit). Owned by one thread; not thread-safe.
class StationTable {
 public:
  explicit StationTable(const std::vector<DeviceConfig>& devices);

  // Folds one update in. Updates of devices that are not configured change nothing.
  void Apply(const DeviceStatus& update);

  // The run ended: every enabled device reports that acquisition has stopped.
  void MarkAcquisitionStopped();

  // The device answering under the unit id, or null.
  const DeviceSnapshot* ForUnit(int unit) const;

 private:
  std::vector<DeviceSnapshot> snapshots_;
  std::unordered_map<std::string, std::size_t> byId_;
  std::vector<int> unitToDevice_;  // index by unit id; -1: no device
  DeviceEventTracker tracker_;
  std::vector<DeviceEvent> events_;
};

}  // namespace velmora
