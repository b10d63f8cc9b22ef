#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tcp_link.h"

namespace velmora {

inline constexpr int kTcpResponseBudgetMs = 1500;
inline constexpr std::size_t kTcpDrainLimit = 4096;
inline constexpr std::size_t kMbapHeaderLength = 6;  // identifier, protocol, length (unit counted in length)

// The process-wide transaction counter, starting at 1, shared by every worker and the
// communication test.
std::atomic<std::uint32_t>& TransactionCounter();

// Increments the counter and answers its low 16 bits, skipping 0 (the first request of a run
// therefore carries 2).
std::uint16_t NextTransactionId();

// The 12-byte request: MBAP header (identifier, protocol 0, length 6), unit, 0x03, start, count.
std::array<std::uint8_t, 12> BuildTcpRequest(std::uint16_t transactionId, std::uint8_t unit, std::uint16_t start,
                                             std::uint16_t count);

// How many bytes one response may take: the expected length on a single-device endpoint when it
// lies in 8 to 256, otherwise 256.
std::size_t ReceiveCapacity(int expectedLength, bool sharedEndpoint);

// True when the bytes received so far form a whole response by their MBAP length (or announce a
// length no response can have, on a shared endpoint), so receiving stops before the deadline.
bool ResponseComplete(const std::uint8_t* buffer, std::size_t received, int expectedLength, bool sharedEndpoint);

// Checks a received response to the request with the transaction identifier, unit and register
// count, in the order of the exchange: nothing received, length screening, transaction, protocol,
// exception, unit and function, MBAP length and byte count. On success data holds the
// 2 x count register bytes.
bool CheckTcpResponse(const std::uint8_t* frame, std::size_t size, std::uint16_t transactionId, std::uint8_t unit,
                      int count, bool sharedEndpoint, std::vector<std::uint8_t>& data, std::string& message,
                      bool& linkError, bool& frameError);

// Throws away what an earlier, late response left in the socket (at most 4096 bytes).
void DrainSocket(const TcpLink& link);

// Receives one response within 1500 ms into buffer (at least 256 bytes). False with
// "TCP连接已断开" or "TCP接收失败" and linkError when the connection failed; a time-out is a
// success with the bytes received so far (possibly none).
bool ReceiveResponse(const TcpLink& link, std::uint8_t* buffer, int expectedLength, bool sharedEndpoint,
                     std::size_t& received, std::string& message, bool& linkError);

// One read-holding-registers exchange over a connected socket. Both flags are cleared first.
// On a shared endpoint (several devices behind one address and port) a frame for another unit
// or function does not count as a frame fault.
bool TcpReadRegisters(const TcpLink& link, std::uint8_t unit, std::uint16_t start, int count, bool sharedEndpoint,
                      std::vector<std::uint8_t>& data, std::string& message, bool& linkError, bool& frameError);

}  // namespace velmora
