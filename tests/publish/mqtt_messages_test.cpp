/*
 * Pins the exact text the publisher produces. Millisecond UTC timestamps are formatted, parsed
 * back and validated. Topic levels and prefixes are checked and sanitised, and topics are built
 * from a prefix and station. Reading, state, alarm and device-list payloads are compared as whole
 * JSON strings. Key order, number formatting and escaping are therefore part of what these tests
 * hold fixed.
 */
#include "publish/mqtt_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/channel_rules.h"
#include "publish/iso_time.h"

namespace velmora {
namespace {

// Milliseconds since the Unix epoch paired with the text that stands for them.
struct TimeCase {
  std::int64_t ms;
  const char* text;
};

TEST(IsoTime, FormatsUtcWithMilliseconds) {
  // 86399999 is one millisecond short of a day (86,400,000 ms), so that case lands on the last
  // millisecond of its day. -1 shows that times before the epoch format and parse too. The last
  // case is the final millisecond of a four-digit year.
  const TimeCase cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {951782400000 + 86399999, "2000-02-29T23:59:59.999Z"},  // leap day of a century leap year
      {1741941005120, "2025-03-14T08:30:05.120Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  // Each case is checked both ways, so formatting and parsing must be exact inverses.
  for (const TimeCase& c : cases) {
    EXPECT_EQ(FormatUtcIsoMs(c.ms), c.text) << c.ms;
    std::int64_t back = 0;
    ASSERT_TRUE(ParseUtcIsoMs(c.text, back)) << c.text;
    EXPECT_EQ(back, c.ms) << c.text;
  }
}

// A missing fraction means .000, and shorter fractions are scaled: ".1" gives 100 ms and ".12"
// gives 120 ms. A space may stand for T, and "+00:00" counts the same as Z.
TEST(IsoTime, ParsesTheAcceptedVariants) {
  const TimeCase cases[] = {
      {1741941005000, "2025-03-14T08:30:05Z"},          {1741941005100, "2025-03-14T08:30:05.1Z"},
      {1741941005120, "2025-03-14T08:30:05.12Z"},       {1741941005120, "2025-03-14 08:30:05.120Z"},
      {1741941005120, "2025-03-14T08:30:05.120+00:00"},
  };
  for (const TimeCase& c : cases) {
    std::int64_t ms = 0;
    ASSERT_TRUE(ParseUtcIsoMs(c.text, ms)) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
}

// Refused in order: empty text, a date alone, no zone, a non-zero offset, February 29 in a
// non-leap year, month 13, hour 24, minute 60, a dot without digits, four fraction digits, a
// one-digit month, trailing text and a non-digit year.
TEST(IsoTime, RefusesMalformedAndLocalTimes) {
  for (const char* text : {"", "2025-03-14", "2025-03-14T08:30:05", "2025-03-14T08:30:05.120+08:00",
                           "2025-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z",
                           "2024-01-01T00:60:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00.1234Z",
                           "2024-1-01T00:00:00Z", "2024-01-01T00:00:00Zjunk", "x024-01-01T00:00:00Z"}) {
    std::int64_t ms = 0;
    EXPECT_FALSE(ParseUtcIsoMs(text, ms)) << text;
  }
}

// A level must be non-empty and free of '/', '+', '#' and control characters; non-ASCII text is
// allowed. A prefix is one or more levels joined by single slashes, and it may not start with '$'.
TEST(Topics, LevelsAndPrefixes) {
  EXPECT_TRUE(IsValidTopicLevel("station-1"));
  EXPECT_TRUE(IsValidTopicLevel("泵站"));
  for (const char* bad : {"", "a/b", "a+", "#", "tab\there"}) EXPECT_FALSE(IsValidTopicLevel(bad)) << bad;
  EXPECT_TRUE(IsValidTopicPrefix("velmora"));
  EXPECT_TRUE(IsValidTopicPrefix("plant1/velmora"));
  for (const char* bad : {"", "$SYS", "a//b", "/velmora", "velmora/", "a/+/b", "a/#"}) {
    EXPECT_FALSE(IsValidTopicPrefix(bad)) << bad;
  }
  // TopicLevel turns each of '/', '+' and '#' into '_', and turns empty text into a single "_".
  EXPECT_EQ(TopicLevel("host/name+x#"), "host_name_x_");
  EXPECT_EQ(TopicLevel(""), "_");
}

TEST(Topics, StationAndDeviceTopics) {
  const TopicRoot root{"plant/velmora", "line3"};
  EXPECT_EQ(StatusTopic(root), "plant/velmora/line3/status");
  EXPECT_EQ(DevicesTopic(root), "plant/velmora/line3/devices");
  EXPECT_EQ(DeviceTopic(root, "DEV001", "reading"), "plant/velmora/line3/DEV001/reading");
  // The device id passes through TopicLevel, so "a/b" becomes the level "a_b".
  EXPECT_EQ(DeviceTopic(root, "a/b", "state"), "plant/velmora/line3/a_b/state");
}

// Channel i gets current 1.25 + i and voltage 230.5 − i; channel 1, for example, gets 2.25 and
// 229.5.
DeviceStatus Reading(int channels, bool voltage) {
  DeviceStatus s;
  s.deviceId = "DEV001";
  s.timeMs = 1741941005120;
  s.channelCount = channels;
  s.hasVoltage = voltage ? 1 : 0;
  for (int i = 0; i < channels; ++i) {
    s.current[static_cast<std::size_t>(i)] = 1.25 + i;
    s.voltage[static_cast<std::size_t>(i)] = 230.5 - i;
  }
  return s;
}

// The voltage values are filled in for every call, but only the model looked up by id 11 gets a
// "voltage" key. Values print in their shortest form (1.25, 230.5).
TEST(Payloads, ReadingCarriesVoltageOnlyForModelsThatMeasureIt) {
  EXPECT_EQ(
      ReadingPayload(Reading(3, false), FindModelById(5)),
      R"({"t":"2025-03-14T08:30:05.120Z","status":"Ok","model":"QX-5C-R1","current":[1.25,2.25,3.25]})");
  EXPECT_EQ(ReadingPayload(Reading(2, true), FindModelById(11)),
            R"({"t":"2025-03-14T08:30:05.120Z","status":"Ok","model":"QX-4CV-R1","current":[1.25,2.25],)"
            R"("voltage":[230.5,229.5]})");
  // For a failed update of a voltage model, both arrays are present and empty, and the time 0
  // formats as the epoch.
  DeviceStatus failed;
  failed.status = UpdateStatus::LinkUnavailable;
  failed.timeMs = 0;
  EXPECT_EQ(ReadingPayload(failed, FindModelById(11)),
            R"({"t":"1970-01-01T00:00:00.000Z","status":"LinkUnavailable","model":"QX-4CV-R1","current":[],)"
            R"("voltage":[]})");
}

TEST(Payloads, StateEscapesItsMessage) {
  EXPECT_EQ(StatePayload(true, 0, ""), R"({"online":true,"t":"1970-01-01T00:00:00.000Z","message":""})");
  // A double quote becomes \" and a newline becomes \n; non-ASCII text is copied unchanged.
  EXPECT_EQ(StatePayload(false, 0, "响应超时 \"COM3\"\n"),
            "{\"online\":false,\"t\":\"1970-01-01T00:00:00.000Z\",\"message\":\"响应超时 \\\"COM3\\\"\\n\"}");
}

TEST(Payloads, AlarmsOfTheTrackerAndAcknowledgements) {
  DeviceConfig device;
  device.Id = "DEV001";
  device.Model = 11;
  device.Channels[1].ChName = "进线";
  // 5.00 is parsed into channel 1's upper current limit; the payloads print it as 5.
  ParseLimit("5.00", device.Channels[1].IMax);
  DeviceEvent raised;
  raised.kind = DeviceEventKind::AlarmRaised;
  raised.deviceId = "DEV001";
  raised.timeMs = 1000;
  raised.channel = 1;
  raised.quantity = AlarmQuantity::Current;
  raised.side = AlarmSide::High;
  raised.value = 6.5;
  raised.limit = 5.0;
  EXPECT_EQ(AlarmPayload(AlarmNoticeOf(raised, device)),
            R"({"t":"1970-01-01T00:00:01.000Z","event":"raised","channel":1,"channelName":"进线",)"
            R"("quantity":"current","side":"high","value":6.5,"limit":5,"message":""})");

  // The copy keeps value 6.5 and limit 5. Channel 0 has no name in the config, so the payload uses
  // DefaultChannelName(0, 11).
  DeviceEvent cleared = raised;
  cleared.kind = DeviceEventKind::AlarmCleared;
  cleared.quantity = AlarmQuantity::Voltage;
  cleared.side = AlarmSide::Low;
  cleared.channel = 0;
  cleared.message = "设备离线";
  EXPECT_EQ(AlarmPayload(AlarmNoticeOf(cleared, device)),
            R"({"t":"1970-01-01T00:00:01.000Z","event":"cleared","channel":0,"channelName":")" +
                DefaultChannelName(0, 11) +
                R"(","quantity":"voltage","side":"low","value":6.5,"limit":5,"message":"设备离线"})");

  AlarmNotice ack = AlarmNoticeOf(raised, device);
  ack.kind = AlarmNoticeKind::Acknowledged;
  ack.timeMs = 2000;
  // With hasValue false, "value" is left out and "raised" and "by" are added after "limit".
  ack.hasValue = false;
  ack.raisedMs = 1000;
  ack.by = "值班员";
  ack.message = "电流超上限";
  EXPECT_EQ(AlarmPayload(ack),
            R"({"t":"1970-01-01T00:00:02.000Z","event":"acknowledged","channel":1,)"
            R"("channelName":"进线","quantity":"current","side":"high","limit":5,)"
            R"("raised":"1970-01-01T00:00:01.000Z","by":"值班员","message":"电流超上限"})");
  // Channel -1 gives an empty channelName and drops quantity, side and limit; unset times format
  // as the epoch.
  AlarmNotice offlineAck;
  offlineAck.kind = AlarmNoticeKind::Acknowledged;
  offlineAck.channel = -1;
  offlineAck.by = "值班员";
  offlineAck.message = "通讯中断";
  EXPECT_EQ(AlarmPayload(offlineAck),
            R"({"t":"1970-01-01T00:00:00.000Z","event":"acknowledged","channel":-1,)"
            R"("channelName":"","raised":"1970-01-01T00:00:00.000Z","by":"值班员",)"
            R"("message":"通讯中断"})");
}

TEST(Payloads, DeviceListNamesChannelsAndLimitsOfEachModel) {
  DeviceConfig current;
  current.Id = "A1";
  current.Name = "一号柜";
  current.Model = 5;  // five current channels
  // InitChannelNames fills default names, and a limit that was never parsed prints as null; 0.50
  // prints as 0.5.
  InitChannelNames(current);
  ParseLimit("0.50", current.Channels[0].IMin);
  DeviceConfig threePhase;
  threePhase.Id = "P1";
  threePhase.Name = "进线";
  threePhase.Model = kThreePhaseModelId;
  threePhase.Interface = kInterfaceEthernet;
  threePhase.Enabled = 0;
  InitChannelNames(threePhase);
  ParseLimit("250", threePhase.Channels[3].UMax);

  const std::string payload = DevicesPayload({current, threePhase}, 0);
  const std::string expectedStart =
      R"({"t":"1970-01-01T00:00:00.000Z","devices":[{"id":"A1","name":"一号柜","model":"QX-5C-R1",)"
      R"("interface":"RS485","enabled":true,"channels":[{"name":")" +
      DefaultChannelName(0, 5) + R"(","iMin":0.5,"iMax":null},)";
  // Only the start is compared exactly; the rest of the first device's channels is left unchecked.
  EXPECT_EQ(payload.substr(0, expectedStart.size()), expectedStart);
  // Line-to-line channels of the three-phase model carry a voltage only.
  const std::string lineChannel =
      R"({"name":")" + DefaultChannelName(3, kThreePhaseModelId) + R"(","uMin":null,"uMax":250})";
  EXPECT_NE(payload.find(lineChannel), std::string::npos) << payload;
  EXPECT_NE(
      payload.find(R"("id":"P1","name":"进线","model":"QX-3P-R1","interface":"Ethernet","enabled":false)"),
      std::string::npos)
      << payload;
  // The five closers end the last channel object, its channel array, the device, the device array
  // and the root object.
  EXPECT_EQ(payload.substr(payload.size() - 5), "}]}]}");
}

}  // namespace
}  // namespace velmora
