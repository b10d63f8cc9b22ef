#pragma once

#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora::history {

// The settings of a device as "Key=value" lines, in the order and format of its section in
// Velmora.ini (Id, Name, Model, ... ChName0, IMin0 ... UMax15).
std::string DeviceSettingsText(const DeviceConfig& device);

// What differs between two settings texts, as "Key: old → new" parts joined by "；"; empty when
// they are the same.
std::string DescribeSettingsChange(const std::string& before, const std::string& after);

}  // namespace velmora::history
