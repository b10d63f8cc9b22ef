// Feeds arbitrary byte streams to the Modbus TCP receive rule and response checks, as if they had
// arrived on the socket in chunks. Input: endpoint kind and chunk size, register count,
// transaction identifier (2 bytes), unit, then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_require.h"
#include "modbus/modbus_checks.h"
#include "modbus/tcp_client.h"

using velmora::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  using namespace velmora;
  if (size < 5) {
    return 0;
  }
  const bool shared = (input[0] & 0x80) != 0;
  const std::size_t chunk = 1 + (input[0] & 0x7F);
  const int count = 1 + input[1] % kMaxRegisterCount;
  const auto transactionId = static_cast<std::uint16_t>((input[2] << 8) | input[3]);
  const std::uint8_t unit = input[4];
  const std::uint8_t* stream = input + 5;
  const std::size_t streamSize = size - 5;
  const int expected = kTcpHeaderLength + 2 * count;

  // The receive loop: chunks up to the capacity until the MBAP length says the frame is whole.
  std::uint8_t buffer[kMaxResponseLength];
  const std::size_t capacity = ReceiveCapacity(expected, shared);
  Require(capacity <= sizeof buffer);
  std::size_t received = 0;
  while (received < capacity && received < streamSize) {
    if (ResponseComplete(buffer, received, expected, shared)) {
      break;
    }
    const std::size_t take = std::min({chunk, capacity - received, streamSize - received});
    std::copy(stream + received, stream + received + take, buffer + received);
    received += take;
  }

  std::vector<std::uint8_t> data;
  std::string message;
  bool linkError = false;
  bool frameError = false;
  const bool ok =
      CheckTcpResponse(buffer, received, transactionId, unit, count, shared, data, message, linkError, frameError);
  if (ok) {
    Require(!linkError && !frameError);
    Require(data.size() == static_cast<std::size_t>(2 * count));
  } else {
    Require(!message.empty());
    Require(data.empty());
    // A frame check that asks for a new connection always counts as a frame fault too.
    Require(!linkError || frameError);
  }
  return 0;
}
