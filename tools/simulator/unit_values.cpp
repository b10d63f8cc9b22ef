/*
 * Turns a unit's value settings into the register block a simulated module returns.
 * ParseUnitOptions reads comma-separated option text into a UnitOptions, and ApplyValueOptions
 * copies the value fields it set onto a UnitValues. UnitRegisters asks ChannelCurrent and
 * ChannelVoltage for each channel at a given time and scales the results into registers in the
 * model's layout. Ramp and sine modes derive values from the time and channel number alone; fixed
 * mode reads the configured lists or falls back to defaults.
 */
#include "unit_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace velmora::sim {
namespace {

// Volts are stored in tenths, so 220.0 V becomes 2200.
constexpr double kVoltageScale = 10.0;
constexpr double kMaxRegister = 65535.0;
// These are the upper bounds accepted for each listed current and voltage.
constexpr double kMaxCurrent = 600.0;
constexpr double kMaxVoltage = 6000.0;

// Always returns at least one part: "" gives one empty part, and "1//2" gives "1", "" and "2", so
// callers must reject empty parts themselves.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// Every part must be a complete, finite decimal in [0, maxValue]. "5/12.5" yields 5 and 12.5,
// while "5/" fails on its empty last part. The limit of 16 is checked only after all parts have
// parsed.
bool ParseValueList(std::string_view key, std::string_view text, double maxValue, std::vector<double>& values,
                    std::string& error) {
  values.clear();
  for (std::string_view part : Split(text, '/')) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(value) ||
        value < 0.0 || value > maxValue) {
      error = std::string(key) + ": '" + std::string(part) + "' is not a number from 0 to " +
              std::to_string(static_cast<int>(maxValue));
      return false;
    }
    values.push_back(value);
  }
  if (values.size() > 16) {
    error = std::string(key) + ": at most 16 values";
    return false;
  }
  return true;
}

// Whether a channel of the layout is a line (phase-to-phase) voltage of the three-phase module.
bool IsLineVoltage(const ModelInfo& model, int channel) {
  return model.layoutKind == kLayoutThreePhase && channel >= 3;
}

// Current-only modules have no voltage channels; every other layout has a voltage for each channel
// below model.channels.
bool HasVoltage(const ModelInfo& model, int channel) {
  return model.layoutKind != kLayoutCurrentOnly && channel < model.channels;
}

bool HasCurrent(const ModelInfo& model, int channel) {
  // In the three-phase layout, channels 3 and up are line voltages, so they carry no current.
  return channel < model.channels && !(model.layoutKind == kLayoutThreePhase && channel >= 3);
}

// Channels past the end of the list repeat its last entry: with {5, 7}, channel 3 gets 7. The list
// must not be empty, and both callers check that first.
double Listed(const std::vector<double>& list, int channel) {
  return list[std::min<std::size_t>(static_cast<std::size_t>(channel), list.size() - 1)];
}

// A triangle wave from 0 to 1 and back with the given period.
double Triangle(double seconds, double period) {
  // With a period of 40, second 10 is phase 0.25 and gives 0.5; second 30 is phase 0.75 and also
  // gives 0.5.
  const double phase = std::fmod(seconds / period, 1.0);
  return phase < 0.5 ? 2.0 * phase : 2.0 * (1.0 - phase);
}

std::uint16_t ToRegister(double value, double scale) {
  // Rounds to the nearest step and then clamps, so negative results become 0 and anything above
  // 65535 becomes 65535.
  return static_cast<std::uint16_t>(std::clamp(std::round(value * scale), 0.0, kMaxRegister));
}

}  // namespace

bool ParseUnitOptions(std::string_view text, UnitOptions& options, std::string& error) {
  // Empty text is valid and sets nothing. Options fill the given struct in order, so a later key
  // overrides an earlier one.
  if (text.empty()) {
    return true;
  }
  for (std::string_view option : Split(text, ',')) {
    const auto equals = option.find('=');
    if (equals == std::string_view::npos) {
      error = "option '" + std::string(option) + "' must look like key=value";
      return false;
    }
    const std::string_view key = option.substr(0, equals);
    // Only the first '=' splits the option, so the value itself may contain '='.
    const std::string_view value = option.substr(equals + 1);
    if (key == "values") {
      if (value == "ramp") {
        options.mode = ValueMode::kRamp;
      } else if (value == "sine") {
        options.mode = ValueMode::kSine;
      } else if (value == "fixed") {
        options.mode = ValueMode::kFixed;
      } else {
        error = "values must be ramp, sine or fixed, not '" + std::string(value) + "'";
        return false;
      }
    } else if (key == "current" || key == "voltage") {
      std::vector<double> list;
      if (!ParseValueList(key, value, key == "current" ? kMaxCurrent : kMaxVoltage, list, error)) {
        return false;
      }
      (key == "current" ? options.current : options.voltage) = std::move(list);
      // A current or voltage list forces fixed mode, but a values= option after it still wins:
      // "current=5,values=ramp" ends in ramp.
      options.mode = ValueMode::kFixed;
    } else if (key == "fault") {
      FaultSetting setting;
      if (!ParseFaultSetting(value, setting, error)) {
        return false;
      }
      // The fault text is only parsed here; ApplyValueOptions leaves it alone.
      options.fault = setting;
    } else {
      error = "unknown option '" + std::string(key) + "' (values, current, voltage, fault)";
      return false;
    }
  }
  return true;
}

void ApplyValueOptions(const UnitOptions& options, UnitValues& values) {
  // Options that were not set keep the present values, so "voltage=230" keeps the old current list
  // while switching to fixed mode.
  if (options.mode) {
    values.mode = *options.mode;
  }
  if (options.current) {
    values.current = *options.current;
  }
  if (options.voltage) {
    values.voltage = *options.voltage;
  }
}

double ChannelCurrent(const ModelInfo& model, const UnitValues& values, int channel, double seconds) {
  if (!HasCurrent(model, channel)) {
    return 0.0;
  }
  switch (values.mode) {
    case ValueMode::kRamp:
      // Rises by 0.8 A per second from 1 A to 29 A, each channel at its own offset.
      return 1.0 + std::fmod(0.8 * seconds + 1.9 * channel, 28.0);
    case ValueMode::kSine:
      // Swings between 3 A and 27 A every 30 seconds, each channel a sixteenth of a cycle behind
      // the one before.
      return 15.0 + 12.0 * std::sin(2.0 * std::numbers::pi * (seconds / 30.0 + channel / 16.0));
    case ValueMode::kFixed:
      break;
  }
  // Without a list, channel 0 reads 1 A and channel 3 reads 4 A.
  return values.current.empty() ? 1.0 + channel : Listed(values.current, channel);
}

double ChannelVoltage(const ModelInfo& model, const UnitValues& values, int channel, double seconds) {
  if (!HasVoltage(model, channel)) {
    return 0.0;
  }
  // Three-phase channels 3 and up are line-to-line, centred on 380 V; all other voltage channels
  // are centred on 220 V.
  const double nominal = IsLineVoltage(model, channel) ? 380.0 : 220.0;
  const double swing = IsLineVoltage(model, channel) ? 8.0 : 5.0;
  switch (values.mode) {
    case ValueMode::kRamp:
      // Moves linearly between nominal minus swing and nominal plus swing over 40 seconds (215 to
      // 225 V for a phase), with channels 3 seconds apart.
      return nominal - swing + 2.0 * swing * Triangle(seconds + 3.0 * channel, 40.0);
    case ValueMode::kSine:
      return nominal + swing * std::sin(2.0 * std::numbers::pi * (seconds / 25.0 + channel / 6.0));
    case ValueMode::kFixed:
      break;
  }
  return values.voltage.empty() ? nominal : Listed(values.voltage, channel);
}

std::vector<std::uint16_t> UnitRegisters(const ModelInfo& model, const UnitValues& values, double seconds) {
  // A zero or negative divisor is treated as 1. Currents are multiplied by it, so 12.8 A with a
  // divisor of 100 becomes 1280.
  const double divisor = model.currentDivisor > 0 ? model.currentDivisor : 1;
  std::vector<std::uint16_t> registers(static_cast<std::size_t>(RegisterCount(model)), 0);
  auto current = [&](int channel) { return ToRegister(ChannelCurrent(model, values, channel, seconds), divisor); };
  auto voltage = [&](int channel) {
    return ToRegister(ChannelVoltage(model, values, channel, seconds), kVoltageScale);
  };
  switch (model.layoutKind) {
    case kLayoutCurrentVoltage:
      // Four currents, then the four voltages.
      for (int i = 0; i < 4; ++i) {
        registers[i] = current(i);
        registers[4 + i] = voltage(i);
      }
      break;
    case kLayoutThreePhase:
      // Currents A, B, C; phase voltages A, B, C; line voltages AB, BC, CA.
      for (int i = 0; i < 3; ++i) {
        registers[i] = current(i);
        registers[3 + i] = voltage(i);
        registers[6 + i] = voltage(3 + i);
      }
      break;
    default:
      // Any other layout puts one current in each register; channels from model.channels on read 0
      // because HasCurrent rejects them.
      for (std::size_t i = 0; i < registers.size(); ++i) {
        registers[i] = current(static_cast<int>(i));
      }
      break;
  }
  return registers;
}

}  // namespace velmora::sim
