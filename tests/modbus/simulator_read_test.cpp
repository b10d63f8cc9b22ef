// End-to-end reads against the module simulator, which builds its normal replies with an
// independent Modbus implementation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/device_read.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// The model name must be in the catalogue, because the lookup result is used directly.
DeviceConfig Device(const std::string& modelName, int slave) {
  DeviceConfig device;
  device.Model = FindModelByName(modelName)->modelId;
  device.Slave = slave;
  return device;
}

// Both flags start set, so each read has to clear them itself. ReadDevice receives them by
// pointer.
struct ReadOutcome {
  bool ok = false;
  std::string message;
  bool linkError = true;
  bool frameError = true;
  DeviceReading reading;
};

// Takes both kinds of link. The tests pass an empty link of the kind the device does not use.
ReadOutcome Read(const DeviceConfig& device, const SerialLink& serial, const TcpLink& socket, bool shared) {
  ReadOutcome outcome;
  outcome.ok =
      ReadDevice(device, serial, socket, shared, outcome.reading, outcome.message, &outcome.linkError, &outcome.frameError);
  return outcome;
}

class SimulatorTcpTest : public ::testing::Test {
 protected:
  // The simulator listens on a loopback port that the system chooses because port 0 is given. Unit
  // 1 is a four-channel module with the listed currents and voltages, and unit 2 is a
  // sixteen-channel module.
  SimulatorTcpTest()
      : sim_({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.25/2.5/0/12.34,voltage=220.1/221/0/380.5",
              "--unit", "2:QX-16C-R1:values=fixed"}) {}

  // Reads the simulator's first listening port back after start-up, since port 0 was requested.
  DeviceConfig Ethernet(const std::string& modelName, int slave) const {
    DeviceConfig device = Device(modelName, slave);
    device.Interface = kInterfaceEthernet;
    device.Ip = "127.0.0.1";
    device.TcpPort = sim_.TcpPort(0);
    return device;
  }

  test::SimulatorProcess sim_;
};

// TestReadDevice opens its own connection from the config. All four currents and voltages must
// come back exactly as given on the command line.
TEST_F(SimulatorTcpTest, CommunicationTestReadsFixedValues) {
  DeviceReading reading;
  std::string message;
  ASSERT_TRUE(TestReadDevice(Ethernet("QX-4CV-R1", 1), reading, message)) << message;
  EXPECT_EQ(reading.channelCount, 4);
  EXPECT_EQ(reading.hasVoltage, 1);
  const std::vector<double> currents{1.25, 2.5, 0, 12.34};
  const std::vector<double> voltages{220.1, 221.0, 0, 380.5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(reading.current[i], currents[i]) << i;
    EXPECT_DOUBLE_EQ(reading.voltage[i], voltages[i]) << i;
  }
}

// Three rounds alternate units 1 and 2 over one connection opened here with shared set. Every read
// must succeed, and unit 2 must report 16 channels.
TEST_F(SimulatorTcpTest, SharedEndpointServesSeveralUnitsOverOneConnection) {
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", sim_.TcpPort(0), link, message)) << message;
  for (int round = 0; round < 3; ++round) {
    const ReadOutcome first = Read(Ethernet("QX-4CV-R1", 1), SerialLink(), link, true);
    EXPECT_TRUE(first.ok) << first.message;
    const ReadOutcome second = Read(Ethernet("QX-16C-R1", 2), SerialLink(), link, true);
    EXPECT_TRUE(second.ok) << second.message;
    EXPECT_EQ(second.reading.channelCount, 16);
  }
}

TEST_F(SimulatorTcpTest, FaultsSeenThroughTheSocket) {
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", sim_.TcpPort(0), link, message)) << message;
  // Each row injects a fault into unit 2. In the wrong-slave rows, the shared setting decides
  // whether a wrong unit also raises frameError.
  struct Row {
    std::string fault;
    bool shared;
    std::string messageStart;
    bool linkError;
    bool frameError;
  };
  const std::vector<Row> rows = {
      {"exception:2", false, "从站异常 0x02 非法数据地址", false, false},
      {"wrong-slave", true, "单元标识不匹配 3/2", false, false},
      {"wrong-slave", false, "单元标识不匹配 3/2", false, true},
      {"wrong-tid", false, "事务标识不匹配 ", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    // The simulator must acknowledge each fault command with ok before the read is made.
    ASSERT_EQ(sim_.Command("fault 0 2 " + row.fault), "ok");
    // A row that raises linkError can leave the connection closed, so it is reopened before the
    // next read.
    if (!link.IsOpen()) {
      ASSERT_TRUE(TcpConnect("127.0.0.1", sim_.TcpPort(0), link, message)) << message;
    }
    const ReadOutcome outcome = Read(Ethernet("QX-16C-R1", 2), SerialLink(), link, row.shared);
    EXPECT_FALSE(outcome.ok);
    // rfind at position 0 is a prefix test, because the transaction message goes on with
    // identifiers that change from run to run.
    EXPECT_EQ(outcome.message.rfind(row.messageStart, 0), 0u) << outcome.message;
    EXPECT_EQ(outcome.linkError, row.linkError);
    EXPECT_EQ(outcome.frameError, row.frameError);
  }
  // After the close fault the read on the same link must report the TCP disconnect message as a
  // link error.
  ASSERT_EQ(sim_.Command("fault 0 2 close"), "ok");
  const ReadOutcome closed = Read(Ethernet("QX-16C-R1", 2), SerialLink(), link, false);
  EXPECT_EQ(closed.message, "TCP连接已断开");
  EXPECT_TRUE(closed.linkError);
}

class SimulatorSerialTest : public ::testing::Test {
 protected:
  // devices_ is declared before sim_ and is built first, so the simulator can create its COM4
  // alias inside the temporary folder. The device folder is switched only after the simulator has
  // started.
  SimulatorSerialTest()
      : sim_({"--pty", "--alias", devices_.File("COM4"), "--baud", "19200", "--format", "E,8,1", "--unit",
              "5:QX-3P-R1:current=12.34/0/0,voltage=220.5/221/219.8/381/382.2/379.9", "--unit",
              "6:QX-8C-R1:values=fixed"}) {
    SetDeviceDirectory(devices_.path());
  }
  // Restores /dev so that later tests resolve ports outside the temporary folder.
  ~SimulatorSerialTest() override { SetDeviceDirectory("/dev"); }

  // Baud and parity must match the simulator's 19200 and E,8,1 settings, or no frame would arrive
  // intact.
  static DeviceConfig Serial(const std::string& modelName, int slave) {
    DeviceConfig device = Device(modelName, slave);
    device.Interface = kInterfaceRs485;
    device.ComPort = 4;
    device.Baud = 19200;
    device.Parity = 2;
    return device;
  }

  test::TempDir devices_;
  test::SimulatorProcess sim_;
};

// A three-phase module reports six channels. Only the first current was set, while all six
// voltages are compared.
TEST_F(SimulatorSerialTest, CommunicationTestReadsAThreePhaseModule) {
  DeviceReading reading;
  std::string message;
  ASSERT_TRUE(TestReadDevice(Serial("QX-3P-R1", 5), reading, message)) << message;
  EXPECT_EQ(reading.channelCount, 6);
  EXPECT_EQ(reading.hasVoltage, 1);
  EXPECT_DOUBLE_EQ(reading.current[0], 12.34);
  const std::vector<double> voltages{220.5, 221.0, 219.8, 381.0, 382.2, 379.9};
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(reading.voltage[i], voltages[i]) << i;
  }
}

TEST_F(SimulatorSerialTest, DevicesTakeTurnsOnOneBusAndFaultsGiveTheirMessages) {
  SerialLink link;
  std::string message;
  // One port is opened here and reused for every read, so units 5 and 6 take turns on the same
  // bus.
  ASSERT_TRUE(OpenSerialPort(4, 19200, 2, 0, link, message)) << message;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(Read(Serial("QX-3P-R1", 5), link, TcpLink(), false).ok);
    const ReadOutcome eight = Read(Serial("QX-8C-R1", 6), link, TcpLink(), false);
    EXPECT_TRUE(eight.ok) << eight.message;
    EXPECT_EQ(eight.reading.channelCount, 8);
  }
  struct Row {
    std::string fault;
    std::string message;
    bool frameError;
  };
  // Every fault targets unit 6. Wrong-slave brings a reply from address 7, silent brings the
  // time-out, and only the bad check bytes raise frameError.
  for (const Row& row : {Row{"bad-crc", "CRC校验错误", true}, Row{"exception:7", "从站异常 0x07", false},
                         Row{"wrong-slave", "从站地址错误 0x07/0x06", false}, Row{"silent", "应答超时", false}}) {
    SCOPED_TRACE(row.fault);
    ASSERT_EQ(sim_.Command("fault 0 6 " + row.fault), "ok");
    const ReadOutcome outcome = Read(Serial("QX-8C-R1", 6), link, TcpLink(), false);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_FALSE(outcome.linkError);
    EXPECT_EQ(outcome.frameError, row.frameError);
  }
  // The bus recovers as soon as the device does.
  ASSERT_EQ(sim_.Command("fault 0 6 none"), "ok");
  // The read passes again on the same open link, without reopening it.
  EXPECT_TRUE(Read(Serial("QX-8C-R1", 6), link, TcpLink(), false).ok);
  CloseSerialPort(link);
}

}  // namespace
}  // namespace velmora
