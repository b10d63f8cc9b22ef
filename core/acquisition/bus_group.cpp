/*
 * Splits the enabled devices of a configuration into the groups that each get one worker. Devices
 * whose Interface is not Ethernet go to one group per COM port; Ethernet devices go to one group
 * per endpoint. Serial groups come first, so TCP groups start at index firstTcp.
 */
#include "acquisition/bus_group.h"

#include <algorithm>

#include "model/text_units.h"

namespace velmora {

std::string EndpointIp(const DeviceConfig& device) { return Trim(device.Ip); }

bool SameEndpoint(const DeviceConfig& a, const DeviceConfig& b) {
  return a.TcpPort == b.TcpPort && EqualsIgnoreAsciiCase(EndpointIp(a), EndpointIp(b));
}

std::vector<BusGroup> FormBusGroups(const std::vector<DeviceConfig>& devices) {
  std::vector<DeviceConfig> serialDevices;
  std::vector<DeviceConfig> tcpDevices;
  for (const DeviceConfig& device : devices) {
    if (!device.Enabled) continue;
    if (device.Interface == kInterfaceEthernet) {
      tcpDevices.push_back(device);
    } else {
      serialDevices.push_back(device);
    }
  }

  std::vector<BusGroup> groups;

  std::vector<int> ports;
  for (const DeviceConfig& device : serialDevices) {
    // The linear search keeps each port once, in the order it first appears.
    if (std::find(ports.begin(), ports.end(), device.ComPort) == ports.end()) ports.push_back(device.ComPort);
  }
  for (int port : ports) {
    BusGroup group;
    group.kind = kBusSerial;
    group.comPort = port;
    for (const DeviceConfig& device : serialDevices) {
      if (device.ComPort != port) continue;
      // Only the port's first device sets the line settings; later devices on that port keep their
      // own but are polled with these.
      if (group.devices.empty()) {
        group.baud = device.Baud;
        group.parity = device.Parity;
        group.stopBits = device.StopBits;
      }
      group.devices.push_back(device);
    }
    groups.push_back(std::move(group));
  }

  const std::size_t firstTcp = groups.size();
  for (const DeviceConfig& device : tcpDevices) {
    // The search starts at firstTcp, so a TCP device is never matched against a serial group. For
    // example, B and then E at the same endpoint give one group [B, E].
    auto shared = std::find_if(groups.begin() + static_cast<std::ptrdiff_t>(firstTcp), groups.end(),
                               [&](const BusGroup& group) { return SameEndpoint(group.devices.front(), device); });
    if (shared != groups.end()) {
      shared->devices.push_back(device);
    } else {
      BusGroup group;
      group.kind = kBusTcp;
      group.devices.push_back(device);
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

}  // namespace velmora
