#pragma once

#include <array>

namespace velmora {

// The decoded values of one read of a device.
struct DeviceReading {
  int channelCount = 0;
  int hasVoltage = 0;
  std::array<double, 16> current{};
  std::array<double, 16> voltage{};

  friend bool operator==(const DeviceReading&, const DeviceReading&) = default;
};

}  // namespace velmora
