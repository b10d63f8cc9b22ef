#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_setting.h"
#include "model/model_catalogue.h"

namespace velmora::sim {

enum class ValueMode {
  kRamp,   // each channel rises steadily and wraps around
  kSine,   // each channel swings around a middle value
  kFixed,  // the configured (or default) values, unchanging
};

// What a unit measures. Listed values apply to channels in order; channels beyond the list repeat its
// last value, and an empty list gives the fixed defaults (channel i: i + 1 A; 220.0 V per phase,
// 380.0 V between phases).
struct UnitValues {
  ValueMode mode = ValueMode::kRamp;
  std::vector<double> current;  // amperes
  std::vector<double> voltage;  // volts

  friend bool operator==(const UnitValues&, const UnitValues&) = default;
};

// The options of one unit as given after "ID:MODEL:" or to the "values" command. Only what was named
// is set, so options can be applied on top of a unit's present state.
struct UnitOptions {
  std::optional<ValueMode> mode;
  std::optional<std::vector<double>> current;
  std::optional<std::vector<double>> voltage;
  std::optional<FaultSetting> fault;

  friend bool operator==(const UnitOptions&, const UnitOptions&) = default;
};

// Parses "values=ramp|sine|fixed", "current=A/B/..", "voltage=V/W/.." and "fault=FAULT", separated by
// commas. A current or voltage list implies fixed values.
bool ParseUnitOptions(std::string_view text, UnitOptions& options, std::string& error);

// Applies the options that are set.
void ApplyValueOptions(const UnitOptions& options, UnitValues& values);

// The register block of the model (amperes × current divisor, volts × 10, in the model's layout) at
// the given time in seconds since the simulator started.
std::vector<std::uint16_t> UnitRegisters(const ModelInfo& model, const UnitValues& values, double seconds);

// The current and voltage of one channel at the given time; voltage is 0 for channels without one.
double ChannelCurrent(const ModelInfo& model, const UnitValues& values, int channel, double seconds);
double ChannelVoltage(const ModelInfo& model, const UnitValues& values, int channel, double seconds);

}  // namespace velmora::sim
