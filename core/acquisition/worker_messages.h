#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "model/device_config.h"
#include "modbus/device_reading.h"

namespace velmora {

class AcquisitionSession;

enum class UpdateStatus : int {
  Ok = 0,
  ReadFailed = 1,
  LinkUnavailable = 2,
};

// "Ok", "ReadFailed" or "LinkUnavailable": the name used in JSON, CSV and MQTT payloads.
const char* UpdateStatusName(UpdateStatus status);

// What kind of failure a read attempt ended with, for the communication statistics.
enum class ReadErrorClass : int {
  None = 0,       // the read succeeded
  Timeout = 1,    // no answer within the response budget
  Frame = 2,      // an answer that failed a check: CRC, length, address, function, transaction
  Exception = 3,  // the module answered with a Modbus exception
  Link = 4,       // the port or connection failed, or could not be opened or connected
  Other = 5,      // anything else (a register block the model cannot ask for)
};

inline constexpr int kDeviceIdMaxUnits = 63;
inline constexpr int kStatusMessageMaxUnits = 255;

// What a worker posts after every read attempt of a device. A flat value record.
struct DeviceStatus {
  std::string deviceId;  // the device's Id, cut to 63 UTF-16 units
  UpdateStatus status = UpdateStatus::Ok;
  std::string message;   // the read's message, cut to 255 UTF-16 units
  int channelCount = 0;  // 0 to 16; 0 when there is no reading
  int hasVoltage = 0;
  std::array<double, 16> current{};
  std::array<double, 16> voltage{};
  std::int64_t timeMs = 0;  // when the read attempt ended, milliseconds since 1970-01-01 UTC
  // How the attempt went, for the communication statistics. responseUs is the time the read
  // exchange took (request, answer and its checks), -1 when no exchange was tried (the link could
  // not be had). linkOpens counts how often the worker has opened or connected its link since
  // Start, the attempt's link being the last of them; 0 when no link was open.
  std::int64_t responseUs = -1;
  ReadErrorClass errorClass = ReadErrorClass::None;
  std::uint32_t linkOpens = 0;

  friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

// The receiving side of worker messages (the main window, the command-line tool, tests).
// Posting hands the payload over; when a post is refused the payload is destroyed by the call,
// so nothing leaks either way. Implementations must be callable from any thread and must not
// block: stopping the session waits for a post in progress, so that nothing arrives afterwards.
class WorkerMessageReceiver {
 public:
  virtual ~WorkerMessageReceiver() = default;

  // False once the receiver is gone (the window is closing or destroyed).
  virtual bool IsAlive() const = 0;

  // Queue a device update / a log line for the receiver's thread. False when refused.
  virtual bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) = 0;
  virtual bool PostLogLine(std::unique_ptr<std::string> line) = 0;
};

// The communication facts of one read attempt that travel with its update.
struct ReadFacts {
  std::int64_t responseUs = -1;
  ReadErrorClass errorClass = ReadErrorClass::None;
  std::uint32_t linkOpens = 0;

  friend bool operator==(const ReadFacts&, const ReadFacts&) = default;
};

// The class of a failed read from what ReadDevice gave back: its message and its two flags.
ReadErrorClass ClassifyReadFailure(const std::string& message, bool linkError, bool frameError);

// The facts of a read attempt that started at the given time and has just ended.
ReadFacts MakeReadFacts(std::chrono::steady_clock::time_point started, bool ok, const std::string& message,
                        bool linkError, bool frameError, std::uint32_t linkOpens);

// "none", "timeout", "frame", "exception", "link", "other".
const char* ReadErrorClassName(ReadErrorClass errorClass);

// Milliseconds since 1970-01-01 UTC.
std::int64_t UtcNowMs();

// Posts an update for the device if the session is running with a live receiver.
void PostDeviceUpdate(const AcquisitionSession& session, const DeviceConfig& device,
                      const DeviceReading* reading, UpdateStatus status, const std::string& message,
                      const ReadFacts& facts = ReadFacts{});

// Posts a log line if the session is running with a live receiver.
void PostLogLine(const AcquisitionSession& session, const std::string& text);

}  // namespace velmora
