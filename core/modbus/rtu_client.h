#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_link.h"

namespace velmora {

inline constexpr int kRtuResponseBudgetMs = 800;
inline constexpr int kRtuPauseBeforeWriteMs = 5;

// The 8-byte read-holding-registers request: slave, 0x03, start and count big-endian, CRC low
// byte first.
std::array<std::uint8_t, 8> BuildRtuRequest(std::uint8_t slave, std::uint16_t start, std::uint16_t count);

// True for a complete exception frame from the asked slave (5 bytes, function bit 7 set, valid
// CRC): it is taken at once, without waiting for the length of a normal response.
bool IsEarlyRtuException(const std::uint8_t* frame, std::size_t size, std::uint8_t slave);

// Checks the bytes received for a request of count registers from the slave, in the order of the
// exchange: nothing received, exception frames, length, CRC, address and function, byte count.
// On success data holds the 2 x count register bytes (big-endian). No check here sets linkError.
bool CheckRtuResponse(const std::uint8_t* frame, std::size_t size, std::uint8_t slave, int count,
                      std::vector<std::uint8_t>& data, std::string& message, bool& frameError);

// One read-holding-registers exchange on an open serial link with an 800 ms response budget.
// Both flags are cleared first; linkError asks for the link to be reopened, frameError reports
// an unrecognisable or wrongly sized response.
bool RtuReadRegisters(const SerialLink& link, std::uint8_t slave, std::uint16_t start, int count,
                      std::vector<std::uint8_t>& data, std::string& message, bool& linkError, bool& frameError);

}  // namespace velmora
