#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR
// ("123456789" gives 0x4B37). On the wire the low byte goes first.
std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t length);

// True when the last two bytes of the frame are the CRC of the bytes before them, low byte first.
bool FrameCrcMatches(const std::uint8_t* frame, std::size_t length);

}  // namespace velmora
