/*
 * Three lookups over the host's configured devices, each scanning the table in its order and
 * returning at the first match: the serial device on a port, whether a port is busy, and another
 * device read at the same address. Each call asks the host for the table again.
 */
#include "editor/device_editor_host.h"

#include "model/text_units.h"

namespace velmora {

std::optional<DeviceConfig> FindSerialDeviceOnPort(const DeviceEditorHost& host, int port) {
  // Port numbers of zero or below match no device.
  if (port <= 0) return std::nullopt;
  for (const DeviceConfig& device : host.ConfiguredDevices()) {
    if (device.Interface != kInterfaceEthernet && device.ComPort == port) return device;
  }
  return std::nullopt;
}

bool IsPortBusy(const DeviceEditorHost& host, int port) {
  // While acquisition is stopped, no port counts as busy.
  if (port <= 0 || !host.IsAcquisitionRunning()) return false;
  for (const DeviceConfig& device : host.ConfiguredDevices()) {
    if (device.Enabled != 0 && device.Interface != kInterfaceEthernet && device.ComPort == port) {
      return true;
    }
  }
  return false;
}

std::optional<DeviceConfig> FindDeviceAtSameAddress(const DeviceEditorHost& host, const DeviceConfig& device) {
  const bool ethernet = device.Interface == kInterfaceEthernet;
  for (const DeviceConfig& other : host.ConfiguredDevices()) {
    // A device with an empty Id skips no row; an edited device skips its own row, whatever the
    // case of its Id.
    if (!device.Id.empty() && EqualsIgnoreAsciiCase(other.Id, device.Id)) continue;
    // Only devices on the same kind of link with the same Slave value go on to the link compare.
    if ((other.Interface == kInterfaceEthernet) != ethernet || other.Slave != device.Slave) continue;
    const bool sameLink = ethernet ? EqualsIgnoreAsciiCase(Trim(other.Ip), Trim(device.Ip)) &&
                                         other.TcpPort == device.TcpPort
                                   : other.ComPort == device.ComPort;
    if (sameLink) return other;
  }
  return std::nullopt;
}

}  // namespace velmora
