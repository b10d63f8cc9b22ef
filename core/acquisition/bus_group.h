#pragma once

#include <string>
#include <vector>

#include "model/device_config.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"

namespace velmora {

enum BusKind : int {
  kBusSerial = 0,
  kBusTcp = 1,
};

// The devices one worker polls over one link. The devices are copies taken at Start, so later
// changes of the configuration never reach a running worker. serial and socket hold the link
// while it is open; they are read and written only under the session's linkLock, so that the
// stop path can take a link away from a worker blocked on it.
struct BusGroup {
  int kind = kBusSerial;
  int comPort = 0;
  int baud = 9600;
  int parity = 0;
  int stopBits = 0;
  std::vector<DeviceConfig> devices;
  SerialLink serial;
  TcpLink socket;
};

// The endpoint of an Ethernet device: its Ip without surrounding white space, and its TcpPort.
std::string EndpointIp(const DeviceConfig& device);

// Two Ethernet devices share one connection when their ports are equal and their trimmed Ip texts
// are equal ignoring letter case.
bool SameEndpoint(const DeviceConfig& a, const DeviceConfig& b);

// Splits the enabled devices into groups in start order: one per COM port in order of first
// appearance (line settings from the port's first device), then one per TCP endpoint in order
// of first appearance. Disabled devices are left out.
std::vector<BusGroup> FormBusGroups(const std::vector<DeviceConfig>& devices);

}  // namespace velmora
