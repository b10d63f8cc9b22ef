/*
 * Fills a history database by driving the real HistoryRecorder with generated readings. Each run
 * starts a fresh recorder on the same path and posts one update per device per time step, from
 * fromMs up to but not including toMs. It then stops the recorder before the next run begins.
 * SyntheticOk and SyntheticFailure build the readings a caller's reading function can return.
 */
#include "support/history/synthetic_history.h"

#include <algorithm>
#include <memory>

#include "history/history_recorder.h"
#include "model/model_catalogue.h"

namespace velmora::test {

bool RecordSyntheticHistory(const std::string& path, const std::vector<DeviceConfig>& devices,
                            const std::vector<SyntheticRun>& runs, const SyntheticReading& reading,
                            std::string& message) {
  for (const SyntheticRun& run : runs) {
    history::RecorderOptions options;
    options.path = path;
    // The record interval is the step capped at 1000 ms: a 60000 ms step gives 1000, a 200 ms step
    // gives 200.
    options.recordIntervalMs = static_cast<int>(std::min<std::int64_t>(run.stepMs, 1000));
    // 1 << 22 is 4194304 queued updates, so posting a whole run at once is not refused.
    options.queueCapacity = 1u << 22;
    history::HistoryRecorder recorder(options);
    recorder.Start(devices);
    for (std::int64_t t = run.fromMs; t < run.toMs; t += run.stepMs) {
      for (const DeviceConfig& device : devices) {
        DeviceStatus update = reading(device, t);
        // The id is overwritten, so every update lands on the device it was generated for.
        update.deviceId = device.Id;
        if (!recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(update))) {
          message = "the recorder refused an update";
          return false;
        }
      }
    }
    recorder.Stop();
    const history::RecorderStatus status = recorder.Status();
    // Only a Failed state that has a message ends the whole call with an error.
    if (!status.message.empty() && status.state == history::RecorderState::Failed) {
      message = status.message;
      return false;
    }
  }
  return true;
}

DeviceStatus SyntheticOk(const DeviceConfig& device, std::int64_t timeMs, const std::vector<double>& current,
                         const std::vector<double>& voltage) {
  DeviceStatus s;
  s.deviceId = device.Id;
  s.status = UpdateStatus::Ok;
  s.message = "正常";
  s.timeMs = timeMs;
  s.channelCount = FindModelById(device.Model).channels;
  s.hasVoltage = voltage.empty() ? 0 : 1;
  for (int ch = 0; ch < s.channelCount; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    // Indexes past the end repeat the last value: {1, 2} on three channels gives 1, 2, 2.
    if (!current.empty()) s.current[i] = current[std::min(i, current.size() - 1)];
    if (!voltage.empty()) s.voltage[i] = voltage[std::min(i, voltage.size() - 1)];
  }
  return s;
}

DeviceStatus SyntheticFailure(const DeviceConfig& device, std::int64_t timeMs) {
  DeviceStatus s;
  s.deviceId = device.Id;
  s.status = UpdateStatus::ReadFailed;
  s.message = "应答超时";
  s.timeMs = timeMs;
  s.errorClass = ReadErrorClass::Timeout;
  return s;
}

}  // namespace velmora::test
