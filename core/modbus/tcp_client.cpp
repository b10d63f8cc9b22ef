/*
 * Runs one Modbus TCP read-holding-registers exchange over a connected socket. It draws a
 * transaction identifier from a process-wide atomic counter, builds the MBAP request, discards
 * stale bytes, sends, receives one response within a 1500 ms budget, and validates it with
 * CheckTcpResponse. Receiving stops early once the MBAP length shows a whole frame. On a
 * single-device endpoint only the expected length is received and odd frames count as faults. On a
 * shared endpoint up to 256 bytes are received, and protocol, unit, function or length faults that
 * may belong to a neighbouring device do not set frameError.
 */
#include "modbus/tcp_client.h"

#include <chrono>
#include <cstdio>

#include "modbus/modbus_checks.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMinFrameLength = 8;  // MBAP header, unit and function
constexpr std::uint16_t kExceptionMbapLength = 3;
constexpr std::size_t kExceptionFrameLength = 9;

// Reads a big-endian 16-bit field; the MBAP identifier, protocol and length sit at offsets 0, 2
// and 4.
std::uint16_t Word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

std::uint16_t TransactionOf(const std::uint8_t* frame) { return Word(frame); }
std::uint16_t ProtocolOf(const std::uint8_t* frame) { return Word(frame + 2); }
std::uint16_t MbapLengthOf(const std::uint8_t* frame) { return Word(frame + 4); }

// The messages with two numbers: "%u/%u", or "%u/%d" for the expected length.
template <typename Second>
std::string Format(const char* format, unsigned first, Second second) {
  char text[96];
  std::snprintf(text, sizeof text, format, first, second);
  return text;
}

std::string ExceptionLengthText(std::size_t size) {
  char text[64];
  std::snprintf(text, sizeof text, "异常帧长度错误 %u", static_cast<unsigned>(size));
  return text;
}

// Sets the message and the given flag and returns false, so a check can end in a single return.
bool Fail(std::string& message, std::string text, bool& flag) {
  message = std::move(text);
  flag = true;
  return false;
}

}  // namespace

std::atomic<std::uint32_t>& TransactionCounter() {
  static std::atomic<std::uint32_t> counter{1};
  return counter;
}

std::uint16_t NextTransactionId() {
  // When the low 16 bits come out 0, as at 65536, a second increment gives 65537 and the call
  // answers 1. Concurrent callers each get their own increment from the atomic counter.
  std::uint32_t value = TransactionCounter().fetch_add(1) + 1;
  if ((value & 0xFFFF) == 0) {
    value = TransactionCounter().fetch_add(1) + 1;
  }
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

std::array<std::uint8_t, 12> BuildTcpRequest(std::uint16_t transactionId, std::uint8_t unit, std::uint16_t start,
                                             std::uint16_t count) {
  // The MBAP length 6 counts unit, function, start and count: 1 + 1 + 2 + 2.
  return {static_cast<std::uint8_t>(transactionId >> 8),
          static_cast<std::uint8_t>(transactionId & 0xFF),
          0,
          0,
          0,
          6,
          unit,
          kReadHoldingRegisters,
          static_cast<std::uint8_t>(start >> 8),
          static_cast<std::uint8_t>(start & 0xFF),
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count & 0xFF)};
}

std::size_t ReceiveCapacity(int expectedLength, bool sharedEndpoint) {
  // For count 10 the capacity is 9 + 20 = 29 bytes. A 9-byte exception frame always fits, since
  // count is at least 1.
  if (!sharedEndpoint && expectedLength >= static_cast<int>(kMinFrameLength) && expectedLength <= kMaxResponseLength) {
    return static_cast<std::size_t>(expectedLength);
  }
  return kMaxResponseLength;
}

bool ResponseComplete(const std::uint8_t* buffer, std::size_t received, int expectedLength, bool sharedEndpoint) {
  if (received < kMbapHeaderLength) {
    return false;
  }
  // The MBAP length counts the bytes after the 6-byte header, so a length of 23 makes a 29-byte
  // frame, the size expected for count 10.
  const std::size_t total = MbapLengthOf(buffer) + kMbapHeaderLength;
  if (sharedEndpoint) {
    // On a shared endpoint an impossible length also ends receiving, since waiting cannot make it
    // valid; the checks then reject the frame.
    return total < kMinFrameLength || total > static_cast<std::size_t>(kMaxResponseLength) || received >= total;
  }
  // On a single-device endpoint, only the expected length or the 9-byte exception frame ends
  // receiving early. Any other announced length keeps reading until the capacity is full or time
  // runs out.
  return (total == static_cast<std::size_t>(expectedLength) || total == kExceptionFrameLength) && received >= total;
}

bool CheckTcpResponse(const std::uint8_t* frame, std::size_t size, std::uint16_t transactionId, std::uint8_t unit,
                      int count, bool sharedEndpoint, std::vector<std::uint8_t>& data, std::string& message,
                      bool& linkError, bool& frameError) {
  const int expected = kTcpHeaderLength + 2 * count;
  // On a shared endpoint a frame meant for a neighbour is an ordinary failed read.
  bool ignored = false;
  // Protocol, exception-length and MBAP-length faults set sharedFlag, which is frameError only on
  // a single-device endpoint.
  bool& sharedFlag = sharedEndpoint ? ignored : frameError;
  // Length and transaction mismatches set both flags, on either kind of endpoint.
  const auto failBoth = [&](std::string text) {
    message = std::move(text);
    linkError = true;
    frameError = true;
    return false;
  };

  if (size == 0) {
    // An empty receive means the budget ran out without a connection failure, so only frameError
    // is set.
    return Fail(message, "TCP接收超时", frameError);
  }
  if (!sharedEndpoint) {
    if (size >= kMinFrameLength && (frame[7] & kExceptionBit) != 0) {
      // On a single-device endpoint an exception answer must be exactly 9 bytes: MBAP header,
      // unit, function and exception code, with protocol 0 and MBAP length 3.
      if (!(ProtocolOf(frame) == 0 && MbapLengthOf(frame) == kExceptionMbapLength && size == kExceptionFrameLength)) {
        return failBoth(ExceptionLengthText(size));
      }
    } else if (size != static_cast<std::size_t>(expected)) {
      return failBoth(Format("TCP应答长度错误 %u/%d", static_cast<unsigned>(size), expected));
    }
  } else {
    const std::size_t total = size >= kMbapHeaderLength ? MbapLengthOf(frame) + kMbapHeaderLength : 0;
    // On a shared endpoint the frame need only be as long as its own MBAP length announces, with
    // that length giving 8 to 256 bytes.
    if (size < kMbapHeaderLength || total < kMinFrameLength || total > static_cast<std::size_t>(kMaxResponseLength) ||
        size < total) {
      return failBoth(Format("TCP应答长度错误 %u/%d", static_cast<unsigned>(size), expected));
    }
  }

  const std::uint16_t receivedTransaction = TransactionOf(frame);
  if (receivedTransaction != transactionId) {
    return failBoth(Format("事务标识不匹配 %u/%u", unsigned{receivedTransaction}, unsigned{transactionId}));
  }
  if (ProtocolOf(frame) != 0) {
    return Fail(message, "MBAP协议标识错误", sharedFlag);
  }
  const std::uint16_t mbapLength = MbapLengthOf(frame);
  if ((frame[7] & kExceptionBit) != 0) {
    if (mbapLength < kExceptionMbapLength) {
      return Fail(message, ExceptionLengthText(size), sharedFlag);
    }
    // The exception code is named only when unit and function match. Either way the read fails.
    if (CheckAddressAndFunction(frame[6], unit, frame[7], kReadHoldingRegisters | kExceptionBit, MessageWording::kTcp,
                                sharedEndpoint, frameError, message)) {
      message = ExceptionText(frame[8]);
    }
    return false;
  }
  if (!CheckAddressAndFunction(frame[6], unit, frame[7], kReadHoldingRegisters, MessageWording::kTcp, sharedEndpoint,
                               frameError, message)) {
    return false;
  }
  const unsigned wantedLength = static_cast<unsigned>(2 * count + 3);
  // 2 x count + 3 counts unit, function and byte count before the data. For count 10 the MBAP
  // length must be 23 and byte 8 must be 20.
  if (mbapLength != wantedLength || frame[8] != static_cast<std::uint8_t>(2 * count)) {
    return Fail(message, Format("MBAP长度错误 %u/%u", unsigned{mbapLength}, wantedLength), sharedFlag);
  }
  data.assign(frame + kTcpHeaderLength, frame + kTcpHeaderLength + 2 * count);
  return true;
}

void DrainSocket(const TcpLink& link) { TcpDiscardPending(link, kTcpDrainLimit); }

bool ReceiveResponse(const TcpLink& link, std::uint8_t* buffer, int expectedLength, bool sharedEndpoint,
                     std::size_t& received, std::string& message, bool& linkError) {
  const std::size_t capacity = ReceiveCapacity(expectedLength, sharedEndpoint);
  const auto start = Clock::now();
  received = 0;
  const auto disconnected = [&] { return Fail(message, "TCP连接已断开", linkError); };
  bool firstWait = true;
  while (received < capacity) {
    if (ResponseComplete(buffer, received, expectedLength, sharedEndpoint)) {
      break;
    }
    std::size_t count = 0;
    TcpReceiveResult result = TcpReceiveResult::kRetry;
    if (firstWait) {
      // Usually the whole response comes in one piece: wait for it and take it in one system
      // call. The socket's receive time-out equals the response budget, so this wait cannot
      // outlast the budget; later waits (a frame that comes in pieces, an interrupted receive)
      // wait for what is left of it.
      firstWait = false;
      result = TcpWaitAndReceive(link, buffer + received, capacity - received, count);
    } else {
      // Each later wait uses what is left of the budget, at least 1 ms. A time-out leaves the loop
      // with whatever has arrived, and the checks then judge it.
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (elapsed >= kTcpResponseBudgetMs) {
        break;
      }
      const int left = static_cast<int>(kTcpResponseBudgetMs - elapsed);
      const TcpWaitResult wait = TcpWaitReadable(link, left < 1 ? 1 : left);
      if (wait == TcpWaitResult::kTimedOut) {
        break;
      }
      if (wait == TcpWaitResult::kFailed) {
        return disconnected();
      }
      result = TcpReceive(link, buffer + received, capacity - received, count);
    }
    switch (result) {
      case TcpReceiveResult::kReceived:
        received += count;
        break;
      // kRetry receives nothing and goes round again, still bounded by the budget check on the
      // next pass.
      case TcpReceiveResult::kRetry:
        break;
      case TcpReceiveResult::kPeerClosed:
      case TcpReceiveResult::kDisconnected:
        return disconnected();
      case TcpReceiveResult::kFailed:
        return Fail(message, "TCP接收失败", linkError);
    }
  }
  return true;
}

bool TcpReadRegisters(const TcpLink& link, std::uint8_t unit, std::uint16_t start, int count, bool sharedEndpoint,
                      std::vector<std::uint8_t>& data, std::string& message, bool& linkError, bool& frameError) {
  linkError = false;
  frameError = false;
  data.clear();
  if (!link.IsOpen()) {
    return Fail(message, "TCP连接已断开", linkError);
  }
  if (!CheckRegisterCount(count, kTcpHeaderLength, message)) {
    return false;
  }
  const int expected = kTcpHeaderLength + 2 * count;
  const std::uint16_t transactionId = NextTransactionId();
  const auto request = BuildTcpRequest(transactionId, unit, start, static_cast<std::uint16_t>(count));

  // Stale bytes are discarded before sending, so a late answer to an earlier request is not read
  // as this one. The transaction check catches any that still arrive.
  DrainSocket(link);
  if (!TcpSendAll(link, request.data(), request.size())) {
    return Fail(message, "TCP发送失败", linkError);
  }
  std::uint8_t frame[kMaxResponseLength];
  std::size_t received = 0;
  if (!ReceiveResponse(link, frame, expected, sharedEndpoint, received, message, linkError)) {
    return false;
  }
  return CheckTcpResponse(frame, received, transactionId, unit, count, sharedEndpoint, data, message, linkError,
                          frameError);
}

}  // namespace velmora
