#pragma once

#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora {

// The unit ids of the station's Modbus server, one per configured device in list order: the
// device's own ServerUnit when it sets one, otherwise its place in the list (the k-th device is
// unit k). A unit id claimed by two devices goes to the one that fixes it (the first such device);
// a device that cannot have its unit (a place past 247, or a place another device fixed, or a
// ServerUnit already taken) gets 0 and is not served.
std::vector<int> AssignServerUnits(const std::vector<DeviceConfig>& devices);

// Whether the device at index (-1 for a device not in the list yet) can fix the unit id (1-247):
// the Id of another device that fixes the same unit or answers under it by its place in the
// list (and would lose it), or empty when the unit is free.
std::string ServerUnitConflict(const std::vector<DeviceConfig>& devices, int index, int unit);

}  // namespace velmora
