/*
 * Tests the Modbus helpers that work on plain byte buffers, without sockets or timing. The helpers
 * cover CRC-16 computation and frame checking, RTU and TCP request building, and the transaction
 * counter. They also cover register-count limits, exception texts, address and function checks,
 * register decoding for each catalogue layout, and the RTU and TCP response rules. Only the
 * transaction counter test changes process-wide state.
 */
#include <gtest/gtest.h>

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

using Bytes = std::vector<std::uint8_t>;

// Copies the characters without a terminating zero.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Crc16ModbusTest, KnownVectors) {
  const Bytes check = Text("123456789");
  // "123456789" is the standard check input for CRC-16/MODBUS, whose check value is 0x4B37.
  EXPECT_EQ(Crc16Modbus(check.data(), check.size()), 0x4B37);
  const Bytes request{0x01, 0x03, 0x00, 0x08, 0x00, 0x10};
  EXPECT_EQ(Crc16Modbus(request.data(), request.size()), 0xC4C5);
  const Bytes exception{0x01, 0x83, 0x02};
  EXPECT_EQ(Crc16Modbus(exception.data(), exception.size()), 0xF1C0);
  // Empty input returns the initial value 0xFFFF unchanged.
  EXPECT_EQ(Crc16Modbus(nullptr, 0), 0xFFFF);
}

TEST(Crc16ModbusTest, TablesAgreeWithTheBitwiseDefinitionForEveryByteValue) {
  for (int first = 0; first < 256; ++first) {
    // The first byte takes every value 0 to 255 and the second its complement, so each byte value
    // is tried in two positions.
    const Bytes bytes{static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(255 - first), 0x5A};
    std::uint16_t expected = 0xFFFF;
    for (std::uint8_t byte : bytes) {
      expected ^= byte;
      for (int bit = 0; bit < 8; ++bit) {
        // This is the bitwise form: shift right and XOR with the reflected polynomial 0xA001
        // whenever the dropped bit was 1.
        expected = (expected & 1) ? static_cast<std::uint16_t>((expected >> 1) ^ 0xA001)
                                  : static_cast<std::uint16_t>(expected >> 1);
      }
    }
    ASSERT_EQ(Crc16Modbus(bytes.data(), bytes.size()), expected) << first;
  }
}

TEST(Crc16ModbusTest, FrameCrcIsLowByteFirst) {
  // The CRC 0xF1C0 of the three leading bytes is stored low byte first, as 0xC0 then 0xF1.
  const Bytes frame{0x01, 0x83, 0x02, 0xC0, 0xF1};
  EXPECT_TRUE(FrameCrcMatches(frame.data(), frame.size()));
  const Bytes swapped{0x01, 0x83, 0x02, 0xF1, 0xC0};
  EXPECT_FALSE(FrameCrcMatches(swapped.data(), swapped.size()));
  // One byte is too short to hold a CRC, so the check fails.
  EXPECT_FALSE(FrameCrcMatches(frame.data(), 1));
}

TEST(RequestFrameTest, RtuRequestForSixteenRegistersFromEight) {
  const auto frame = BuildRtuRequest(1, 8, 16);
  // The CRC 0xC4C5 from the test above appears as C5 C4, low byte first.
  EXPECT_EQ(Bytes(frame.begin(), frame.end()), (Bytes{0x01, 0x03, 0x00, 0x08, 0x00, 0x10, 0xC5, 0xC4}));
}

TEST(RequestFrameTest, TcpRequestCarriesTransactionAndUnit) {
  // The MBAP header is transaction 0x1234 big-endian, protocol 0 and length 6 (the unit plus five
  // PDU bytes). The PDU that follows is unit 7, function 0x03, start 8 and count 9.
  const auto frame = BuildTcpRequest(0x1234, 7, 8, 9);
  EXPECT_EQ(Bytes(frame.begin(), frame.end()),
            (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x07, 0x03, 0x00, 0x08, 0x00, 0x09}));
}

TEST(TransactionCounterTest, IdentifiersFollowTheCounterAndSkipZero) {
  const std::uint16_t first = NextTransactionId();
  const std::uint16_t second = NextTransactionId();
  EXPECT_EQ(static_cast<std::uint16_t>(first + 1), second);
  // The counter is wider than 16 bits and is advanced before use. From 0x1FFFE the next value is
  // 0x1FFFF, which gives 0xFFFF. The following value 0x20000 has zero low bits, so it is passed
  // over for 0x20001, which gives 1.
  TransactionCounter().store(0x1FFFE);
  EXPECT_EQ(NextTransactionId(), 0xFFFF);
  EXPECT_EQ(NextTransactionId(), 1);  // 0x20000 has low bits 0 and is skipped
  EXPECT_EQ(TransactionCounter().load(), 0x20001u);
}

TEST(RegisterCountTest, LimitsOfTheRequest) {
  struct Row {
    int count;
    int header;
    bool ok;
  };
  // Counts 1 to 120 pass and 0, 121 and negative counts fail. Count 100 is inside that range but
  // fails with header 60, so the header size affects the result.
  for (const Row& row : {Row{1, 5, true}, Row{120, 5, true}, Row{120, 9, true}, Row{0, 5, false},
                         Row{121, 5, false}, Row{-3, 9, false}, Row{100, 60, false}}) {
    std::string message;
    EXPECT_EQ(CheckRegisterCount(row.count, row.header, message), row.ok) << row.count << "/" << row.header;
    // A passing count leaves the message empty.
    EXPECT_EQ(message, row.ok ? "" : "寄存器数量无效");
  }
}

TEST(ExceptionTextTest, NamedAndUnnamedCodes) {
  // Codes without a name give only the two-digit hex code, and that includes 0x00 and 0xFF.
  const std::vector<std::pair<std::uint8_t, std::string>> rows = {
      {0x01, "从站异常 0x01 非法功能码"},     {0x02, "从站异常 0x02 非法数据地址"},
      {0x03, "从站异常 0x03 非法数据值"},     {0x04, "从站异常 0x04 从站故障"},
      {0x05, "从站异常 0x05 已应答"},         {0x06, "从站异常 0x06 从站忙"},
      {0x07, "从站异常 0x07"},                {0x08, "从站异常 0x08 存储器奇偶错误"},
      {0x09, "从站异常 0x09"},                {0x0A, "从站异常 0x0A 网关路径不可用"},
      {0x0B, "从站异常 0x0B 网关目标失败"},   {0x0C, "从站异常 0x0C"},
      {0x00, "从站异常 0x00"},                {0xFF, "从站异常 0xFF"},
  };
  for (const auto& [code, text] : rows) {
    EXPECT_EQ(ExceptionText(code), text);
  }
}

TEST(CheckAddressAndFunctionTest, WordingOrderAndFlag) {
  struct Row {
    std::uint8_t address;
    std::uint8_t function;
    MessageWording wording;
    bool noFlag;
    bool ok;
    std::string message;
    bool frameError;
  };
  // The RTU wording prints hex addresses and the TCP wording prints decimal unit ids. The address
  // is checked before the function, as the row with unit 200 and function 0x04 shows. When noFlag
  // is true, frameError stays false even though the check fails.
  const std::vector<Row> rows = {
      {1, 0x03, MessageWording::kRtu, false, true, "", false},
      {2, 0x03, MessageWording::kRtu, true, false, "从站地址错误 0x02/0x01", false},
      {0xAB, 0x03, MessageWording::kRtu, false, false, "从站地址错误 0xAB/0x01", true},
      {3, 0x03, MessageWording::kTcp, false, false, "单元标识不匹配 3/1", true},
      {200, 0x04, MessageWording::kTcp, true, false, "单元标识不匹配 200/1", false},
      {1, 0x04, MessageWording::kRtu, true, false, "功能码错误 0x04", false},
      {1, 0x83, MessageWording::kTcp, false, false, "功能码错误 0x83", true},
  };
  for (const Row& row : rows) {
    std::string message;
    bool frameError = false;
    EXPECT_EQ(CheckAddressAndFunction(row.address, 1, row.function, 0x03, row.wording, row.noFlag, frameError, message),
              row.ok);
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(frameError, row.frameError) << row.message;
  }
}

// Each value becomes two bytes, high byte first.
Bytes Registers(const std::vector<int>& values) {
  Bytes bytes;
  for (int value : values) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return bytes;
}

// Returns the first catalogue model with the layout. If there is none, it records a failure and
// returns entry 0 so the test can go on.
const ModelInfo& ModelOfLayout(int layout) {
  for (const ModelInfo& model : ModelCatalogue()) {
    if (model.layoutKind == layout) {
      return model;
    }
  }
  ADD_FAILURE() << "no model with layout " << layout;
  return ModelCatalogue()[0];
}

TEST(DecodeRegistersTest, ThreePhaseModule) {
  const ModelInfo& model = FindModelById(kThreePhaseModelId);
  ASSERT_EQ(model.layoutKind, kLayoutThreePhase);
  // 1234 divided by 100 gives 12.34, and the voltage registers are divided by 10, so 2205 gives
  // 220.5. Nine registers make 18 bytes.
  const Bytes data = Registers({1234, 0, 0, 2205, 2210, 2198, 3810, 3822, 3799});
  DeviceReading reading;
  reading.current[10] = 5;  // stale values must not survive
  ASSERT_TRUE(DecodeRegisters(model, data.data(), data.size(), reading));
  DeviceReading expected;
  expected.channelCount = model.channels;
  expected.hasVoltage = 1;
  expected.current[0] = 12.34;
  expected.voltage = {220.5, 221.0, 219.8, 381.0, 382.2, 379.9};
  EXPECT_EQ(reading.channelCount, 6);
  for (int i = 0; i < 16; ++i) {
    EXPECT_DOUBLE_EQ(reading.current[i], expected.current[i]) << i;
    EXPECT_DOUBLE_EQ(reading.voltage[i], expected.voltage[i]) << i;
  }
  // 17 bytes are one short of the 18 that nine registers need.
  EXPECT_FALSE(DecodeRegisters(model, data.data(), 17, reading));
}

TEST(DecodeRegistersTest, FourChannelCurrentAndVoltage) {
  const ModelInfo& model = ModelOfLayout(kLayoutCurrentVoltage);
  // The registers are unsigned, so 65535 gives 655.35 A. The four voltages 2200, 2300, 0 and 10
  // give 220.0, 230.0, 0.0 and 1.0 V.
  const Bytes data = Registers({100, 250, 65535, 1, 2200, 2300, 0, 10});
  DeviceReading reading;
  ASSERT_TRUE(DecodeRegisters(model, data.data(), data.size(), reading));
  EXPECT_EQ(reading.channelCount, 4);
  EXPECT_EQ(reading.hasVoltage, 1);
  const std::vector<double> currents{1.0, 2.5, 655.35, 0.01};
  const std::vector<double> voltages{220.0, 230.0, 0.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(reading.current[i], currents[i]);
    EXPECT_DOUBLE_EQ(reading.voltage[i], voltages[i]);
  }
  for (int i = 4; i < 16; ++i) {
    EXPECT_EQ(reading.current[i], 0.0);
    EXPECT_EQ(reading.voltage[i], 0.0);
  }
  // Twelve bytes are too few for the four currents and four voltages.
  EXPECT_FALSE(DecodeRegisters(model, data.data(), 12, reading));
}

TEST(DecodeRegistersTest, CurrentOnlyModelsOfEveryChannelCount) {
  for (const ModelInfo& model : ModelCatalogue()) {
    if (model.layoutKind != kLayoutCurrentOnly) {
      continue;
    }
    SCOPED_TRACE(std::string(model.modelName));
    std::vector<int> values;
    for (int i = 0; i < model.channels; ++i) {
      // A step of 111 gives each channel a distinct raw value; channel 15 reaches 1665.
      values.push_back(i * 111);
    }
    const Bytes data = Registers(values);
    DeviceReading reading;
    ASSERT_TRUE(DecodeRegisters(model, data.data(), data.size(), reading));
    EXPECT_EQ(reading.channelCount, model.channels);
    EXPECT_EQ(reading.hasVoltage, 0);
    for (int i = 0; i < 16; ++i) {
      EXPECT_DOUBLE_EQ(reading.current[i], i < model.channels ? i * 111 / 100.0 : 0.0);
      EXPECT_EQ(reading.voltage[i], 0.0);
    }
    // One byte short of the channels' registers must fail.
    EXPECT_FALSE(DecodeRegisters(model, data.data(), data.size() - 1, reading));
  }
}

TEST(DecodeRegistersTest, DivisorOfZeroOrLessCountsAsOne) {
  ModelInfo model = ModelCatalogue()[0];
  // Zero and negative divisors both act as 1, so the raw value 7 reads as 7.0.
  model.currentDivisor = 0;
  const Bytes data = Registers(std::vector<int>(model.channels, 7));
  DeviceReading reading;
  ASSERT_TRUE(DecodeRegisters(model, data.data(), data.size(), reading));
  EXPECT_EQ(reading.current[0], 7.0);
  model.currentDivisor = -5;
  ASSERT_TRUE(DecodeRegisters(model, data.data(), data.size(), reading));
  EXPECT_EQ(reading.current[0], 7.0);
}

// The response checks as pure functions over received bytes: rows that need no timing.
TEST(RtuResponseCheckTest, OrderOfTheChecks) {
  struct Row {
    const char* name;
    Bytes frame;
    std::string message;
    bool frameError;
  };
  auto crc = [](Bytes frame) {
    const std::uint16_t value = Crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    return frame;
  };
  // With 2 registers expected, a normal frame is 9 bytes. Silence is a timeout with no frame
  // error. A bad CRC is reported before the wrong address 0x05, and the 6-byte exception frame's
  // CRC before its length. When the CRC is valid, address 2 is reported before its wrong byte
  // count, and neither of those last two rows is a frame error.
  const std::vector<Row> rows = {
      {"nothing", {}, "应答超时", false},
      {"short normal frame", {0x01, 0x03, 0x04}, "应答长度错误 3/9", true},
      // Bad address and bad CRC: the length and CRC checks come before the address.
      {"bad CRC before address", {0x05, 0x03, 0x04, 0, 1, 0, 2, 0, 0}, "CRC校验错误", true},
      {"exception CRC before length", {0x01, 0x83, 0x02, 0x00, 0x00, 0x00}, "异常帧CRC校验错误", true},
      {"byte count after address", crc({0x02, 0x03, 0x02, 0, 1, 0, 2}), "从站地址错误 0x02/0x01", false},
      {"byte count", crc({0x01, 0x03, 0x02, 0, 1, 0, 2}), "字节计数错误 2/4", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes data;
    std::string message;
    bool frameError = false;
    EXPECT_FALSE(CheckRtuResponse(row.frame.data(), row.frame.size(), 1, 2, data, message, frameError));
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(frameError, row.frameError);
  }
  // The check needs a matching address, function 0x83 and a valid CRC. Changing any one of them,
  // as the next three lines do, gives false.
  EXPECT_TRUE(IsEarlyRtuException(Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}.data(), 5, 1));
  EXPECT_FALSE(IsEarlyRtuException(Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}.data(), 5, 2));
  EXPECT_FALSE(IsEarlyRtuException(Bytes{0x01, 0x83, 0x02, 0xC0, 0xF2}.data(), 5, 1));
  EXPECT_FALSE(IsEarlyRtuException(Bytes{0x01, 0x03, 0x02, 0xC0, 0xF1}.data(), 5, 1));
}

TEST(TcpResponseCompleteTest, StopRuleOfTheReceiveLoop) {
  // MBAP length 35: a whole response for 16 registers is 41 bytes.
  const Bytes normal{0, 2, 0, 0, 0, 35};
  EXPECT_FALSE(ResponseComplete(normal.data(), 5, 41, false));
  EXPECT_FALSE(ResponseComplete(normal.data(), 40, 41, false));
  EXPECT_TRUE(ResponseComplete(normal.data(), 41, 41, false));
  const Bytes exception{0, 2, 0, 0, 0, 3};
  // Length 3 is an exception response, so the frame is complete at 9 bytes even though 41 were
  // expected.
  EXPECT_TRUE(ResponseComplete(exception.data(), 9, 41, false));
  // A single-device endpoint keeps reading on any other announced length.
  const Bytes odd{0, 2, 0, 0, 0, 10};
  EXPECT_FALSE(ResponseComplete(odd.data(), 16, 41, false));
  // With the last argument true, the loop stops once the announced 6 + 10 = 16 bytes have arrived.
  EXPECT_TRUE(ResponseComplete(odd.data(), 16, 41, true));
  // A shared endpoint gives up on lengths no response can have.
  const Bytes tiny{0, 2, 0, 0, 0, 1};
  EXPECT_TRUE(ResponseComplete(tiny.data(), 6, 41, true));
  const Bytes huge{0, 2, 0, 0, 1, 0};
  EXPECT_TRUE(ResponseComplete(huge.data(), 6, 41, true));
  // Without the flag the capacity is the expected size of 41. With the flag, or with an expected
  // size of 7, the capacity is 256.
  EXPECT_EQ(ReceiveCapacity(41, false), 41u);
  EXPECT_EQ(ReceiveCapacity(41, true), 256u);
  EXPECT_EQ(ReceiveCapacity(7, false), 256u);
}

}  // namespace
}  // namespace velmora
