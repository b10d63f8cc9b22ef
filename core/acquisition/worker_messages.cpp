#include "acquisition/worker_messages.h"

#include <algorithm>
#include <chrono>

#include "acquisition/session_state.h"
#include "model/text_units.h"

namespace velmora {

std::int64_t UtcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void PostDeviceUpdate(const SessionState& state, const DeviceConfig& device, const DeviceReading* reading,
                      UpdateStatus status, const std::string& message) {
  std::lock_guard<std::mutex> lock(state.postLock);
  if (!state.IsRunning() || !state.receiver || !state.receiver->IsAlive()) return;

  auto update = std::make_unique<DeviceStatus>();
  update->deviceId = CutToUtf16Units(device.Id, kDeviceIdMaxUnits);
  update->status = status;
  update->message = CutToUtf16Units(message, kStatusMessageMaxUnits);
  update->timeMs = UtcNowMs();
  if (reading != nullptr) {
    update->channelCount = std::clamp(reading->channelCount, 0, kMaxChannels);
    update->hasVoltage = reading->hasVoltage != 0 ? 1 : 0;
    update->current = reading->current;
    update->voltage = reading->voltage;
  }
  // A refused post destroys the record inside the call.
  state.receiver->PostDeviceUpdate(std::move(update));
}

void PostLogLine(const SessionState& state, const std::string& text) {
  std::lock_guard<std::mutex> lock(state.postLock);
  if (!state.IsRunning() || !state.receiver || !state.receiver->IsAlive()) return;
  state.receiver->PostLogLine(std::make_unique<std::string>(text));
}

void PostDeviceUpdate(const AcquisitionSession& session, const DeviceConfig& device, const DeviceReading* reading,
                      UpdateStatus status, const std::string& message) {
  PostDeviceUpdate(session.SharedState(), device, reading, status, message);
}

void PostLogLine(const AcquisitionSession& session, const std::string& text) {
  PostLogLine(session.SharedState(), text);
}

}  // namespace velmora
