/*
 * Turns a client's byte stream into whole Modbus TCP frames and each frame into a reply.
 * FrameAssembler reads the 7-byte header, then the rest its length field announces. AnswerRequest
 * picks registers or an exception code from the unit's snapshot, and ReplyToFrame lets libmodbus
 * build and send the reply.
 */
#include "upstream/request_frame.h"

#include <modbus.h>

namespace velmora {

namespace {

int Word(const unsigned char* bytes) { return (bytes[0] << 8) | bytes[1]; }

constexpr int kReadHolding = 0x03;
constexpr int kReadInput = 0x04;
constexpr std::size_t kReadPduBytes = 5;  // function, address, count

}  // namespace

FrameAssembler::State FrameAssembler::Added(std::size_t count) {
  size_ += count;
  if (size_ < expected_) return State::NeedMore;
  // Header phase: the length counts the unit byte and the PDU, so length 6 makes the frame 12
  // bytes. Capping it at 254 keeps the frame within the 260-byte buffer.
  if (expected_ == kMbapHeaderBytes) {
    const int protocol = Word(buffer_.data() + 2);
    const int length = Word(buffer_.data() + 4);
    if (protocol != 0 || length < 2 || length > static_cast<int>(kMaxFrameBytes - 6)) return State::Malformed;
    expected_ = 6 + static_cast<std::size_t>(length);
    return State::NeedMore;
  }
  return State::Complete;
}

void FrameAssembler::Clear() {
  size_ = 0;
  expected_ = kMbapHeaderBytes;
}

RequestAnswer AnswerRequest(const unsigned char* frame, std::size_t size, const SnapshotLookup& lookup,
                            std::int64_t nowMs) {
  RequestAnswer answer;
  if (size < kMbapHeaderBytes + 1) {
    answer.close = true;
    return answer;
  }
  const int unit = frame[6];
  const int function = frame[7];
  if (function >= 0x80) {
    answer.close = true;
    return answer;
  }
  // The unit is checked before the function, so a write to an unknown unit still gets 0x0A.
  const DeviceSnapshot* snapshot = lookup ? lookup(unit) : nullptr;
  if (snapshot == nullptr) {
    answer.exception = kExceptionGatewayPath;
    return answer;
  }
  if (function != kReadHolding && function != kReadInput) {
    answer.exception = kExceptionIllegalFunction;
    return answer;
  }
  // A read must be exactly header plus five PDU bytes, 12 in all.
  if (size != kMbapHeaderBytes + kReadPduBytes) {
    answer.exception = kExceptionIllegalValue;
    return answer;
  }
  answer.address = Word(frame + 8);
  answer.count = Word(frame + 10);
  answer.exception =
      ReadServedRegisters(*snapshot, nowMs, answer.address, answer.count, answer.registers.data());
  return answer;
}

bool ReplyToFrame(modbus_t* context, const unsigned char* frame, std::size_t size, const RequestAnswer& answer) {
  if (answer.close) return false;
  const int length = static_cast<int>(size);
  if (answer.exception != 0) {
    return modbus_reply_exception(context, frame, static_cast<unsigned int>(answer.exception)) > 0;
  }
  // A mapping that holds exactly the registers asked for, as holding and as input registers.
  modbus_mapping_t mapping{};
  // libmodbus checks the request against the mapping's range, so the mapping starts at the asked
  // address with count registers. The copy gives it a writable array.
  std::array<std::uint16_t, kMaxReadRegisters> registers = answer.registers;
  mapping.start_registers = answer.address;
  mapping.nb_registers = answer.count;
  mapping.tab_registers = registers.data();
  mapping.start_input_registers = answer.address;
  mapping.nb_input_registers = answer.count;
  mapping.tab_input_registers = registers.data();
  return modbus_reply(context, frame, length, &mapping) > 0;
}

}  // namespace velmora
