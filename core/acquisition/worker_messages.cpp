/*
 * Turns read outcomes into the records and names that are posted to the receiver. It names
 * statuses and error classes for payloads, classifies a failed read from ReadDevice's message and
 * flags, times an attempt and builds DeviceStatus records. Each post takes postLock and checks
 * running and the receiver's liveness before handing anything over. The session overloads forward
 * to the session's shared State.
 */
#include "acquisition/worker_messages.h"

#include <algorithm>
#include <chrono>

#include "acquisition/session_state.h"
#include "model/text_units.h"

namespace velmora {

const char* UpdateStatusName(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::Ok:
      return "Ok";
    case UpdateStatus::ReadFailed:
      return "ReadFailed";
    case UpdateStatus::LinkUnavailable:
      return "LinkUnavailable";
  }
  // Reached only for a value outside the named enumerators, which is reported as "ReadFailed".
  return "ReadFailed";
}

std::int64_t UtcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ReadErrorClass ClassifyReadFailure(const std::string& message, bool linkError, bool frameError) {
  // The time-out texts come first: on a TCP link a silent peer also sets the frame flag.
  if (message == "应答超时" || message == "TCP接收超时") return ReadErrorClass::Timeout;
  // The exception text is tested before the flags, so an exception answer counts as Exception
  // whatever flags came with it.
  if (message.starts_with("从站异常")) return ReadErrorClass::Exception;
  if (frameError) return ReadErrorClass::Frame;
  if (linkError) return ReadErrorClass::Link;
  // Only this one message without a flag is Other; every other flagless failure falls through to
  // Frame below.
  if (message == "寄存器数量无效") return ReadErrorClass::Other;
  // No flag: an answer that came but did not fit (another slave, function or byte count).
  return ReadErrorClass::Frame;
}

ReadFacts MakeReadFacts(std::chrono::steady_clock::time_point started, bool ok, const std::string& message,
                        bool linkError, bool frameError, std::uint32_t linkOpens) {
  ReadFacts facts;
  // Measured on steady_clock, so a wall-clock change during the read cannot skew responseUs.
  facts.responseUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  // errorClass is None exactly when ok is set; the message and flags matter only on failure.
  facts.errorClass = ok ? ReadErrorClass::None : ClassifyReadFailure(message, linkError, frameError);
  facts.linkOpens = linkOpens;
  return facts;
}

const char* ReadErrorClassName(ReadErrorClass errorClass) {
  switch (errorClass) {
    case ReadErrorClass::None: return "none";
    case ReadErrorClass::Timeout: return "timeout";
    case ReadErrorClass::Frame: return "frame";
    case ReadErrorClass::Exception: return "exception";
    case ReadErrorClass::Link: return "link";
    case ReadErrorClass::Other: return "other";
  }
  return "other";
}

void PostDeviceUpdate(const SessionState& state, const DeviceConfig& device, const DeviceReading* reading,
                      UpdateStatus status, const std::string& message, const ReadFacts& facts) {
  std::lock_guard<std::mutex> lock(state.postLock);
  // An update for a stopped session or a dead receiver is dropped, not kept for later.
  if (!state.IsRunning() || !state.receiver || !state.receiver->IsAlive()) return;

  auto update = std::make_unique<DeviceStatus>();
  update->deviceId = CutToUtf16Units(device.Id, kDeviceIdMaxUnits);
  update->status = status;
  update->message = CutToUtf16Units(message, kStatusMessageMaxUnits);
  update->timeMs = UtcNowMs();
  update->responseUs = facts.responseUs;
  update->errorClass = facts.errorClass;
  update->linkOpens = facts.linkOpens;
  // Without a reading, the channel fields keep their zero defaults, so channelCount stays 0.
  if (reading != nullptr) {
    // A negative or oversized count from the reading never reaches the record.
    update->channelCount = std::clamp(reading->channelCount, 0, kMaxChannels);
    // Any nonzero value becomes 1, so the record holds only 0 or 1.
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
                      UpdateStatus status, const std::string& message, const ReadFacts& facts) {
  PostDeviceUpdate(session.SharedState(), device, reading, status, message, facts);
}

void PostLogLine(const AcquisitionSession& session, const std::string& text) {
  PostLogLine(session.SharedState(), text);
}

}  // namespace velmora
