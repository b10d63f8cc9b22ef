#pragma once

#include <array>
#include <string>
#include <vector>

#include "main/monitored_device.h"

namespace velmora {

inline constexpr int kListColumnCount = 6;
using RowTexts = std::array<std::string, kListColumnCount>;

// Device list: column headers, the all-devices row and one device's row.
RowTexts DeviceListHeaders();
RowTexts AllDevicesRowTexts(int deviceCount);
RowTexts DeviceRowTexts(const MonitoredDevice& device, bool running);

// "停用", "就绪", "在线" or "离线".
std::string DeviceStatusText(const MonitoredDevice& device, bool running);

// "192.168.1.10:502 #1" or "COM3 #12".
std::string DeviceAddressText(const DeviceConfig& config);

// Realtime list: column headers and the cells of one channel row.
RowTexts RealtimeListHeaders();
RowTexts RealtimeRowTexts(const MonitoredDevice& device, int channel, bool running);

// Every status text a device row / a channel row can show (alarm texts alone and a current
// with a voltage alarm), in the window's language.
std::vector<std::string> DeviceStatusTexts();
std::vector<std::string> RealtimeStatusTexts();

// The alarm texts of the set bits in the window's language, one blank between them.
std::string LocalAlarmText(int flags);

// "01".."16", or "AB", "BC", "CA" for channels 3 to 5 of a three-phase model.
std::string ChannelLabel(int layoutKind, int channel);

// Row data of a realtime row: table index × 256 + channel.
inline constexpr int kRealtimeRowDataStride = 256;

// The realtime rows for a filter (empty = every device): row data in table and channel order.
std::vector<int> RealtimeRowData(const std::vector<MonitoredDevice>& deviceTable, const std::string& filterDeviceId);

// Sum of channelCount over the devices that pass the filter.
int ExpectedRealtimeRows(const std::vector<MonitoredDevice>& deviceTable, const std::string& filterDeviceId);

}  // namespace velmora
