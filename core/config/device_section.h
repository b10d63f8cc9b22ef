#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/ini_file.h"
#include "config/station_settings.h"
#include "model/device_config.h"

namespace velmora {

// The keys of a device section and the text of a whole configuration, over a parsed document.
// The path-based operations of the store parse the file and call these.

// The section holds at least one of Id, Name, Model, Interface, Slave, ComPort, Ip, Enabled
// (a key with an empty value counts as present).
bool HasDeviceKeys(const IniDocument& document, std::string_view section);

// Reads and normalises one device section; false when its Model names no catalogue model.
bool ReadDeviceSection(const IniDocument& document, std::string_view section, DeviceConfig& device);

// Appends a device section with its 93 keys in their fixed order (and ServerUnit after TcpPort
// when the device fixes its unit id).
void WriteDeviceSection(IniWriter& writer, std::string_view section, const DeviceConfig& device);

// The whole configuration: "App" with Format=2 (and the App settings that differ from their
// defaults), then "Device1", "Device2", ... in list order, then [History] and [Mqtt]
// when they differ from their defaults.
std::string FormatConfiguration(const std::vector<DeviceConfig>& devices, const StationSettings& settings = {});

}  // namespace velmora
