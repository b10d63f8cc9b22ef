#pragma once

#include <string>
#include <vector>

#include "fault_setting.h"
#include "unit_values.h"

namespace velmora::sim {

struct UnitSettings {
  int id = 1;
  int modelId = 0;
  UnitValues values;
  FaultSetting fault;

  friend bool operator==(const UnitSettings&, const UnitSettings&) = default;
};

enum class EndpointKind { kTcp, kPty, kSerial };

struct EndpointSettings {
  EndpointKind kind = EndpointKind::kTcp;
  std::string host;   // TCP: address to listen on
  int port = 0;       // TCP: 0 picks a free port
  std::string device; // serial: the device node
  std::string alias;  // pty: symlink to create, or ""
  int baud = 9600;
  char parity = 'N';  // 'N', 'E' or 'O'
  int stopBits = 1;
  std::vector<UnitSettings> units;

  friend bool operator==(const EndpointSettings&, const EndpointSettings&) = default;
};

struct SimSettings {
  bool help = false;
  std::vector<EndpointSettings> endpoints;

  friend bool operator==(const SimSettings&, const SimSettings&) = default;
};

// Reads the command line (without the program name). On failure error says what is wrong.
bool ParseCommandLine(const std::vector<std::string>& args, SimSettings& settings, std::string& error);

// The --help text.
std::string UsageText();

}  // namespace velmora::sim
