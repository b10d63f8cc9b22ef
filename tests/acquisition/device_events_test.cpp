/*
 * Tests that DeviceEventTracker turns a stream of DeviceStatus updates into Online, Offline and
 * alarm events, and that MessageFanout hands each message to several receivers. The helpers Ok and
 * Failed build single updates, LimitedDevice gives the tracker a configuration with limits, and
 * Kinds reduces the emitted events to their kinds for comparison. The tracker is given the
 * configurations through Reset before any Apply, and each Apply appends whatever events the update
 * causes to the caller's vector, so a test collects the whole history in one list.
 */
#include "acquisition/device_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acquisition/message_fanout.h"
#include "engine_fixtures.h"
#include "model/channel_rules.h"
#include "recording_receiver.h"

namespace velmora {
namespace {

// A successful read of a four-channel module that reports voltage. Only channel 0 is set, which is
// the only channel LimitedDevice gives limits; voltage defaults to 0.
DeviceStatus Ok(const std::string& id, std::int64_t t, double current0, double voltage0 = 0.0) {
  DeviceStatus s;
  s.deviceId = id;
  s.timeMs = t;
  s.channelCount = 4;
  s.hasVoltage = 1;
  s.current[0] = current0;
  s.voltage[0] = voltage0;
  return s;
}

// A failed read whose message the Offline event is expected to carry over.
DeviceStatus Failed(const std::string& id, std::int64_t t) {
  DeviceStatus s;
  s.deviceId = id;
  s.timeMs = t;
  s.status = UpdateStatus::ReadFailed;
  s.message = "响应超时";
  return s;
}

// A four-channel current and voltage module with limits on channel 0.
DeviceConfig LimitedDevice() {
  // Channel 0 gets a lower current limit of 1.00, an upper current limit of 5.00 and an upper
  // voltage limit of 240.00, parsed from text as a configuration would hold them.
  DeviceConfig d = test::RtuDevice("M1", 3, 1);
  d.Model = 11;  // QX-4CV-R1
  ParseLimit("1.00", d.Channels[0].IMin);
  ParseLimit("5.00", d.Channels[0].IMax);
  ParseLimit("240.00", d.Channels[0].UMax);
  return d;
}

// Keeps the events' order, so a comparison also checks their sequence.
std::vector<DeviceEventKind> Kinds(const std::vector<DeviceEvent>& events) {
  std::vector<DeviceEventKind> kinds;
  for (const DeviceEvent& e : events) kinds.push_back(e.kind);
  return kinds;
}

using K = DeviceEventKind;

// The failures at 1, 2 and 3 give Offline at 3. The failure at 7 between the successes at 6 and 8
// adds nothing. The failures at 9, 10 and 11 give Offline at 11. The update of "unknown" matches
// no configured device and adds no event.
TEST(DeviceEventTrackerTest, OnlineOfflineFollowTheWindowsRules) {
  DeviceEventTracker tracker;
  tracker.Reset({LimitedDevice()});
  std::vector<DeviceEvent> events;
  tracker.Apply(Failed("M1", 1), events);
  tracker.Apply(Failed("M1", 2), events);
  EXPECT_TRUE(events.empty());
  tracker.Apply(Failed("M1", 3), events);  // never answered: offline after three failures
  tracker.Apply(Failed("M1", 4), events);  // stays offline, no second event
  tracker.Apply(Ok("M1", 5, 2.0), events);
  tracker.Apply(Ok("M1", 6, 2.0), events);
  tracker.Apply(Failed("M1", 7), events);
  tracker.Apply(Ok("M1", 8, 2.0), events);  // one failure between successes changes nothing
  tracker.Apply(Failed("M1", 9), events);
  tracker.Apply(Failed("M1", 10), events);
  tracker.Apply(Failed("M1", 11), events);
  tracker.Apply(Ok("unknown", 12, 2.0), events);
  ASSERT_EQ(Kinds(events), (std::vector<K>{K::Offline, K::Online, K::Offline}));
  EXPECT_EQ(events[0].timeMs, 3);
  EXPECT_EQ(events[0].message, "响应超时");
  EXPECT_EQ(events[1].timeMs, 5);
  EXPECT_EQ(events[2].timeMs, 11);
  // The silence began with the first failure of the run that ended in offline, not the lone one.
  EXPECT_EQ(events[0].failingSinceMs, 1);
  EXPECT_EQ(events[2].failingSinceMs, 9);
  EXPECT_FALSE(tracker.IsOnline("M1"));
}

// The first good read at 1 gives Online. At 4 one update both clears the current-high alarm and
// raises current-low and voltage-high, so three events come from a single Apply.
TEST(DeviceEventTrackerTest, AlarmsRiseAndClearWithValueAndLimit) {
  DeviceEventTracker tracker;
  tracker.Reset({LimitedDevice()});
  std::vector<DeviceEvent> events;
  tracker.Apply(Ok("M1", 1, 2.0, 230.0), events);
  tracker.Apply(Ok("M1", 2, 6.5, 230.0), events);   // current above its upper limit
  tracker.Apply(Ok("M1", 3, 7.0, 230.0), events);   // still above: nothing new
  tracker.Apply(Ok("M1", 4, 0.5, 250.0), events);   // current now below, voltage above
  tracker.Apply(Failed("M1", 5), events);
  tracker.Apply(Failed("M1", 6), events);
  tracker.Apply(Failed("M1", 7), events);           // offline ends the open alarms first
  ASSERT_EQ(Kinds(events), (std::vector<K>{K::Online, K::AlarmRaised, K::AlarmCleared, K::AlarmRaised,
                                           K::AlarmRaised, K::AlarmCleared, K::AlarmCleared, K::Offline}));
  const DeviceEvent& high = events[1];
  EXPECT_EQ(high.timeMs, 2);
  EXPECT_EQ(high.channel, 0);
  EXPECT_EQ(high.quantity, AlarmQuantity::Current);
  EXPECT_EQ(high.side, AlarmSide::High);
  EXPECT_DOUBLE_EQ(high.value, 6.5);
  EXPECT_DOUBLE_EQ(high.limit, 5.0);
  EXPECT_EQ(events[2].side, AlarmSide::High);
  EXPECT_DOUBLE_EQ(events[2].value, 0.5);
  EXPECT_EQ(events[3].side, AlarmSide::Low);
  EXPECT_DOUBLE_EQ(events[3].limit, 1.0);
  EXPECT_EQ(events[4].quantity, AlarmQuantity::Voltage);
  EXPECT_DOUBLE_EQ(events[4].limit, 240.0);
  // The clear caused by going offline carries its own message rather than a reading.
  EXPECT_EQ(events[5].message, "设备离线");
  EXPECT_EQ(AlarmBit(AlarmQuantity::Voltage, AlarmSide::High), kAlarmVoltageHigh);
}

// The publisher stops after two messages because it dies, and the recorder misses only the last
// because it refuses it. The posts still return true while the window takes each one.
TEST(MessageFanoutTest, EveryLiveReceiverGetsEveryMessageInOrder) {
  auto window = std::make_shared<test::RecordingReceiver>();
  auto recorder = std::make_shared<test::RecordingReceiver>();
  auto publisher = std::make_shared<test::RecordingReceiver>();
  MessageFanout fanout({window, recorder, publisher});
  EXPECT_TRUE(fanout.IsAlive());
  EXPECT_TRUE(fanout.PostDeviceUpdate(std::make_unique<DeviceStatus>(Ok("M1", 1, 2.0))));
  EXPECT_TRUE(fanout.PostLogLine(std::make_unique<std::string>("COM3 打开成功")));
  publisher->SetAlive(false);
  EXPECT_TRUE(fanout.PostDeviceUpdate(std::make_unique<DeviceStatus>(Ok("M1", 2, 3.0))));
  recorder->SetRefusing(true);
  EXPECT_TRUE(fanout.PostLogLine(std::make_unique<std::string>("second")));
  EXPECT_EQ(window->Count(), 4u);
  EXPECT_EQ(recorder->Count(), 3u);
  EXPECT_EQ(publisher->Count(), 2u);
  const auto w = window->Messages();
  const auto r = recorder->Messages();
  // Only the first r.size() entries are compared, because the window holds one more message than
  // the recorder.
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(w[i].isLog, r[i].isLog);
    EXPECT_EQ(w[i].update, r[i].update);
    EXPECT_EQ(w[i].text, r[i].text);
  }
  // The third message the window got is the second update, the one with time 2.
  EXPECT_EQ(w[2].update.timeMs, 2);
  // The run belongs to the first receiver: without it the fan-out is gone.
  window->SetAlive(false);
  EXPECT_FALSE(fanout.IsAlive());
}

}  // namespace
}  // namespace velmora
