/*
 * Validation and decoding shared by the RTU and TCP clients. It bounds the requested register
 * count, compares the received address and function for either framing, and gives the text for a
 * slave exception code. It also turns big-endian register bytes into scaled current and voltage
 * values for the model's layout. The checks only fill the message and, where asked, a frame-error
 * flag.
 */
#include "modbus/modbus_checks.h"

#include <cstdio>

namespace velmora {

namespace {

// A raw voltage register of 2305 decodes to 230.5.
constexpr double kVoltageDivisor = 10.0;

std::uint16_t RegisterAt(const std::uint8_t* data, int index) {
  // The index counts 16-bit words, so index 2 reads bytes 4 and 5, high byte first.
  return static_cast<std::uint16_t>((data[2 * index] << 8) | data[2 * index + 1]);
}

}  // namespace

bool CheckRegisterCount(int count, int headerLength, std::string& message) {
  // The size bound alone would allow 125 registers with the 5-byte RTU header and 123 with the
  // 9-byte TCP header, so the cap of 120 decides in both cases. At 120 registers a TCP response is
  // 9 + 240 = 249 bytes.
  if (count < 1 || count > kMaxRegisterCount || headerLength + 2 * count > kMaxResponseLength) {
    message = "寄存器数量无效";
    return false;
  }
  return true;
}

bool CheckAddressAndFunction(std::uint8_t receivedAddress, std::uint8_t expectedAddress,
                             std::uint8_t receivedFunction, std::uint8_t expectedFunction,
                             MessageWording wording, bool noFlag, bool& frameError, std::string& message) {
  char text[64];
  if (receivedAddress != expectedAddress) {
    if (wording == MessageWording::kRtu) {
      std::snprintf(text, sizeof text, "从站地址错误 0x%02X/0x%02X", static_cast<unsigned>(receivedAddress),
                    static_cast<unsigned>(expectedAddress));
    } else {
      std::snprintf(text, sizeof text, "单元标识不匹配 %u/%u", static_cast<unsigned>(receivedAddress),
                    static_cast<unsigned>(expectedAddress));
    }
  } else if (receivedFunction != expectedFunction) {
    std::snprintf(text, sizeof text, "功能码错误 0x%02X", static_cast<unsigned>(receivedFunction));
  } else {
    return true;
  }
  message = text;
  // Callers pass noFlag when a mismatch may be traffic meant for another peer, so only the message
  // is set.
  if (!noFlag) {
    frameError = true;
  }
  return false;
}

std::string ExceptionText(std::uint8_t code) {
  const char* name = nullptr;
  switch (code) {
    case 0x01: name = "非法功能码"; break;
    case 0x02: name = "非法数据地址"; break;
    case 0x03: name = "非法数据值"; break;
    case 0x04: name = "从站故障"; break;
    case 0x05: name = "已应答"; break;
    case 0x06: name = "从站忙"; break;
    case 0x08: name = "存储器奇偶错误"; break;
    case 0x0A: name = "网关路径不可用"; break;
    case 0x0B: name = "网关目标失败"; break;
    default: break;
  }
  char text[64];
  if (name != nullptr) {
    std::snprintf(text, sizeof text, "从站异常 0x%02X %s", static_cast<unsigned>(code), name);
  } else {
    std::snprintf(text, sizeof text, "从站异常 0x%02X", static_cast<unsigned>(code));
  }
  return text;
}

bool DecodeRegisters(const ModelInfo& model, const std::uint8_t* data, std::size_t size, DeviceReading& reading) {
  reading = DeviceReading{};
  reading.channelCount = model.channels;
  reading.hasVoltage =
      (model.layoutKind == kLayoutCurrentVoltage || model.layoutKind == kLayoutThreePhase) ? 1 : 0;
  // A zero or negative divisor in the model falls back to 1, which leaves currents raw instead of
  // dividing by zero.
  const double divisor = model.currentDivisor > 0 ? static_cast<double>(model.currentDivisor) : 1.0;
  switch (model.layoutKind) {
    case kLayoutCurrentVoltage: {
      // Eight registers: currents at indices 0-3, then voltages at 4-7. Only the first
      // min(channels, 4) channels are filled.
      if (size < 16) {
        return false;
      }
      for (int i = 0; i < model.channels && i < 4; ++i) {
        reading.current[i] = RegisterAt(data, i) / divisor;
        reading.voltage[i] = RegisterAt(data, 4 + i) / kVoltageDivisor;
      }
      return true;
    }
    case kLayoutThreePhase: {
      // Nine registers: three currents, then voltages from indices 3-5 into slots 0-2 and from 6-8
      // into slots 3-5.
      if (size < 18) {
        return false;
      }
      for (int i = 0; i < 3; ++i) {
        reading.current[i] = RegisterAt(data, i) / divisor;
        reading.voltage[i] = RegisterAt(data, 3 + i) / kVoltageDivisor;
        reading.voltage[3 + i] = RegisterAt(data, 6 + i) / kVoltageDivisor;
      }
      return true;
    }
    default: {
      const int slots = static_cast<int>(reading.current.size());
      // Other layouts hold one current register per channel. The channel count is clamped to
      // 0..16, so no model value can write past the 16-slot array.
      const int channels = model.channels < 0 ? 0 : (model.channels > slots ? slots : model.channels);
      if (size < static_cast<std::size_t>(2 * channels)) {
        return false;
      }
      for (int i = 0; i < channels; ++i) {
        reading.current[i] = RegisterAt(data, i) / divisor;
      }
      return true;
    }
  }
}

}  // namespace velmora
