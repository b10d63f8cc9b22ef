#include "model/channel_rules.h"

#include <array>
#include <charconv>

#include "model/text_units.h"

namespace velmora {

namespace {

constexpr std::string_view kChannelPrefix = "通道";
constexpr std::string_view kChannelLetters = "ABCDEFGHIJKLMNOP";
constexpr std::array<std::string_view, 6> kThreePhaseNames = {"A", "B", "C", "AB", "BC", "CA"};

struct AlarmBitText {
  int bit;
  std::string_view text;
};

// Each text ends with one blank so that several alarms read as separate words.
constexpr std::array<AlarmBitText, 4> kAlarmTexts = {{
    {kAlarmCurrentLow, "电流超下限 "},
    {kAlarmCurrentHigh, "电流超上限 "},
    {kAlarmVoltageLow, "电压超下限 "},
    {kAlarmVoltageHigh, "电压超上限 "},
}};

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, then digits with at most one "." and at least one digit.
bool IsLimitNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return false;
  }
  int points = 0;
  int digits = 0;
  for (const char c : text) {
    if (IsAsciiDigit(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return points <= 1 && digits > 0;
}

AlarmLimit ClearedLimit() { return AlarmLimit{false, 0.0}; }

}  // namespace

std::string DefaultChannelName(int channel, int modelId) {
  std::string name(kChannelPrefix);
  if (modelId == kThreePhaseModelId) {
    if (channel >= 0 && channel < static_cast<int>(kThreePhaseNames.size())) {
      return name.append(kThreePhaseNames[static_cast<std::size_t>(channel)]);
    }
  } else if (channel >= 0 && channel < static_cast<int>(kChannelLetters.size())) {
    return name.append(1, kChannelLetters[static_cast<std::size_t>(channel)]);
  }
  // Widened so that the largest index still names its successor instead of overflowing.
  return name.append(std::to_string(static_cast<long long>(channel) + 1));
}

std::string ChannelDisplayName(const DeviceConfig& device, int channel) {
  if (channel >= 0 && channel < kMaxChannels) {
    const std::string& own = device.Channels[static_cast<std::size_t>(channel)].ChName;
    if (!own.empty()) {
      return own;
    }
  }
  return DefaultChannelName(channel, device.Model);
}

void InitChannelNames(DeviceConfig& device) {
  const int count = FindModelById(device.Model).channels;
  for (int i = 0; i < kMaxChannels; ++i) {
    std::string& name = device.Channels[static_cast<std::size_t>(i)].ChName;
    if (i >= count) {
      name.clear();
    } else if (name.empty()) {
      name = DefaultChannelName(i, device.Model);
    }
  }
}

std::string FormatLimit(const AlarmLimit& limit) {
  if (!limit.set) {
    return {};
  }
  // Always a "." whatever the process locale, since the text is stored in the configuration file.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), limit.value,
                                    std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    return {};
  }
  return std::string(buffer.data(), result.ptr);
}

bool ParseLimit(std::string_view text, AlarmLimit& limit) {
  limit = ClearedLimit();
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || trimmed == "-" || trimmed == "--") {
    return true;
  }
  if (!IsLimitNumber(trimmed)) {
    return false;
  }
  // from_chars reads no "+" and is independent of the process locale.
  std::string_view number = trimmed;
  if (number.front() == '+') {
    number.remove_prefix(1);
  }
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ptr != number.data() + number.size()) {
    return false;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Out of a double's range: too large when the whole part has a non-zero digit, else a
    // magnitude too small to represent, which is within the range only when it is positive.
    const std::string_view whole = number.substr(0, number.find('.'));
    if (whole.find_first_of("123456789") != std::string_view::npos || number.front() == '-') {
      return false;
    }
    value = 0.0;
  } else if (result.ec != std::errc()) {
    return false;
  }
  if (!(value >= 0.0 && value <= kLimitMax)) {
    return false;
  }
  // "-0" is a valid zero; it is kept as +0 so that it prints "0.00", not "-0.00".
  limit.set = true;
  limit.value = value + 0.0;
  return true;
}

int EvaluateAlarms(const ModelInfo& model, const DeviceConfig& device, int channel, double current,
                   double voltage) {
  if (channel < 0 || channel >= kMaxChannels) {
    return 0;
  }
  const ChannelConfig& limits = device.Channels[static_cast<std::size_t>(channel)];
  int flags = 0;
  // Comparisons are strict; a NaN fails every one of them and so never alarms.
  if (ChannelHasCurrent(model.layoutKind, channel)) {
    if (limits.IMin.set && current < limits.IMin.value) {
      flags |= kAlarmCurrentLow;
    }
    if (limits.IMax.set && current > limits.IMax.value) {
      flags |= kAlarmCurrentHigh;
    }
  }
  if (ChannelHasVoltage(model.layoutKind, channel)) {
    if (limits.UMin.set && voltage < limits.UMin.value) {
      flags |= kAlarmVoltageLow;
    }
    if (limits.UMax.set && voltage > limits.UMax.value) {
      flags |= kAlarmVoltageHigh;
    }
  }
  return flags;
}

std::string AlarmText(int flags) {
  std::string text;
  for (const AlarmBitText& entry : kAlarmTexts) {
    if ((flags & entry.bit) != 0) {
      text.append(entry.text);
    }
  }
  return Trim(text);
}

bool ChannelHasCurrent(int layoutKind, int channel) {
  return !(layoutKind == kLayoutThreePhase && channel >= 3);
}

bool ChannelHasVoltage(int layoutKind, int /*channel*/) {
  return layoutKind == kLayoutCurrentVoltage || layoutKind == kLayoutThreePhase;
}

}  // namespace velmora
