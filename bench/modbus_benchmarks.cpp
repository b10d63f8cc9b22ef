/*
 * Google Benchmark timings of the Modbus primitives: CRC-16 over byte buffers, register decoding
 * for selected models, and the full checks of a 16-register RTU and TCP read response. Pattern
 * supplies deterministic bytes to each benchmark, and the response frames are built once outside
 * the timed loop so that only the check runs per iteration.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/crc16.h"
#include "modbus/modbus_checks.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "model/model_catalogue.h"

namespace velmora {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The product wraps modulo 256: i = 7 gives 270, stored as 14.
    bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  return bytes;
}

void BM_Crc16Modbus(benchmark::State& state) {
  const auto bytes = Pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16Modbus(bytes.data(), bytes.size()));
  }
  // Reports throughput as bytes per second from iterations × buffer length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16Modbus)->Arg(8)->Arg(37)->Arg(256);

void BM_DecodeRegisters(benchmark::State& state) {
  // The argument is a model row; the buffer holds two bytes per register of that model.
  const ModelInfo& model = ModelByRow(static_cast<int>(state.range(0)));
  const auto data = Pattern(static_cast<std::size_t>(2 * RegisterCount(model)));
  DeviceReading reading;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeRegisters(model, data.data(), data.size(), reading));
    // Forces the writes into `reading` to count as used, so decoding is not optimised away.
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(model.modelName));
}
BENCHMARK(BM_DecodeRegisters)->Arg(0)->Arg(13)->Arg(15);

// The whole check of a 16-register RTU response: length, CRC, address, function, byte count.
void BM_CheckRtuResponse(benchmark::State& state) {
  // Slave 1, function 3, byte count 32: sixteen registers follow, then the CRC low byte first.
  std::vector<std::uint8_t> frame{1, 0x03, 32};
  const auto registers = Pattern(32);
  frame.insert(frame.end(), registers.begin(), registers.end());
  const std::uint16_t crc = Crc16Modbus(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  std::vector<std::uint8_t> data;
  std::string message;
  for (auto _ : state) {
    bool frameError = false;
    benchmark::DoNotOptimize(CheckRtuResponse(frame.data(), frame.size(), 1, 16, data, message, frameError));
  }
}
BENCHMARK(BM_CheckRtuResponse);

void BM_CheckTcpResponse(benchmark::State& state) {
  // Transaction id 2, protocol 0, length 35 (unit, function, byte count and 32 data bytes), then
  // unit 1 and function 3; the check is given transaction 2 and unit 1 to match.
  std::vector<std::uint8_t> frame{0, 2, 0, 0, 0, 35, 1, 0x03, 32};
  const auto registers = Pattern(32);
  frame.insert(frame.end(), registers.begin(), registers.end());
  std::vector<std::uint8_t> data;
  std::string message;
  for (auto _ : state) {
    bool linkError = false;
    bool frameError = false;
    benchmark::DoNotOptimize(
        CheckTcpResponse(frame.data(), frame.size(), 2, 1, 16, false, data, message, linkError, frameError));
  }
}
BENCHMARK(BM_CheckTcpResponse);

}  // namespace
}  // namespace velmora
