/*
 * Turns one device's snapshot into the 16-bit values of the served register map and lists that map
 * for export. ReadServedRegisters asks ServedRegister for each address in turn, which decodes it
 * into a header field or a channel slot. RegisterMapRows takes channel counts from the same model
 * catalogue as the snapshots, so the export matches what is answered.
 */
#include "upstream/register_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "model/model_catalogue.h"
#include "model/server_units.h"

namespace velmora {

namespace {

// High word first, as the map states: 0x00010002 gives words {1, 2}.
void PutUint32(std::uint32_t value, std::uint16_t* words) {
  words[0] = static_cast<std::uint16_t>(value >> 16);
  words[1] = static_cast<std::uint16_t>(value & 0xFFFFu);
}

// The float's IEEE-754 bits travel unchanged, so NaN stays NaN.
void PutFloat(float value, std::uint16_t* words) { PutUint32(std::bit_cast<std::uint32_t>(value), words); }

// The value of one register, or false when the device has no register at the address. The two
// words of a 32-bit value are produced together; word picks the one asked for.
bool ServedRegister(const DeviceSnapshot& s, std::int64_t nowMs, int address, std::uint16_t& value) {
  std::uint16_t pair[2] = {0, 0};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (address >= 0 && address < kRegHeaderEnd) {
    switch (address) {
      case kRegState:
        value = static_cast<std::uint16_t>(s.state);
        return true;
      case kRegAlarmCount:
        value = static_cast<std::uint16_t>(s.alarmCount);
        return true;
      case kRegChannelCount:
        value = static_cast<std::uint16_t>(s.channels);
        return true;
      default:
        break;
    }
    if (address < kRegTime) {
      std::uint32_t age = 0xFFFFFFFFu;
      if (s.hasReading) {
        // A reading stamped later than nowMs counts as zero seconds old, and only whole seconds
        // count. With readingMs 1000 and nowMs 62500 the age is 61, which gives words {0, 61}.
        const std::int64_t seconds = nowMs > s.readingMs ? (nowMs - s.readingMs) / 1000 : 0;
        // Capped one below 0xFFFFFFFF so a real age never reads as the no-reading mark.
        age = static_cast<std::uint32_t>(std::min<std::int64_t>(seconds, 0xFFFFFFFEll));
      }
      PutUint32(age, pair);
      value = pair[address - kRegAge];
      return true;
    }
    const std::int64_t seconds = s.hasReading && s.readingMs > 0 ? s.readingMs / 1000 : 0;
    PutUint32(static_cast<std::uint32_t>(std::min<std::int64_t>(seconds, 0xFFFFFFFFll)), pair);
    value = pair[address - kRegTime];
    return true;
  }
  // True when the address falls in a block of width words per channel for the model's channels.
  // With 4 channels, current address 105 gives channel 2, word 1 (its low word).
  const auto channelOf = [&](int base, int width, int& channel, int& word) {
    if (address < base || address >= base + width * s.channels) return false;
    channel = (address - base) / width;
    word = (address - base) % width;
    return true;
  };
  int channel = 0;
  int word = 0;
  const auto c = [&channel] { return static_cast<std::size_t>(channel); };
  if (channelOf(kRegCurrent, 2, channel, word)) {
    // Channels the model has but the reading did not carry read as NaN.
    PutFloat(s.hasReading && channel < s.readChannels ? s.current[c()] : nan, pair);
    value = pair[word];
    return true;
  }
  if (channelOf(kRegVoltage, 2, channel, word)) {
    PutFloat(s.hasReading && s.hasVoltage && channel < s.readChannels ? s.voltage[c()] : nan, pair);
    value = pair[word];
    return true;
  }
  if (channelOf(kRegAlarmBits, 1, channel, word)) {
    value = s.alarmBits[c()];
    return true;
  }
  return false;
}

}  // namespace

int ReadServedRegisters(const DeviceSnapshot& snapshot, std::int64_t nowMs, int address, int count,
                        std::uint16_t* out) {
  if (count < 1 || count > kMaxReadRegisters) return kExceptionIllegalValue;
  for (int i = 0; i < count; ++i) {
    // The first absent address fails the whole request. So a read of 0-7 gets 0x02 although 0-6
    // exist, and out may by then hold part of the values.
    if (!ServedRegister(snapshot, nowMs, address + i, out[i])) return kExceptionIllegalAddress;
  }
  return 0;
}

std::vector<RegisterMapRow> RegisterMapRows(const std::vector<DeviceConfig>& devices) {
  std::vector<RegisterMapRow> rows;
  const std::vector<int> units = AssignServerUnits(devices);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Unit 0 means the device is not served, so it gets no rows.
    if (units[i] == 0) continue;
    const DeviceConfig& device = devices[i];
    const auto add = [&](int address, int words, const char* type, std::string meaning) {
      rows.push_back(RegisterMapRow{units[i], device.Id, device.Name, address, words, type, std::move(meaning)});
    };
    add(kRegState, 1, "uint16", "状态：0 未读取，1 在线，2 通讯中断，3 已停用，4 采集已停止");
    add(kRegAlarmCount, 1, "uint16", "当前报警数");
    add(kRegChannelCount, 1, "uint16", "通道数");
    add(kRegAge, 2, "uint32", "最后一次成功读数距今秒数（0xFFFFFFFF：没有）");
    add(kRegTime, 2, "uint32", "最后一次成功读数的时间（Unix 秒）");
    const int channels = FindModelById(device.Model).channels;
    for (int ch = 0; ch < channels; ++ch) {
      add(kRegCurrent + 2 * ch, 2, "float32", "通道" + std::to_string(ch + 1) + "电流");
    }
    for (int ch = 0; ch < channels; ++ch) {
      add(kRegVoltage + 2 * ch, 2, "float32", "通道" + std::to_string(ch + 1) + "电压");
    }
    for (int ch = 0; ch < channels; ++ch) {
      add(kRegAlarmBits + ch, 1, "uint16",
          "通道" + std::to_string(ch + 1) + "报警位：1 电流超上限，2 电流超下限，4 电压超上限，8 电压超下限");
    }
  }
  return rows;
}

}  // namespace velmora
