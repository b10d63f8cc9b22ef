#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "upstream/register_map.h"

typedef struct _modbus modbus_t;

namespace velmora {

// A Modbus TCP frame: the 7-byte MBAP header (transaction, protocol 0, length, unit) and the PDU.
inline constexpr std::size_t kMbapHeaderBytes = 7;
inline constexpr std::size_t kMaxFrameBytes = 260;

// Collects one client's bytes into whole frames without ever holding more than one frame, so a
// client costs the same memory whatever it sends. A header with a protocol id other than 0 or a
// length outside 2-254 (unit and function at least, 260 bytes at most) makes the stream unusable.
class FrameAssembler {
 public:
  enum class State { NeedMore, Complete, Malformed };

  // Where the next bytes go and how many may go there: never past the end of the current frame.
  unsigned char* Tail() { return buffer_.data() + size_; }
  std::size_t Wanted() const { return expected_ - size_; }

  // Takes count bytes written at Tail().
  State Added(std::size_t count);

  // The whole frame, once Added returned Complete.
  const unsigned char* Frame() const { return buffer_.data(); }
  std::size_t FrameSize() const { return size_; }

  // Starts the next frame.
  void Clear();

  // True while part of a frame has arrived.
  bool Partial() const { return size_ > 0 && size_ < expected_; }

 private:
  std::array<unsigned char, kMaxFrameBytes> buffer_{};
  std::size_t size_ = 0;
  std::size_t expected_ = kMbapHeaderBytes;
};

// The snapshot of the device answering under a unit id, or null when no device does.
using SnapshotLookup = std::function<const DeviceSnapshot*(int unit)>;

// What a whole frame asks for and what it gets.
struct RequestAnswer {
  bool close = false;  // not a request the server answers (a function code of 0x80 or above)
  int exception = 0;   // the exception code of the reply, 0 for registers
  int address = 0;
  int count = 0;
  std::array<std::uint16_t, kMaxReadRegisters> registers{};
};

// Answers a whole frame from the snapshots at time nowMs: a unit id without a device gets 0x0A,
// a write or any other function than 03 and 04 gets 0x01, a read whose PDU is not five bytes or
// whose count is 0 or above 125 gets 0x03, an address the device lacks 0x02.
RequestAnswer AnswerRequest(const unsigned char* frame, std::size_t size, const SnapshotLookup& lookup,
                            std::int64_t nowMs);

// Sends the answer of a whole frame through libmodbus on the context's socket (modbus_reply for
// registers, modbus_reply_exception otherwise). False when the client must be closed: the answer
// says so, or the reply could not be sent whole (a client that does not read its replies).
bool ReplyToFrame(modbus_t* context, const unsigned char* frame, std::size_t size, const RequestAnswer& answer);

}  // namespace velmora
