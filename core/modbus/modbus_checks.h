#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/device_reading.h"
#include "model/model_catalogue.h"

namespace velmora {

inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kExceptionBit = 0x80;
inline constexpr int kMaxRegisterCount = 120;
inline constexpr int kMaxResponseLength = 256;
inline constexpr int kRtuHeaderLength = 5;  // address, function, byte count, CRC
inline constexpr int kTcpHeaderLength = 9;  // MBAP header, function, byte count

// Which framing names the peer in the mismatch messages: a slave address on a serial bus, a
// unit identifier behind a TCP endpoint.
enum class MessageWording { kRtu, kTcp };

// The register count must be 1 to 120 and the response (header + 2 bytes per register) must fit
// in 256 bytes. Message on failure: "寄存器数量无效".
bool CheckRegisterCount(int count, int headerLength, std::string& message);

// Compares the received address and function with the expected ones. On a mismatch gives back
// "从站地址错误 0x%02X/0x%02X" / "单元标识不匹配 %u/%u" (received first) or "功能码错误 0x%02X"
// and sets frameError unless noFlag is given.
bool CheckAddressAndFunction(std::uint8_t receivedAddress, std::uint8_t expectedAddress,
                             std::uint8_t receivedFunction, std::uint8_t expectedFunction,
                             MessageWording wording, bool noFlag, bool& frameError, std::string& message);

// "从站异常 0x%02X %s" for a named exception code, "从站异常 0x%02X" for any other.
std::string ExceptionText(std::uint8_t code);

// Decodes the register block of the model into the reading (set to zeros first). False when
// there are too few bytes for the model's layout.
bool DecodeRegisters(const ModelInfo& model, const std::uint8_t* data, std::size_t size, DeviceReading& reading);

}  // namespace velmora
