/*
 * Checks how enabled devices are split into bus groups and how a session runs one worker per
 * group. FormBusGroups is called directly for serial and TCP grouping, and PollIntervalMs for its
 * limits. AcquisitionSession.Start then runs over links that cannot open, and the recorded updates
 * and log lines show the group order, each group's start line and the order of failure reports.
 * Groups() is empty again once the session has stopped.
 */
#include "acquisition/bus_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/session_state.h"
#include "engine_fixtures.h"
#include "recording_receiver.h"

namespace velmora {
namespace {

using test::RtuDevice;
using test::TcpDevice;

// Keeps the group's order, so the comparisons check both which devices a group holds and their
// order.
std::vector<std::string> IdsOf(const BusGroup& group) {
  std::vector<std::string> ids;
  for (const DeviceConfig& device : group.devices) ids.push_back(device.Id);
  return ids;
}

TEST(BusGroupingTest, SerialGroupsFollowFirstAppearanceAndTakeTheFirstDevicesLineSettings) {
  DeviceConfig a = RtuDevice("A", 3, 1);
  a.Baud = 9600;
  DeviceConfig b = RtuDevice("B", 3, 2);
  b.Baud = 19200;
  b.Parity = 2;
  DeviceConfig c = RtuDevice("C", 1, 1);
  c.Baud = 38400;
  c.StopBits = 2;
  DeviceConfig off = RtuDevice("OFF", 5, 1);
  off.Enabled = 0;

  // OFF is disabled and forms no COM5 group, so two groups come back, with COM3 first because A
  // appears first.
  const std::vector<BusGroup> groups = FormBusGroups({a, off, b, c});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].kind, kBusSerial);
  EXPECT_EQ(groups[0].comPort, 3);
  // B's baud of 19200 and parity of 2 are ignored: the COM3 group keeps A's 9600, parity 0 and
  // stop bits 0.
  EXPECT_EQ(groups[0].baud, 9600);
  EXPECT_EQ(groups[0].parity, 0);
  EXPECT_EQ(groups[0].stopBits, 0);
  EXPECT_EQ(IdsOf(groups[0]), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(groups[1].comPort, 1);
  EXPECT_EQ(groups[1].baud, 38400);
  EXPECT_EQ(groups[1].stopBits, 2);
  EXPECT_EQ(IdsOf(groups[1]), (std::vector<std::string>{"C"}));
  EXPECT_EQ(groups[1].devices[0], c);  // the groups hold full copies
}

TEST(BusGroupingTest, TcpGroupsShareTrimmedCaseInsensitiveEndpointsAndFollowAllSerialGroups) {
  const std::vector<DeviceConfig> devices = {
      TcpDevice("T1", " 192.168.1.98", 502, 1), TcpDevice("T2", "192.168.1.98", 503, 1),
      RtuDevice("R1", 2, 1),                    TcpDevice("T3", "192.168.1.98 ", 502, 2),
      TcpDevice("T4", "192.168.1.99", 502, 1),  TcpDevice("T5", "host.example", 502, 1),
      TcpDevice("T6", "\tHOST.Example ", 502, 2),
  };
  const std::vector<BusGroup> groups = FormBusGroups(devices);
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0].kind, kBusSerial);
  EXPECT_EQ(IdsOf(groups[0]), (std::vector<std::string>{"R1"}));
  const std::vector<std::vector<std::string>> expected = {{"T1", "T3"}, {"T2"}, {"T4"}, {"T5", "T6"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(groups[i + 1].kind, kBusTcp);
    EXPECT_EQ(IdsOf(groups[i + 1]), expected[i]);
  }
  EXPECT_EQ(EndpointIp(groups[1].devices.front()), "192.168.1.98");
}

TEST(BusGroupingTest, PollIntervalIsLimitedTo80To5000Ms) {
  // Each pair is an input and its expected result: anything below 80, including -1, becomes 80,
  // and anything above 5000 becomes 5000.
  const int cases[][2] = {{20, 80}, {79, 80}, {80, 80}, {200, 200}, {5000, 5000}, {60000, 5000}, {-1, 80}};
  for (const auto& c : cases) {
    DeviceConfig device;
    device.Interval = c[0];
    EXPECT_EQ(PollIntervalMs(device), c[1]) << c[0];
  }
}

// Workers over links that cannot be opened: every enabled device reports its link as unavailable,
// the disabled one gets no worker and no update.
TEST(SessionGroupingTest, StartsOneWorkerPerGroupSerialFirstAndSkipsDisabledDevices) {
  const test::ScopedDeviceDirectory deviceDir;  // empty: no COM port can be opened
  const int port = test::ClosedLoopbackPort();
  ASSERT_GT(port, 0);

  DeviceConfig off = RtuDevice("OFF", 9, 1);
  off.Enabled = 0;
  DeviceConfig offTcp = TcpDevice("OFFT", "127.0.0.1", port + 1, 1);
  offTcp.Enabled = 0;
  const std::vector<DeviceConfig> devices = {
      TcpDevice("T1", "127.0.0.1", port, 1), RtuDevice("A", 3, 1), off, RtuDevice("B", 3, 2),
      RtuDevice("C", 1, 1), TcpDevice("T2", " 127.0.0.1 ", port, 2), offTcp,
  };

  auto receiver = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session;
  session.Start(devices, receiver);
  EXPECT_EQ(session.WorkerCount(), 3);

  std::vector<BusGroupSummary> expected(3);
  // Serial summaries carry no IP or port, and the TCP summary carries no line settings.
  expected[0] = {kBusSerial, 3, 9600, 0, 0, "", 0, {"A", "B"}};
  expected[1] = {kBusSerial, 1, 9600, 0, 0, "", 0, {"C"}};
  expected[2] = {kBusTcp, 0, 0, 0, 0, "127.0.0.1", port, {"T1", "T2"}};
  EXPECT_EQ(session.Groups(), expected);

  // The core writes its messages in Chinese, so the test compares the exact Chinese text.
  const std::string connectFailed = "连接 127.0.0.1:" + std::to_string(port) + " 失败";
  // Waits until every enabled device has reported an unavailable link with its own message and
  // each failed open has been logged.
  ASSERT_TRUE(receiver->WaitFor([&](const test::MessageList& messages) {
    return CountUpdates(messages, "A", UpdateStatus::LinkUnavailable, test::AbsentPortMessage(3)) > 0 &&
           CountUpdates(messages, "B", UpdateStatus::LinkUnavailable, test::AbsentPortMessage(3)) > 0 &&
           CountUpdates(messages, "C", UpdateStatus::LinkUnavailable, test::AbsentPortMessage(1)) > 0 &&
           CountUpdates(messages, "T1", UpdateStatus::LinkUnavailable, connectFailed) > 0 &&
           CountUpdates(messages, "T2", UpdateStatus::LinkUnavailable, connectFailed) > 0 &&
           CountLogs(messages, connectFailed) > 0 && CountLogs(messages, test::AbsentPortMessage(3)) > 0 &&
           CountLogs(messages, test::AbsentPortMessage(1)) > 0;
  })) << Describe(receiver->Messages());

  test::StopAcquisition(session);
  // Stopping clears the group summaries.
  EXPECT_TRUE(session.Groups().empty());

  const test::MessageList messages = receiver->Messages();
  EXPECT_TRUE(UpdatesOf(messages, "OFF").empty());
  EXPECT_TRUE(UpdatesOf(messages, "OFFT").empty());
  EXPECT_EQ(CountLogs(messages, "RS485 COM3 已启动，共 2 台设备"), 1);
  EXPECT_EQ(CountLogs(messages, "RS485 COM1 已启动，共 1 台设备"), 1);
  EXPECT_EQ(CountLogs(messages, "TCP 127.0.0.1:" + std::to_string(port) + " 已启动，共 2 台设备"), 1);
  // The start line comes first, and each failed open is followed by its log line after the updates.
  const std::vector<test::RecordedMessage> com3 = [&] {
    // Only COM3's messages are kept, in their recorded order: updates for A and B, and log lines
    // that mention COM3.
    std::vector<test::RecordedMessage> list;
    for (const test::RecordedMessage& message : messages) {
      if ((!message.isLog && (message.update.deviceId == "A" || message.update.deviceId == "B")) ||
          (message.isLog && message.text.find("COM3") != std::string::npos)) {
        list.push_back(message);
      }
    }
    return list;
  }();
  // The start line, one update each for A and B, and the log line of the failed open.
  ASSERT_GE(com3.size(), 4u);
  EXPECT_EQ(com3[0].text, "RS485 COM3 已启动，共 2 台设备");
  EXPECT_EQ(com3[1].update.deviceId, "A");
  EXPECT_EQ(com3[2].update.deviceId, "B");
  EXPECT_EQ(com3[3].text, test::AbsentPortMessage(3));
}

}  // namespace
}  // namespace velmora
