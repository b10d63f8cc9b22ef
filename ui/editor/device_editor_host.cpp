#include "editor/device_editor_host.h"

namespace velmora {

std::optional<DeviceConfig> FindSerialDeviceOnPort(const DeviceEditorHost& host, int port) {
  if (port <= 0) return std::nullopt;
  for (const DeviceConfig& device : host.ConfiguredDevices()) {
    if (device.Interface != kInterfaceEthernet && device.ComPort == port) return device;
  }
  return std::nullopt;
}

bool IsPortBusy(const DeviceEditorHost& host, int port) {
  if (port <= 0 || !host.IsAcquisitionRunning()) return false;
  for (const DeviceConfig& device : host.ConfiguredDevices()) {
    if (device.Enabled != 0 && device.Interface != kInterfaceEthernet && device.ComPort == port) {
      return true;
    }
  }
  return false;
}

}  // namespace velmora
