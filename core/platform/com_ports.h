#pragma once

#include <string>
#include <vector>

namespace velmora {

// COM numbers map to serial device nodes by one fixed rule, so a stored ComPort keeps naming
// the same adapter:
//  - an entry "COM<n>" or "com<n>" in the device directory (usually a udev symlink) names COMn
//    and wins over the table below;
//  - otherwise ttyS0-ttyS31 are COM1-COM32, ttyUSB0-ttyUSB63 COM33-COM96,
//    ttyACM0-ttyACM63 COM97-COM160 and ttyAMA0-ttyAMA15 COM161-COM176.

// The device directory, "/dev" unless the environment variable VELMORA_DEVICE_DIR or
// SetDeviceDirectory names another one (tests and the demo use a folder of symlinks to
// pseudo-terminals).
std::string DeviceDirectory();
// Overrides the device directory for the whole process; an empty text returns to the default.
void SetDeviceDirectory(const std::string& directory);

// The device node path of COMn under the device directory, or "" when n is outside every
// range of the rule.
std::string ComPortPath(int port);
std::string ComPortPath(int port, const std::string& deviceDirectory);

// The node name shown beside the number in lists ("ttyUSB0", "COM3"), or "".
std::string ComPortNodeName(int port, const std::string& deviceDirectory);

// Fills the list with the COM numbers whose node is really present, ascending; replaces what the
// list held. Phantom ttyS ports (no UART behind them) are left out.
void ListComPorts(std::vector<int>& ports);
void ListComPorts(std::vector<int>& ports, const std::string& deviceDirectory);

}  // namespace velmora
