// Feeds arbitrary byte sequences to the RTU response checks, as if they had arrived on the line.
// Input: slave address, register count, then the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_require.h"
#include "modbus/modbus_checks.h"
#include "modbus/rtu_client.h"
#include "model/model_catalogue.h"

using velmora::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  using namespace velmora;
  if (size < 2) {
    return 0;
  }
  const std::uint8_t slave = input[0];
  const int count = 1 + input[1] % kMaxRegisterCount;
  const std::uint8_t* frame = input + 2;
  // The exchange never holds more than the expected length, at most 256 bytes.
  const std::size_t expected = static_cast<std::size_t>(kRtuHeaderLength + 2 * count);
  std::size_t received = size - 2;
  if (received > expected) {
    received = expected;
  }

  if (IsEarlyRtuException(frame, received, slave)) {
    Require(received == 5);
  }
  std::vector<std::uint8_t> data;
  std::string message;
  bool frameError = false;
  const bool ok = CheckRtuResponse(frame, received, slave, count, data, message, frameError);
  if (ok) {
    Require(!frameError);
    Require(data.size() == static_cast<std::size_t>(2 * count));
    Require(received == expected);
    const ModelInfo& model = ModelByRow(input[1] % kModelCount);
    DeviceReading reading;
    if (DecodeRegisters(model, data.data(), data.size(), reading)) {
      Require(reading.channelCount == model.channels);
    }
  } else {
    Require(!message.empty());
    Require(data.empty());
  }
  return 0;
}
