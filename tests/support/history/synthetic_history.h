#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/worker_messages.h"
#include "model/device_config.h"

namespace velmora::test {

// What a device answered at a made-up reading time.
using SyntheticReading = std::function<DeviceStatus(const DeviceConfig& device, std::int64_t timeMs)>;

// A stretch of made-up past: readings every stepMs from fromMs (inclusive) to toMs (exclusive).
struct SyntheticRun {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  std::int64_t stepMs = 1000;
};

// Records runs of acquisition that never happened into the history database at path, through the
// real recorder, so that trends and the alarm journal have a past to show: one recorder run per
// SyntheticRun, its updates made by reading. False with a message when the recorder fails.
bool RecordSyntheticHistory(const std::string& path, const std::vector<DeviceConfig>& devices,
                            const std::vector<SyntheticRun>& runs, const SyntheticReading& reading,
                            std::string& message);

// A successful reading of a device at a time with the given currents (and voltages when given).
DeviceStatus SyntheticOk(const DeviceConfig& device, std::int64_t timeMs, const std::vector<double>& current,
                         const std::vector<double>& voltage = {});
// A failed reading (no answer).
DeviceStatus SyntheticFailure(const DeviceConfig& device, std::int64_t timeMs);

}  // namespace velmora::test
