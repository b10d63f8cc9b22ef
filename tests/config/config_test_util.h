#pragma once

#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora::test {

// The path of a fixture file under tests/config/data.
std::string ConfigFixture(const std::string& name);

// A normalised device whose every field differs from the defaults and from the other indexes:
// a different model, interface, line format, address and limits for each index.
DeviceConfig VariedDevice(int index);

// n varied devices.
std::vector<DeviceConfig> VariedDevices(int count);

// The names of the files in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// "App" and count device sections "<prefix>1", "<prefix>2", ... with the Ids "N1", "N2", ...
std::string DeviceSectionsText(int count, const std::string& prefix = "Device");

}  // namespace velmora::test
