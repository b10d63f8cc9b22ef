#include "model/server_units.h"

#include <array>

namespace velmora {

std::vector<int> AssignServerUnits(const std::vector<DeviceConfig>& devices) {
  std::vector<int> units(devices.size(), 0);
  std::array<bool, kServerUnitMax + 1> taken{};
  // Fixed unit ids first, so that a device that fixes its unit keeps it whatever the list order.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const int unit = devices[i].ServerUnit;
    if (unit < 1 || unit > kServerUnitMax || taken[static_cast<std::size_t>(unit)]) continue;
    taken[static_cast<std::size_t>(unit)] = true;
    units[i] = unit;
  }
  for (std::size_t i = 0; i < devices.size() && i < kServerUnitMax; ++i) {
    if (devices[i].ServerUnit != 0) continue;
    const int unit = static_cast<int>(i) + 1;
    if (taken[static_cast<std::size_t>(unit)]) continue;
    taken[static_cast<std::size_t>(unit)] = true;
    units[i] = unit;
  }
  return units;
}

std::string ServerUnitConflict(const std::vector<DeviceConfig>& devices, int index, int unit) {
  if (unit < 1 || unit > kServerUnitMax) return {};
  std::vector<DeviceConfig> others = devices;
  if (index >= 0 && static_cast<std::size_t>(index) < others.size()) {
    // The device keeps its place in the list with the unit it asks for; the others follow the rule.
    others[static_cast<std::size_t>(index)].ServerUnit = unit;
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (static_cast<int>(i) == index) continue;
    const int fixed = others[i].ServerUnit;
    const int place = i < kServerUnitMax ? static_cast<int>(i) + 1 : 0;
    if (fixed == unit || (fixed == 0 && place == unit)) return others[i].Id;
  }
  return {};
}

}  // namespace velmora
