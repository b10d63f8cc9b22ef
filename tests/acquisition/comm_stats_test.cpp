// The communication statistics: the failure classes of read results, the accumulator's figures
// for a known sequence of updates, and the figures of the real engine against simulated modules
// that misbehave on a fixed schedule.

#include "acquisition/comm_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "engine_fixtures.h"
#include "recording_receiver.h"
#include "support/simulator_process.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::MessageList;

TEST(ReadErrorClassTest, FailuresAreClassedByMessageAndFlags) {
  const struct {
    const char* message;
    bool linkError;
    bool frameError;
    ReadErrorClass expected;
  } cases[] = {
      {"应答超时", false, false, ReadErrorClass::Timeout},
      {"TCP接收超时", false, true, ReadErrorClass::Timeout},  // a silent TCP peer also sets the frame flag
      {"从站异常 0x02 非法数据地址", false, false, ReadErrorClass::Exception},
      {"从站异常 0x0B", false, false, ReadErrorClass::Exception},
      {"CRC校验错误", false, true, ReadErrorClass::Frame},
      {"异常帧CRC校验错误", false, true, ReadErrorClass::Frame},
      {"应答长度错误 30/37", false, true, ReadErrorClass::Frame},
      {"事务标识不匹配 5/4", true, true, ReadErrorClass::Frame},
      {"从站地址错误 0x02/0x01", false, false, ReadErrorClass::Frame},
      {"字节计数错误 30/32", false, false, ReadErrorClass::Frame},
      {"串口写入失败", true, false, ReadErrorClass::Link},
      {"TCP连接已断开", true, false, ReadErrorClass::Link},
      {"串口已关闭", true, false, ReadErrorClass::Link},
      {"寄存器数量无效", false, false, ReadErrorClass::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyReadFailure(c.message, c.linkError, c.frameError), c.expected) << c.message;
  }
}

DeviceStatus Update(const std::string& id, UpdateStatus status, ReadErrorClass errorClass, std::int64_t responseUs,
                    std::uint32_t linkOpens) {
  DeviceStatus update;
  update.deviceId = id;
  update.status = status;
  update.errorClass = errorClass;
  update.responseUs = responseUs;
  update.linkOpens = linkOpens;
  return update;
}

TEST(CommStatsAccumulatorTest, CountsEveryKindOfAttemptAndTheResponseTimesOfGoodReplies) {
  CommStatsAccumulator stats;
  stats.Reset({"B", "A"});
  const DeviceStatus updates[] = {
      Update("A", UpdateStatus::LinkUnavailable, ReadErrorClass::Link, -1, 0),
      Update("A", UpdateStatus::Ok, ReadErrorClass::None, 4000, 1),
      Update("A", UpdateStatus::ReadFailed, ReadErrorClass::Timeout, 800000, 1),
      Update("A", UpdateStatus::Ok, ReadErrorClass::None, 10000, 1),
      Update("A", UpdateStatus::ReadFailed, ReadErrorClass::Frame, 40000, 1),
      Update("A", UpdateStatus::ReadFailed, ReadErrorClass::Exception, 6000, 1),
      Update("A", UpdateStatus::ReadFailed, ReadErrorClass::Link, 100, 1),
      // Two reopens happened before the device was read again; the link without a number (an
      // open that failed) changes nothing.
      Update("A", UpdateStatus::LinkUnavailable, ReadErrorClass::Link, -1, 0),
      Update("A", UpdateStatus::Ok, ReadErrorClass::None, 7000, 3),
      Update("A", UpdateStatus::ReadFailed, ReadErrorClass::Other, 10, 3),
      Update("C", UpdateStatus::Ok, ReadErrorClass::None, 2000, 5),
  };
  for (const DeviceStatus& update : updates) stats.Apply(update);

  EXPECT_EQ(stats.DeviceIds(), (std::vector<std::string>{"B", "A", "C"}));
  const DeviceCommStats* b = stats.Find("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b, DeviceCommStats{});
  EXPECT_LT(b->AvailabilityPercent(), 0.0);
  EXPECT_LT(b->MeanResponseUs(), 0.0);
  EXPECT_EQ(stats.Find("D"), nullptr);

  const DeviceCommStats* a = stats.Find("A");
  ASSERT_NE(a, nullptr);
  DeviceCommStats expected;
  expected.attempts = 10;
  expected.requests = 8;
  expected.goodReplies = 3;
  expected.timeouts = 1;
  expected.frameErrors = 1;
  expected.exceptions = 1;
  expected.linkErrors = 3;  // two attempts without a link and one broken read
  expected.otherErrors = 1;
  expected.reconnects = 2;
  expected.lastResponseUs = 7000;
  expected.maxResponseUs = 10000;
  expected.totalResponseUs = 21000;
  EXPECT_EQ(*a, expected);
  EXPECT_DOUBLE_EQ(a->MeanResponseUs(), 7000.0);
  EXPECT_DOUBLE_EQ(a->AvailabilityPercent(), 30.0);

  // The first link a device is read over is no reconnect, whatever its number.
  EXPECT_EQ(stats.Find("C")->reconnects, 0u);

  stats.Reset();
  EXPECT_TRUE(stats.DeviceIds().empty());
  EXPECT_EQ(stats.Find("A"), nullptr);
}

TEST(CommStatsAccumulatorTest, FiguresAreFormattedForTheOperator) {
  EXPECT_EQ(FormatResponseMs(-1), "--");
  EXPECT_EQ(FormatResponseMs(0), "0.0");
  EXPECT_EQ(FormatResponseMs(12345), "12.3");
  EXPECT_EQ(FormatAvailability(-1), "--");
  EXPECT_EQ(FormatAvailability(200.0 / 3.0), "66.7");
  EXPECT_EQ(FormatAvailability(100), "100.0");
}

// The figures that an accumulator fed with the recorded updates of one device gives.
DeviceCommStats StatsOf(const MessageList& messages, const std::string& id) {
  CommStatsAccumulator stats;
  for (const test::RecordedMessage& m : test::UpdatesOf(messages, id)) stats.Apply(m.update);
  const DeviceCommStats* found = stats.Find(id);
  return found != nullptr ? *found : DeviceCommStats{};
}

TEST(CommStatsEngineTest, SerialBusFiguresFollowTheSimulatorsFaultSchedule) {
  test::ScopedDeviceDirectory deviceDir;
  // Every third reply of unit 1 has a bad CRC, every second one of unit 2 is an exception and
  // every fourth request to unit 3 goes unanswered; unit 4 answers every request after 60 ms.
  test::SimulatorProcess sim({"--pty", "--alias", deviceDir.File("COM3"), "--unit", "1:QX-8C-R1:fault=bad-crc/3",
                              "--unit", "2:QX-8C-R1:fault=exception:2/2", "--unit", "3:QX-8C-R1:fault=silent/4",
                              "--unit", "4:QX-8C-R1:fault=delay:60"});
  auto receiver = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session;
  session.Start({test::RtuDevice("A", 3, 1, 3), test::RtuDevice("B", 3, 2, 3), test::RtuDevice("C", 3, 3, 3),
                 test::RtuDevice("D", 3, 4, 3)},
                receiver);
  ASSERT_TRUE(receiver->WaitFor(
      [](const MessageList& messages) { return test::UpdatesOf(messages, "C").size() >= 8; }, 30s))
      << Describe(receiver->Messages());
  test::StopAcquisition(session);
  const MessageList messages = receiver->Messages();

  struct Expectation {
    const char* id;
    int period;
    ReadErrorClass failure;
    const char* message;
  };
  for (const Expectation& e : {Expectation{"A", 3, ReadErrorClass::Frame, "CRC校验错误"},
                               Expectation{"B", 2, ReadErrorClass::Exception, "从站异常 0x02 非法数据地址"},
                               Expectation{"C", 4, ReadErrorClass::Timeout, "应答超时"}}) {
    SCOPED_TRACE(e.id);
    const auto updates = test::UpdatesOf(messages, e.id);
    const auto n = static_cast<std::uint64_t>(updates.size());
    ASSERT_GE(n, 8u);
    // The n-th request to the unit is the n-th update: the schedule shows in the update stream.
    for (std::size_t i = 0; i < updates.size(); ++i) {
      const DeviceStatus& u = updates[i].update;
      const bool hit = (i + 1) % static_cast<std::size_t>(e.period) == 0;
      EXPECT_EQ(u.status, hit ? UpdateStatus::ReadFailed : UpdateStatus::Ok) << "update " << i + 1;
      EXPECT_EQ(u.errorClass, hit ? e.failure : ReadErrorClass::None) << "update " << i + 1;
      if (hit) {
        EXPECT_EQ(u.message, e.message);
      }
      EXPECT_EQ(u.linkOpens, 1u);
    }
    const DeviceCommStats s = StatsOf(messages, e.id);
    const std::uint64_t failures = n / static_cast<std::uint64_t>(e.period);
    EXPECT_EQ(s.attempts, n);
    EXPECT_EQ(s.requests, n);
    EXPECT_EQ(s.goodReplies, n - failures);
    EXPECT_EQ(s.frameErrors, e.failure == ReadErrorClass::Frame ? failures : 0u);
    EXPECT_EQ(s.exceptions, e.failure == ReadErrorClass::Exception ? failures : 0u);
    EXPECT_EQ(s.timeouts, e.failure == ReadErrorClass::Timeout ? failures : 0u);
    EXPECT_EQ(s.linkErrors + s.otherErrors + s.reconnects, 0u);
    EXPECT_DOUBLE_EQ(s.AvailabilityPercent(), 100.0 * static_cast<double>(n - failures) / static_cast<double>(n));
    EXPECT_GT(s.lastResponseUs, 0);
    EXPECT_LT(s.maxResponseUs, 800000);
    EXPECT_GE(s.maxResponseUs, s.lastResponseUs);
  }
  // A time-out lasts the whole response budget.
  for (const test::RecordedMessage& m : test::UpdatesOf(messages, "C")) {
    if (m.update.errorClass == ReadErrorClass::Timeout) {
      EXPECT_GE(m.update.responseUs, 800000);
    }
  }
  // The slow unit's answers take their 60 ms, and every one of them counts.
  const DeviceCommStats slow = StatsOf(messages, "D");
  EXPECT_EQ(slow.goodReplies, slow.attempts);
  EXPECT_GE(slow.lastResponseUs, 60000);
  EXPECT_GE(slow.MeanResponseUs(), 60000.0);
  EXPECT_LT(slow.maxResponseUs, 800000);
}

TEST(CommStatsEngineTest, EveryClosedConnectionIsOneReconnect) {
  // The gateway closes the connection instead of every third answer; the worker reconnects.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:fault=close/3"});
  auto receiver = std::make_shared<test::RecordingReceiver>();
  AcquisitionSession session;
  session.Start({test::TcpDevice("T", "127.0.0.1", sim.TcpPort(0), 1)}, receiver);
  ASSERT_TRUE(receiver->WaitFor(
      [](const MessageList& messages) { return test::UpdatesOf(messages, "T").size() >= 10; }, 30s))
      << Describe(receiver->Messages());
  test::StopAcquisition(session);

  const auto updates = test::UpdatesOf(receiver->Messages(), "T");
  const auto n = static_cast<std::uint64_t>(updates.size());
  std::uint32_t link = 1;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const DeviceStatus& u = updates[i].update;
    EXPECT_EQ(u.linkOpens, link) << "update " << i + 1;
    if ((i + 1) % 3 == 0) {
      EXPECT_EQ(u.errorClass, ReadErrorClass::Link) << "update " << i + 1 << ": " << u.message;
      ++link;  // the next read goes over a new connection
    } else {
      EXPECT_EQ(u.status, UpdateStatus::Ok) << "update " << i + 1;
    }
  }
  const DeviceCommStats s = StatsOf(receiver->Messages(), "T");
  EXPECT_EQ(s.linkErrors, n / 3);
  EXPECT_EQ(s.reconnects, (n - 1) / 3);  // a closed connection after the last update is never seen
  EXPECT_EQ(s.goodReplies, n - n / 3);
}

}  // namespace
}  // namespace velmora
