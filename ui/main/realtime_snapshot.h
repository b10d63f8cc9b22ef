#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/monitored_device.h"

namespace velmora {

// A snapshot of the realtime list as CSV text: every device (whatever the device list has chosen)
// and each of its channels, with the device's state, the channel's values and status as the list
// shows them, and when the device last answered. Every row carries the snapshot's local time.
std::string RealtimeSnapshotCsv(const std::vector<MonitoredDevice>& deviceTable, bool running,
                                std::int64_t nowSeconds);

}  // namespace velmora
