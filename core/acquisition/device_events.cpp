/*
 * Turns each device's stream of updates into Online, Offline and channel alarm events. Reset
 * builds one tracked entry per configured device, keyed by Id, and Apply folds each update into
 * that entry. The entry remembers the online state, the current run of failures and the alarm bits
 * and last values of each channel. Apply compares the new alarm bits with the stored ones to find
 * transitions, so updates must be applied in the order the device produced them.
 */
#include "acquisition/device_events.h"

#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora {

namespace {

// A device counts as offline after this many consecutive failed updates.
constexpr int kFailuresUntilOffline = 3;

// Ties an alarm bit to its quantity and side, so the loops over kBits can test a flag and build
// the matching event.
struct BitInfo {
  int bit;
  AlarmQuantity quantity;
  AlarmSide side;
};

constexpr BitInfo kBits[] = {
    {kAlarmCurrentLow, AlarmQuantity::Current, AlarmSide::Low},
    {kAlarmCurrentHigh, AlarmQuantity::Current, AlarmSide::High},
    {kAlarmVoltageLow, AlarmQuantity::Voltage, AlarmSide::Low},
    {kAlarmVoltageHigh, AlarmQuantity::Voltage, AlarmSide::High},
};

// Current low maps to IMin and current high to IMax; voltage low maps to UMin and voltage high to
// UMax.
const AlarmLimit& LimitOf(const ChannelConfig& channel, AlarmQuantity quantity, AlarmSide side) {
  if (quantity == AlarmQuantity::Current) return side == AlarmSide::Low ? channel.IMin : channel.IMax;
  return side == AlarmSide::Low ? channel.UMin : channel.UMax;
}

DeviceEvent AlarmEvent(DeviceEventKind kind, const std::string& id, std::int64_t timeMs, int channel,
                       const BitInfo& bit, double value, const ChannelConfig& config) {
  DeviceEvent e;
  e.kind = kind;
  e.deviceId = id;
  e.timeMs = timeMs;
  e.channel = channel;
  e.quantity = bit.quantity;
  e.side = bit.side;
  e.value = value;
  e.limit = LimitOf(config, bit.quantity, bit.side).value;
  return e;
}

}  // namespace

const char* DeviceEventKindName(DeviceEventKind kind) {
  switch (kind) {
    case DeviceEventKind::Online:
      return "online";
    case DeviceEventKind::Offline:
      return "offline";
    case DeviceEventKind::AlarmRaised:
      return "alarm-raised";
    case DeviceEventKind::AlarmCleared:
      return "alarm-cleared";
  }
  // Reached only for a value that is none of the four enumerators.
  return "online";
}

int AlarmBit(AlarmQuantity quantity, AlarmSide side) {
  for (const BitInfo& b : kBits) {
    if (b.quantity == quantity && b.side == side) return b.bit;
  }
  // The four entries of kBits cover every pair of enumerators, so 0 comes back only for an
  // out-of-range value.
  return 0;
}

void DeviceEventTracker::Reset(const std::vector<DeviceConfig>& devices) {
  devices_.clear();
  for (const DeviceConfig& d : devices) {
    Tracked t;
    t.config = d;
    // The model's channel count is the default; a good update with a count in range replaces it.
    t.channelCount = FindModelById(d.Model).channels;
    devices_.emplace(d.Id, std::move(t));
  }
}

bool DeviceEventTracker::IsOnline(const std::string& deviceId) const {
  const auto it = devices_.find(deviceId);
  return it != devices_.end() && it->second.state == 1;
}

void DeviceEventTracker::Apply(const DeviceStatus& update, std::vector<DeviceEvent>& events) {
  const auto it = devices_.find(update.deviceId);
  if (it == devices_.end()) return;
  Tracked& t = it->second;
  const std::string& id = t.config.Id;

  if (update.status != UpdateStatus::Ok) {
    // The run's first failure time is kept for the Offline event, for example the first of three
    // failures at 1000, 2000 and 3000 ms.
    if (t.failCount == 0) t.failingSinceMs = update.timeMs;
    ++t.failCount;
    // The first two failures only count. From the third one on, a device already offline returns
    // here, so Offline is reported once per run, and a device never seen online still goes
    // offline.
    if (t.failCount < kFailuresUntilOffline || t.state == 0) return;
    // Each raised alarm is cleared with the channel's last known value, and the flags are zeroed,
    // so a later good read raises any alarm that still holds.
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      for (const BitInfo& bit : kBits) {
        if ((t.flags[ch] & bit.bit) == 0) continue;
        const double value = bit.quantity == AlarmQuantity::Current ? t.current[ch] : t.voltage[ch];
        DeviceEvent e = AlarmEvent(DeviceEventKind::AlarmCleared, id, update.timeMs, ch, bit, value,
                                   t.config.Channels[ch]);
        e.message = "设备离线";
        events.push_back(std::move(e));
      }
      t.flags[ch] = 0;
    }
    t.state = 0;
    DeviceEvent offline;
    offline.kind = DeviceEventKind::Offline;
    offline.deviceId = id;
    offline.timeMs = update.timeMs;
    offline.message = update.message;
    offline.failingSinceMs = t.failingSinceMs;
    events.push_back(std::move(offline));
    return;
  }

  // A good read ends the run of failures, so an offline device needs three new failures in a row.
  t.failCount = 0;
  if (t.state != 1) {
    t.state = 1;
    DeviceEvent online;
    online.kind = DeviceEventKind::Online;
    online.deviceId = id;
    online.timeMs = update.timeMs;
    events.push_back(std::move(online));
  }
  // A count of 0 or one above kMaxChannels keeps the previous count.
  if (update.channelCount >= 1 && update.channelCount <= kMaxChannels) t.channelCount = update.channelCount;
  const ModelInfo& model = FindModelById(t.config.Model);
  std::vector<DeviceEvent> raised;
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    t.current[ch] = update.current[ch];
    t.voltage[ch] = update.voltage[ch];
    // Only shown channels alarm, as in the window.
    const int flags = ch < t.channelCount ? EvaluateAlarms(model, t.config, ch, t.current[ch], t.voltage[ch]) : 0;
    for (const BitInfo& bit : kBits) {
      const bool was = (t.flags[ch] & bit.bit) != 0;
      const bool is = (flags & bit.bit) != 0;
      // Only a change of a bit makes an event; an alarm that stays raised repeats nothing.
      if (was == is) continue;
      const double value = bit.quantity == AlarmQuantity::Current ? t.current[ch] : t.voltage[ch];
      // Cleared alarms go straight into events, while raised ones wait in raised. They are
      // appended after the loop, so all clears of an update come before all raises, whatever the
      // channel.
      DeviceEvent e = AlarmEvent(is ? DeviceEventKind::AlarmRaised : DeviceEventKind::AlarmCleared, id,
                                 update.timeMs, ch, bit, value, t.config.Channels[ch]);
      (is ? raised : events).push_back(std::move(e));
    }
    // The new bits become the reference for the next update of this device.
    t.flags[ch] = flags;
  }
  for (DeviceEvent& e : raised) events.push_back(std::move(e));
}

}  // namespace velmora
