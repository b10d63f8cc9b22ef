/*
 * Runs one Modbus RTU read-holding-registers exchange over a serial link. It builds the
 * CRC-protected request, clears stale input, writes the request, reads the answer in two stages
 * within one 800 ms budget, and hands the bytes to CheckRtuResponse. The first stage asks only for
 * the five bytes of an exception frame, so a slave exception is recognised without waiting for a
 * full response. The second stage reads whatever the normal response still lacks. linkError comes
 * only from serial faults and frameError only from corrupt or wrongly sized answers.
 */
#include "modbus/rtu_client.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "modbus/crc16.h"
#include "modbus/modbus_checks.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kExceptionFrameLength = 5;

std::string LengthErrorText(std::size_t received, int expected) {
  char text[64];
  std::snprintf(text, sizeof text, "应答长度错误 %u/%d", static_cast<unsigned>(received), expected);
  return text;
}

// Checks the CRC over the first five bytes only, whatever the received size.
bool ExceptionCrcMatches(const std::uint8_t* frame) { return FrameCrcMatches(frame, kExceptionFrameLength); }

// The exception frame has passed its length and CRC checks: name the exception unless it came
// from another slave.
bool ReportException(const std::uint8_t* frame, std::uint8_t slave, std::string& message) {
  bool ignored = false;
  // noFlag is true, so an address or function mismatch only rewrites the message. On a match the
  // message names the exception code found in byte 2. Either way the read has failed.
  if (CheckAddressAndFunction(frame[0], slave, frame[1], kReadHoldingRegisters | kExceptionBit, MessageWording::kRtu,
                              true, ignored, message)) {
    message = ExceptionText(frame[2]);
  }
  return false;
}

}  // namespace

std::array<std::uint8_t, 8> BuildRtuRequest(std::uint8_t slave, std::uint16_t start, std::uint16_t count) {
  std::array<std::uint8_t, 8> frame{slave,
                                    kReadHoldingRegisters,
                                    static_cast<std::uint8_t>(start >> 8),
                                    static_cast<std::uint8_t>(start & 0xFF),
                                    static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count & 0xFF),
                                    0,
                                    0};
  // The CRC covers the six bytes before it. For slave 1, start 0 and count 10, the frame begins 01
  // 03 00 00 00 0A.
  const std::uint16_t crc = Crc16Modbus(frame.data(), 6);
  frame[6] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[7] = static_cast<std::uint8_t>(crc >> 8);
  return frame;
}

bool IsEarlyRtuException(const std::uint8_t* frame, std::size_t size, std::uint8_t slave) {
  return size == kExceptionFrameLength && (frame[1] & kExceptionBit) != 0 && frame[0] == slave &&
         ExceptionCrcMatches(frame);
}

bool CheckRtuResponse(const std::uint8_t* frame, std::size_t size, std::uint8_t slave, int count,
                      std::vector<std::uint8_t>& data, std::string& message, bool& frameError) {
  const int expected = kRtuHeaderLength + 2 * count;
  if (size == 0) {
    message = "应答超时";
    return false;
  }
  // Bit 7 of the function byte is tested before the normal length check. A longer answer with that
  // bit set is therefore rejected by its exception CRC or exception length, not by the normal
  // expected size.
  if (size >= kExceptionFrameLength && (frame[1] & kExceptionBit) != 0) {
    if (!ExceptionCrcMatches(frame)) {
      message = "异常帧CRC校验错误";
      frameError = true;
      return false;
    }
    if (size != kExceptionFrameLength) {
      message = LengthErrorText(size, static_cast<int>(kExceptionFrameLength));
      frameError = true;
      return false;
    }
    return ReportException(frame, slave, message);
  }
  if (size != static_cast<std::size_t>(expected)) {
    message = LengthErrorText(size, expected);
    frameError = true;
    return false;
  }
  if (!FrameCrcMatches(frame, size)) {
    message = "CRC校验错误";
    frameError = true;
    return false;
  }
  // A frame with a valid CRC from another slave or for another function belongs to a
  // conversation on the bus, not to a broken link: no flag.
  bool ignored = false;
  if (!CheckAddressAndFunction(frame[0], slave, frame[1], kReadHoldingRegisters, MessageWording::kRtu, true, ignored,
                               message)) {
    return false;
  }
  // After CheckRegisterCount, count is at most 120, so 2 x count fits the one-byte field. A
  // byte-count mismatch reports only a message and leaves frameError clear.
  const std::uint8_t byteCount = static_cast<std::uint8_t>(2 * count);
  if (frame[2] != byteCount) {
    char text[64];
    std::snprintf(text, sizeof text, "字节计数错误 %d/%d", static_cast<int>(frame[2]), 2 * count);
    message = text;
    return false;
  }
  data.assign(frame + 3, frame + 3 + byteCount);
  return true;
}

bool RtuReadRegisters(const SerialLink& link, std::uint8_t slave, std::uint16_t start, int count,
                      std::vector<std::uint8_t>& data, std::string& message, bool& linkError, bool& frameError) {
  linkError = false;
  frameError = false;
  data.clear();
  if (!link.IsOpen()) {
    message = "串口已关闭";
    linkError = true;
    return false;
  }
  if (!CheckRegisterCount(count, kRtuHeaderLength, message)) {
    return false;
  }
  const auto request = BuildRtuRequest(slave, start, static_cast<std::uint16_t>(count));

  // Whatever is left of an earlier, late answer must not be taken for this one.
  ClearSerialInput(link);
  std::this_thread::sleep_for(std::chrono::milliseconds(kRtuPauseBeforeWriteMs));

  std::size_t written = 0;
  // A partial write is treated like a failed one and marks the link as faulty.
  if (!WriteSerial(link, request.data(), request.size(), written) || written < request.size()) {
    message = "串口写入失败";
    linkError = true;
    return false;
  }
  const auto t0 = Clock::now();

  const std::size_t expected = static_cast<std::size_t>(kRtuHeaderLength + 2 * count);
  std::uint8_t frame[kMaxResponseLength];
  std::size_t received = 0;
  // First stage: at most five bytes, enough for a whole exception frame. t0 is taken after the
  // write, so the budget covers only the wait for the answer.
  if (!ReadSerial(link, frame, kExceptionFrameLength, kRtuResponseBudgetMs, received, message, linkError)) {
    return false;
  }
  if (received == 0) {
    message = "应答超时";
    return false;
  }
  if (IsEarlyRtuException(frame, received, slave)) {
    return ReportException(frame, slave, message);
  }
  // The second stage gets only what the budget has left. With count 10 and 5 bytes in after 120
  // ms, it waits up to 680 ms for the other 20. If the budget is already spent, the short frame
  // goes to the checks as it is and fails on length.
  if (received < expected) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    const long long remaining = kRtuResponseBudgetMs - elapsed;
    if (remaining > 0) {
      std::size_t more = 0;
      if (!ReadSerial(link, frame + received, expected - received, static_cast<int>(remaining), more, message,
                      linkError)) {
        return false;
      }
      received += more;
    }
  }
  return CheckRtuResponse(frame, received, slave, count, data, message, frameError);
}

}  // namespace velmora
