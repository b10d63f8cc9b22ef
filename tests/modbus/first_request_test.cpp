/*
 * Sends one ReadDevice request to a loopback TCP peer and compares the whole 12-byte request
 * frame, including transaction identifier 2. It also checks that both error flags are cleared and
 * that sixteen currents are decoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/device_read.h"
#include "model/device_config.h"
#include "platform/tcp_link.h"
#include "test_peers.h"

namespace velmora {
namespace {

// Runs alone in its process: the process-wide transaction counter has not been used yet.
TEST(FirstRequestTest, FirstTcpRequestOfTheProcessCarriesTransactionTwo) {
  test::TcpPeer peer({test::PeerStep::Reply(test::TcpResponse)});
  TcpLink link;
  std::string message;
  ASSERT_TRUE(TcpConnect("127.0.0.1", peer.port(), link, message)) << message;

  DeviceConfig device;
  device.Interface = kInterfaceEthernet;
  device.Slave = 1;
  device.Model = 0;  // 16 current registers from register 8
  DeviceReading reading;
  // Both flags start true, so the test proves a successful read clears them.
  bool linkError = true;
  bool frameError = true;
  EXPECT_TRUE(ReadDevice(device, SerialLink(), link, false, reading, message, &linkError, &frameError)) << message;
  EXPECT_FALSE(linkError);
  EXPECT_FALSE(frameError);

  const auto requests = peer.Finish();
  ASSERT_EQ(requests.size(), 1u);
  // The frame is transaction 0x0002, protocol 0, length 6, unit 1, function 0x03, start register 8
  // and count 16.
  EXPECT_EQ(requests[0], (test::Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x08, 0x00, 0x10}));
  EXPECT_EQ(reading.channelCount, 16);
  EXPECT_DOUBLE_EQ(reading.current[0], 1.00);
  EXPECT_DOUBLE_EQ(reading.current[15], 1.15);
}

}  // namespace
}  // namespace velmora
