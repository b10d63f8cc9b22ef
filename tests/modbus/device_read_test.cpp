/*
 * Runs ReadDevice and TestReadDevice end to end against scripted peers. A loopback TCP peer
 * answers Modbus TCP requests, and an RTU peer on a pseudo-terminal answers serial ones. Each test
 * builds a DeviceConfig with a factory below and runs a read. It then checks the decoded
 * DeviceReading and the raw request frames that peer.Finish() returns. Serial tests point the
 * device directory at a temporary directory holding the pty alias and restore "/dev" afterwards.
 * Failure cases check the exact message text and that the reading is reset to a default
 * DeviceReading.
 */
#include "modbus/device_read.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "test_peers.h"

namespace velmora {
namespace {

using test::Bytes;
using test::PeerStep;

// Returns the big-endian 16-bit word at offset. In a Modbus TCP request, offset 8 holds the start
// register and offset 10 the count, so bytes 0x00 0x10 at offset 10 give 16.
int RegisterCountOf(const Bytes& request, std::size_t offset) { return (request[offset] << 8) | request[offset + 1]; }

// Slave is 3 so tests can match it against the unit byte at offset 6 of the request.
DeviceConfig EthernetDevice(int model, int port, const std::string& ip = "127.0.0.1") {
  DeviceConfig device;
  device.Interface = kInterfaceEthernet;
  device.Model = model;
  device.Slave = 3;
  device.Ip = ip;
  device.TcpPort = port;
  return device;
}

// Slave is 4, which the three-phase test expects as the first byte of the RTU request.
DeviceConfig SerialDevice(int model, int comPort) {
  DeviceConfig device;
  device.Interface = kInterfaceRs485;
  device.Model = model;
  device.Slave = 4;
  device.ComPort = comPort;
  device.Baud = 19200;
  device.Parity = 2;
  return device;
}

// A loopback port with nothing listening on it.
int ClosedLoopbackPort() {
  // Binding to port 0 makes the kernel pick a free port, and getsockname reads it back. Closing
  // the socket without listening leaves that port with no listener, so a connect to it is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device directory is process-wide, so TearDown must put "/dev" back before other tests
    // run.
    SetDeviceDirectory(devices_.path());
    // Aliases the pty as port 9 inside the temporary directory; the failure messages below show
    // the alias file is named COM9.
    pty_.MakeAlias(devices_.path(), 9);
  }
  void TearDown() override { SetDeviceDirectory("/dev"); }

  test::TempDir devices_;
  test::PtyPair pty_;
};

TEST(DeviceReadTest, UnknownModelIsReadAsTheFirstCatalogueModel) {
  // The reply is built from the request, so the test can check what ReadDevice asked for.
  test::TcpPeer peer({PeerStep::Reply(test::TcpResponse)});
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", peer.port(), link, message)) << message;
  DeviceReading reading;
  // Model 999 is not in the catalogue. The checks below show it is read with the first catalogue
  // model: 16 registers from register 8, and that model's channel count.
  EXPECT_TRUE(ReadDevice(EthernetDevice(999, peer.port()), SerialLink(), link, false, reading, message, nullptr,
                         nullptr))
      << message;
  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][6], 3);                        // unit = Slave
  EXPECT_EQ(RegisterCountOf(requests[0], 8), 8);       // start register
  EXPECT_EQ(RegisterCountOf(requests[0], 10), 16);     // the first row's 16 currents
  EXPECT_EQ(reading.channelCount, ModelCatalogue()[0].channels);
  EXPECT_EQ(reading.hasVoltage, 0);
}

TEST(DeviceReadTest, FailedReadClearsTheReadingAndReportsFlags) {
  // Both scripted replies carry unit 7 instead of 3, one for each of the two reads that reach the
  // peer.
  test::TcpPeer peer({PeerStep::Reply([](const Bytes& request) {
                        Bytes frame = test::TcpResponse(request);
                        frame[6] = 7;  // another unit
                        return frame;
                      }),
                      PeerStep::Reply([](const Bytes& request) {
                        Bytes frame = test::TcpResponse(request);
                        frame[6] = 7;
                        return frame;
                      })});
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", peer.port(), link, message)) << message;
  DeviceReading reading;
  // Pre-filled values make it visible that a failed read resets the whole reading.
  reading.channelCount = 5;
  reading.current[2] = 1.5;
  // The flags start opposite to the expected result, so the test proves ReadDevice writes both.
  bool linkError = true;
  bool frameError = false;
  EXPECT_FALSE(ReadDevice(EthernetDevice(0, peer.port()), SerialLink(), link, false, reading, message, &linkError,
                          &frameError));
  EXPECT_EQ(message, "单元标识不匹配 7/3");
  EXPECT_FALSE(linkError);
  EXPECT_TRUE(frameError);
  EXPECT_EQ(reading, DeviceReading{});
  // The same answer on a shared endpoint is no frame fault; without flag variables nothing breaks.
  frameError = true;
  EXPECT_FALSE(ReadDevice(EthernetDevice(0, peer.port()), SerialLink(), link, true, reading, message, &linkError,
                          &frameError));
  EXPECT_FALSE(frameError);
  // A default TcpLink is not connected, so the read fails before sending anything. Null flag
  // pointers must be accepted on this path.
  EXPECT_FALSE(ReadDevice(EthernetDevice(0, peer.port()), SerialLink(), TcpLink(), false, reading, message, nullptr,
                          nullptr));
  EXPECT_EQ(message, "TCP连接已断开");
}

TEST(DeviceReadTest, TestReadOfAnEthernetDeviceWithVoltages) {
  // The assertion fails the test if catalogue entry 13 does not have the current-and-voltage
  // layout.
  const ModelInfo& model = ModelCatalogue()[13];
  ASSERT_EQ(model.layoutKind, kLayoutCurrentVoltage);
  test::TcpPeer peer({PeerStep::Reply(test::TcpResponse)});
  DeviceReading reading;
  std::string message = "unchanged";
  // TestReadDevice opens its own connection from Ip and TcpPort and leaves message untouched on
  // success.
  EXPECT_TRUE(TestReadDevice(EthernetDevice(model.modelId, peer.port()), reading, message));
  EXPECT_EQ(message, "unchanged");
  EXPECT_EQ(reading.channelCount, 4);
  EXPECT_EQ(reading.hasVoltage, 1);
  EXPECT_DOUBLE_EQ(reading.current[3], 1.03);
  EXPECT_DOUBLE_EQ(reading.voltage[0], 10.4);
  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), 1u);
  // A count of 8 registers covers four currents and four voltages.
  EXPECT_EQ(RegisterCountOf(requests[0], 10), 8);
}

TEST(DeviceReadTest, IpAddressPartsWithLeadingZerosAreDecimal) {
  // inet_addr would read "0127" style parts as octal; 127.000.000.001 must reach 127.0.0.1.
  test::TcpPeer peer({PeerStep::Reply(test::TcpResponse)});
  DeviceReading reading;
  std::string message;
  // The surrounding spaces must be ignored as well.
  EXPECT_TRUE(TestReadDevice(EthernetDevice(0, peer.port(), " 127.000.000.001 "), reading, message)) << message;
}

TEST(DeviceReadTest, TestReadFailuresOfTheConnect) {
  struct Row {
    std::string ip;
    int port;
    std::string message;
  };
  // Computed once so the expected message can name the same port.
  const int closedPort = ClosedLoopbackPort();
  const std::vector<Row> rows = {
      {"192.168.1.300", 502, "IP地址无效"},
      {"0.0.0.0", 502, "IP地址无效"},
      {"255.255.255.255", 502, "IP地址无效"},
      {"127.0.0.1", 0, "端口无效"},
      {"127.0.0.1", closedPort, "连接 127.0.0.1:" + std::to_string(closedPort) + " 失败"},
  };
  for (const Row& row : rows) {
    DeviceReading reading;
    reading.channelCount = 3;
    std::string message;
    EXPECT_FALSE(TestReadDevice(EthernetDevice(0, row.port, row.ip), reading, message));
    EXPECT_EQ(message, row.message);
    // Every failure resets the reading, even though channelCount was set to 3 beforehand.
    EXPECT_EQ(reading, DeviceReading{});
  }
}

TEST_F(SerialDeviceTest, TestReadOfAThreePhaseModuleOverASerialLine) {
  // These are nine big-endian registers. 0x04D2 is 1234, which reads as 12.34 A. Two zero
  // registers follow. 0x089D is 2205, which reads as 220.5 V, and the rest follow the same way
  // down to 0x0ED7, which is 3799 and reads as 379.9 V.
  const Bytes registers{0x04, 0xD2, 0, 0, 0, 0, 0x08, 0x9D, 0x08, 0xA2, 0x08, 0x96, 0x0E, 0xE2, 0x0E, 0xEE, 0x0E, 0xD7};
  // The header is slave 4, function 0x03 and byte count 18, which is nine registers of two bytes
  // each.
  Bytes reply{4, 0x03, 18};
  reply.insert(reply.end(), registers.begin(), registers.end());
  test::RtuPeer peer(pty_, {PeerStep::Fixed(test::WithCrc(reply))});
  DeviceReading reading;
  std::string message;
  ASSERT_TRUE(TestReadDevice(SerialDevice(kThreePhaseModelId, 9), reading, message)) << message;
  EXPECT_EQ(reading.channelCount, 6);
  EXPECT_EQ(reading.hasVoltage, 1);
  EXPECT_DOUBLE_EQ(reading.current[0], 12.34);
  const std::vector<double> voltages{220.5, 221.0, 219.8, 381.0, 382.2, 379.9};
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(reading.voltage[i], voltages[i]) << i;
  }
  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), 1u);
  // Slave 4 asks for 9 registers from register 8, and the frame ends with its CRC.
  EXPECT_EQ(requests[0], test::WithCrc({4, 0x03, 0x00, 0x08, 0x00, 0x09}));
  // The private link is closed again: the port opens at once.
  SerialLink again;
  EXPECT_TRUE(OpenSerialPort(9, 9600, 0, 0, again, message)) << message;
}

TEST_F(SerialDeviceTest, TestReadOfAnAbsentPortOrAPortInUse) {
  DeviceReading reading;
  std::string message;
  // No alias exists for port 7, so the open fails. The message names the looked-up path ttyS6 in
  // the temporary directory.
  EXPECT_FALSE(TestReadDevice(SerialDevice(0, 7), reading, message));
  EXPECT_EQ(message, "打开COM7失败：串口不存在（" + devices_.File("ttyS6") + "）");

  SerialLink held;
  // Holding the port open first makes TestReadDevice's own open fail with the in-use message.
  ASSERT_TRUE(OpenSerialPort(9, 9600, 0, 0, held, message)) << message;
  EXPECT_FALSE(TestReadDevice(SerialDevice(0, 9), reading, message));
  EXPECT_EQ(message, "打开COM9失败：串口已被其他程序占用（" + devices_.File("COM9") + "）");
}

TEST_F(SerialDeviceTest, SilentSerialDeviceFailsTheTestWithATimeOut) {
  // The peer never answers, so the read ends with the reply-timeout message.
  test::RtuPeer peer(pty_, {PeerStep::Silent()});
  DeviceReading reading;
  std::string message;
  EXPECT_FALSE(TestReadDevice(SerialDevice(0, 9), reading, message));
  EXPECT_EQ(message, "应答超时");
}

}  // namespace
}  // namespace velmora
