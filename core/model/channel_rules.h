#pragma once

#include <string>
#include <string_view>

#include "model/device_config.h"
#include "model/model_catalogue.h"

namespace velmora {

// Alarm flag bits of one channel.
inline constexpr int kAlarmCurrentLow = 1;
inline constexpr int kAlarmCurrentHigh = 2;
inline constexpr int kAlarmVoltageLow = 4;
inline constexpr int kAlarmVoltageHigh = 8;

// Limits lie between 0 and 100000 inclusive.
inline constexpr double kLimitMax = 100000.0;

// "通道A".. for channel index i of the model; the three-phase model names A, B, C, AB, BC, CA.
std::string DefaultChannelName(int channel, int modelId);

// The channel's own ChName when it has one, else its default name.
std::string ChannelDisplayName(const DeviceConfig& device, int channel);

// Clears names beyond the model's channel count and gives empty names within it their defaults.
void InitChannelNames(DeviceConfig& device);

// "" when not set, else the value with two decimals.
std::string FormatLimit(const AlarmLimit& limit);

// Parses a limit text. Empty, "-" and "--" clear the limit and succeed; an invalid text
// clears it and fails.
bool ParseLimit(std::string_view text, AlarmLimit& limit);

// The alarm bits of one channel for a measured current and voltage.
int EvaluateAlarms(const ModelInfo& model, const DeviceConfig& device, int channel, double current,
                   double voltage);

// The texts of the set bits, in bit order, trimmed.
std::string AlarmText(int flags);

// Whether a channel of the layout carries a current / a voltage.
bool ChannelHasCurrent(int layoutKind, int channel);
bool ChannelHasVoltage(int layoutKind, int channel);

}  // namespace velmora
