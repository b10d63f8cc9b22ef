#pragma once

#include <optional>
#include <vector>

#include "model/device_config.h"

namespace velmora {

// What the device editor asks of the main window: the configured devices in table order and
// whether acquisition runs. The main window implements it; tests give a small fake.
class DeviceEditorHost {
 public:
  virtual ~DeviceEditorHost() = default;
  virtual std::vector<DeviceConfig> ConfiguredDevices() const = 0;
  virtual bool IsAcquisitionRunning() const = 0;
};

// The first RS485 device of the table on the port (Enabled plays no part), or none.
std::optional<DeviceConfig> FindSerialDeviceOnPort(const DeviceEditorHost& host, int port);

// True while acquisition runs and an enabled RS485 device of the table uses the port.
bool IsPortBusy(const DeviceEditorHost& host, int port);

// The first device of the table, other than the device (compared by Id ignoring case; a device
// without Id is new), that is read at the same address: the same COM port and slave address, or
// the same IP address (trimmed, ignoring case), TCP port and unit identifier. Both would read the
// same module.
std::optional<DeviceConfig> FindDeviceAtSameAddress(const DeviceEditorHost& host, const DeviceConfig& device);

}  // namespace velmora
