#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora {

// The register map of the station's Modbus server, the same for function 03 (holding registers)
// and 04 (input registers). Every device answers under its unit id with these registers:
//   0       state (ServedState)
//   1       number of the device's active alarms
//   2       number of channels
//   3-4     age of the last good reading in seconds, uint32, high word first (0xFFFFFFFF: none)
//   5-6     time of the last good reading, Unix seconds, uint32, high word first (0: none)
//   100+2c  channel c's current, IEEE-754 float32, high word first (NaN: no current or no reading)
//   200+2c  channel c's voltage, likewise
//   300+c   channel c's alarm bits (ServedAlarmBits)
inline constexpr int kRegState = 0;
inline constexpr int kRegAlarmCount = 1;
inline constexpr int kRegChannelCount = 2;
inline constexpr int kRegAge = 3;
inline constexpr int kRegTime = 5;
inline constexpr int kRegHeaderEnd = 7;
inline constexpr int kRegCurrent = 100;
inline constexpr int kRegVoltage = 200;
inline constexpr int kRegAlarmBits = 300;
inline constexpr int kMaxReadRegisters = 125;

enum class ServedState : std::uint16_t {
  NeverRead = 0,
  Online = 1,
  Offline = 2,
  Disabled = 3,
  AcquisitionStopped = 4,
};

enum ServedAlarmBits : std::uint16_t {
  kServedCurrentHigh = 1,
  kServedCurrentLow = 2,
  kServedVoltageHigh = 4,
  kServedVoltageLow = 8,
};

// Modbus exception codes the server answers with.
inline constexpr int kExceptionIllegalFunction = 0x01;
inline constexpr int kExceptionIllegalAddress = 0x02;
inline constexpr int kExceptionIllegalValue = 0x03;
inline constexpr int kExceptionGatewayPath = 0x0A;

// What the server knows of one device: its last good reading and the state derived from its
// updates. One request is answered from one snapshot, so a reply never mixes two readings.
struct DeviceSnapshot {
  int channels = 0;  // the model's channel count: it fixes which registers exist
  ServedState state = ServedState::NeverRead;
  int alarmCount = 0;
  bool hasReading = false;   // a good reading arrived since the start
  std::int64_t readingMs = 0;  // its time, milliseconds since 1970-01-01 UTC
  int readChannels = 0;        // channels the reading carried
  bool hasVoltage = false;
  std::array<float, kMaxChannels> current{};
  std::array<float, kMaxChannels> voltage{};
  std::array<std::uint16_t, kMaxChannels> alarmBits{};
};

// Fills count registers from address for the snapshot at time nowMs. Returns 0, or the exception
// code the request answers: 0x03 for a count of 0 or above 125, 0x02 for an address the device
// does not have (an unused register, or one past its last channel).
int ReadServedRegisters(const DeviceSnapshot& snapshot, std::int64_t nowMs, int address, int count,
                        std::uint16_t* out);

// One line of the exported register map.
struct RegisterMapRow {
  int unit = 0;
  std::string deviceId;
  std::string deviceName;
  int address = 0;
  int words = 1;
  std::string type;     // "uint16", "uint32", "float32"
  std::string meaning;  // in Chinese, like every core text
};

// The register map of every served device of the list, unit by unit in list order.
std::vector<RegisterMapRow> RegisterMapRows(const std::vector<DeviceConfig>& devices);

}  // namespace velmora
