/*
 * Keeps one served snapshot per configured device and finds it by unit id. The constructor fixes
 * each snapshot's channel count and starting state. Apply turns each worker update, through the
 * tracker's events, into alarm bits, state and the last good reading. ForUnit returns pointers
 * into a vector whose size only the constructor sets.
 */
#include "upstream/station_table.h"

#include <algorithm>

#include "model/model_catalogue.h"
#include "model/server_units.h"

namespace velmora {

namespace {

std::uint16_t ServedBit(AlarmQuantity quantity, AlarmSide side) {
  if (quantity == AlarmQuantity::Current) return side == AlarmSide::High ? kServedCurrentHigh : kServedCurrentLow;
  return side == AlarmSide::High ? kServedVoltageHigh : kServedVoltageLow;
}

}  // namespace

StationTable::StationTable(const std::vector<DeviceConfig>& devices)
    : snapshots_(devices.size()), unitToDevice_(kServerUnitMax + 1, -1) {
  const std::vector<int> units = AssignServerUnits(devices);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    DeviceSnapshot& s = snapshots_[i];
    s.channels = FindModelById(devices[i].Model).channels;
    if (devices[i].Enabled == 0) s.state = ServedState::Disabled;
    byId_.emplace(devices[i].Id, i);
    if (units[i] != 0) unitToDevice_[static_cast<std::size_t>(units[i])] = static_cast<int>(i);
  }
  tracker_.Reset(devices);
}

void StationTable::Apply(const DeviceStatus& update) {
  const auto found = byId_.find(update.deviceId);
  if (found == byId_.end()) return;
  DeviceSnapshot& s = snapshots_[found->second];
  // Disabled and stopped are final: later updates no longer change what is served.
  if (s.state == ServedState::Disabled || s.state == ServedState::AcquisitionStopped) return;
  events_.clear();
  tracker_.Apply(update, events_);
  for (const DeviceEvent& event : events_) {
    // An event without a valid channel concerns the whole device, and only Offline changes the
    // state.
    if (event.channel < 0 || event.channel >= kMaxChannels) {
      if (event.kind == DeviceEventKind::Offline) s.state = ServedState::Offline;
      continue;
    }
    std::uint16_t& bits = s.alarmBits[static_cast<std::size_t>(event.channel)];
    const std::uint16_t bit = ServedBit(event.quantity, event.side);
    // A bit counts once, so alarmCount stays the number of bits set: a repeated raise or clear of
    // the same bit is ignored.
    if (event.kind == DeviceEventKind::AlarmRaised && (bits & bit) == 0) {
      bits = static_cast<std::uint16_t>(bits | bit);
      ++s.alarmCount;
    } else if (event.kind == DeviceEventKind::AlarmCleared && (bits & bit) != 0) {
      bits = static_cast<std::uint16_t>(bits & ~bit);
      --s.alarmCount;
    }
  }
  if (tracker_.IsOnline(update.deviceId)) s.state = ServedState::Online;
  // A failed update may change state and alarms but keeps the last good reading.
  if (update.status != UpdateStatus::Ok) return;
  // A good reading replaces the previous one as a whole.
  s.hasReading = true;
  s.readingMs = update.timeMs;
  s.readChannels = std::min(update.channelCount, kMaxChannels);
  s.hasVoltage = update.hasVoltage != 0;
  for (int c = 0; c < kMaxChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    s.current[i] = static_cast<float>(update.current[i]);
    s.voltage[i] = static_cast<float>(update.voltage[i]);
  }
}

void StationTable::MarkAcquisitionStopped() {
  for (DeviceSnapshot& s : snapshots_) {
    // Disabled devices go on reporting 3.
    if (s.state != ServedState::Disabled) s.state = ServedState::AcquisitionStopped;
  }
}

const DeviceSnapshot* StationTable::ForUnit(int unit) const {
  if (unit < 1 || unit > kServerUnitMax) return nullptr;
  const int index = unitToDevice_[static_cast<std::size_t>(unit)];
  return index < 0 ? nullptr : &snapshots_[static_cast<std::size_t>(index)];
}

}  // namespace velmora
