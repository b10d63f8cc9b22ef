/*
 * Checks the channel rules of the device model. These cover default and display names per model
 * id, name filling by InitChannelNames, the grammar and range of alarm limit text with its
 * two-decimal formatting, and the alarm flags raised per layout. Most tests are tables of cases,
 * each run through one call, with the case printed on failure. The limit tests also require that
 * formatting and parsing reach a fixed point. Alarm flags form a bitmask: 1 current low, 2 current
 * high, 4 voltage low, 8 voltage high.
 */
#include "model/channel_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora {
namespace {

// Channels are 0-based. Letters A to P cover channels 0–15; beyond that the 1-based number is
// used, so channel 16 shows 17. Model 13 names channels 3–5 by phase pairs and switches to numbers
// at 6. Unknown model 99 gets the letters. The INT_MAX rows show the number is formed without int
// overflow: 2147483647 + 1 prints as 2147483648.
TEST(ChannelNames, DefaultNamesPerModel) {
  struct Case {
    int modelId;
    int channel;
    std::string expected;
  };
  const Case cases[] = {
      {0, 0, "通道A"},   {0, 15, "通道P"},   {0, 16, "通道17"},  {11, 3, "通道D"},
      {13, 0, "通道A"},  {13, 2, "通道C"},   {13, 3, "通道AB"},  {13, 4, "通道BC"},
      {13, 5, "通道CA"}, {13, 6, "通道7"},   {13, 15, "通道16"}, {99, 1, "通道B"},
      // The three-phase names follow the model id, not the layout kind.
      {12, 3, "通道D"},
      {0, 2147483647, "通道2147483648"}, {13, 2147483647, "通道2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultChannelName(c.channel, c.modelId), c.expected) << c.modelId << "/" << c.channel;
  }
}

// An own name wins, and an empty one falls back to the model's default. Channel -1 shows the
// number 0, since the number shown is channel + 1.
TEST(ChannelNames, DisplayNamePrefersTheOwnName) {
  DeviceConfig device;
  device.Model = 13;
  device.Channels[0].ChName = "进线";
  EXPECT_EQ(ChannelDisplayName(device, 0), "进线");
  EXPECT_EQ(ChannelDisplayName(device, 3), "通道AB");
  EXPECT_EQ(ChannelDisplayName(device, 16), "通道17");
  EXPECT_EQ(ChannelDisplayName(device, -1), "通道0");
}

// Slots past the model's count lose their names but keep their limits. Used slots keep an own
// name, get the default when empty, and keep their limits untouched.
TEST(ChannelNames, InitClearsUnusedSlotsAndFillsEmptyOnes) {
  DeviceConfig device;
  device.Model = 1;  // 12 channels
  for (int i = 12; i < kMaxChannels; ++i) {
    device.Channels[static_cast<std::size_t>(i)].ChName = "spare";
    device.Channels[static_cast<std::size_t>(i)].IMax = {true, 3.0};
  }
  device.Channels[2].ChName = "进线";
  device.Channels[5].IMin = {true, 1.5};
  InitChannelNames(device);
  EXPECT_EQ(device.Channels[2].ChName, "进线");
  EXPECT_EQ(device.Channels[3].ChName, "通道D");
  EXPECT_EQ(device.Channels[11].ChName, "通道L");
  for (int i = 12; i < kMaxChannels; ++i) {
    EXPECT_EQ(device.Channels[static_cast<std::size_t>(i)].ChName, "") << i;
    EXPECT_EQ(device.Channels[static_cast<std::size_t>(i)].IMax, (AlarmLimit{true, 3.0})) << i;
  }
  EXPECT_EQ(device.Channels[5].IMin, (AlarmLimit{true, 1.5}));

  // Model 13 fills exactly six slots; slot 6 stays empty.
  DeviceConfig threePhase;
  threePhase.Model = 13;
  InitChannelNames(threePhase);
  const char* names[] = {"通道A", "通道B", "通道C", "通道AB", "通道BC", "通道CA"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(threePhase.Channels[static_cast<std::size_t>(i)].ChName, names[i]);
  }
  EXPECT_EQ(threePhase.Channels[6].ChName, "");

  DeviceConfig unknown;
  unknown.Model = 42;  // stands for the first row: 16 channels
  InitChannelNames(unknown);
  EXPECT_EQ(unknown.Channels[15].ChName, "通道P");
}

// Each row gives whether the text is accepted and the resulting limit. Accepted texts: an optional
// plus, digits with an optional point on either side, surrounding blanks, values 0 to 100000.
// Empty, blank and one- or two-dash texts clear the limit. Refused texts: exponents, commas,
// units, hex, inf, nan, any nonzero negative and 400 nines. A 0 point, 400 zeros and a 1 is too
// small for a double and reads as 0.0.
TEST(Limits, ParseFollowsTheGrammar) {
  struct Case {
    std::string text;
    bool ok;
    bool set;
    double value;
  };
  const Case cases[] = {
      {"5", true, true, 5.0},
      {"+5", true, true, 5.0},
      {"5.", true, true, 5.0},
      {".5", true, true, 0.5},
      {"0", true, true, 0.0},
      {"100000", true, true, 100000.0},
      {"100000.000", true, true, 100000.0},
      {"  12.5 ", true, true, 12.5},
      {"\xE3\x80\x80" "3\t", true, true, 3.0},
      {"007.25", true, true, 7.25},
      {"-0", true, true, 0.0},
      {"-0.00", true, true, 0.0},
      {"", true, false, 0.0},
      {"   ", true, false, 0.0},
      {"-", true, false, 0.0},
      {"--", true, false, 0.0},
      {" -- ", true, false, 0.0},
      {"-1", false, false, 0.0},
      {"-0.01", false, false, 0.0},
      {"100000.01", false, false, 0.0},
      {"1e3", false, false, 0.0},
      {"1,5", false, false, 0.0},
      {"5 A", false, false, 0.0},
      {".", false, false, 0.0},
      {"+", false, false, 0.0},
      {"+-5", false, false, 0.0},
      {"---", false, false, 0.0},
      {"1.2.3", false, false, 0.0},
      {"abc", false, false, 0.0},
      {"inf", false, false, 0.0},
      {"nan", false, false, 0.0},
      {"0x10", false, false, 0.0},
      {"\xEF\xBC\x95", false, false, 0.0},  // full-width five
      {std::string(400, '9'), false, false, 0.0},
      {"0." + std::string(400, '0') + "1", true, true, 0.0},
      {"-0." + std::string(400, '0') + "1", false, false, 0.0},
  };
  for (const Case& c : cases) {
    // Starting from {true, 77} proves both fields are written on every path, including a refusal,
    // which leaves {false, 0}.
    AlarmLimit limit{true, 77.0};
    EXPECT_EQ(ParseLimit(c.text, limit), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(limit.set, c.set) << '"' << c.text << '"';
    EXPECT_EQ(limit.value, c.value) << '"' << c.text << '"';
    // A zero parsed with a minus sign must not keep the sign bit.
    EXPECT_FALSE(std::signbit(limit.value)) << '"' << c.text << '"';
  }
}

// Rounding follows the binary value. 1.005 and 2.675 lie just below their halves and round down,
// while 0.125 is an exact tie that gives 0.12. 99999.999 rounds up to 100000.00, which still
// parses because it is within range.
TEST(Limits, FormatUsesTwoDecimalsAndParsesBackToTheSameText) {
  struct Case {
    AlarmLimit limit;
    std::string text;
  };
  const Case cases[] = {
      {{false, 12.0}, ""},       {{true, 12.5}, "12.50"},         {{true, 0.0}, "0.00"},
      {{true, 1.004}, "1.00"},   {{true, 1.005}, "1.00"},         {{true, 2.675}, "2.67"},
      {{true, 0.125}, "0.12"},   {{true, 100000.0}, "100000.00"}, {{true, 99999.999}, "100000.00"},
      {{true, 3.14159}, "3.14"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatLimit(c.limit);
    EXPECT_EQ(text, c.text) << c.limit.value;
    // The printed text must parse again and print identically, so a saved and reloaded limit
    // cannot drift.
    AlarmLimit back;
    ASSERT_TRUE(ParseLimit(text, back)) << text;
    EXPECT_EQ(back.set, c.limit.set);
    EXPECT_EQ(FormatLimit(back), text);
  }
  // A zero written with a minus sign prints like any other zero.
  AlarmLimit negativeZero;
  ASSERT_TRUE(ParseLimit("-0", negativeZero));
  EXPECT_EQ(FormatLimit(negativeZero), "0.00");
}

TEST(Limits, RoundTripOverTheWholeRange) {
  // Every value a parse can produce prints to a text that parses back to the same text.
  for (double value = 0.0; value <= 100000.0; value = value * 1.07 + 0.0137) {
    // The step value * 1.07 + 0.0137 grows geometrically (0, 0.0137, 0.028359, ...). About two
    // hundred values thus span small and large magnitudes up to 100000. An ASSERT stops at the
    // first failing value.
    AlarmLimit limit{true, value};
    const std::string text = FormatLimit(limit);
    AlarmLimit back;
    ASSERT_TRUE(ParseLimit(text, back)) << text;
    ASSERT_EQ(FormatLimit(back), text) << value;
  }
}

// limits is a captureless lambda held as a plain function pointer; it sets limits on the channel
// under test. flags is the expected bitmask.
struct AlarmCase {
  const char* what;
  int modelId;
  int channel;
  void (*limits)(ChannelConfig&);
  double current;
  double voltage;
  int flags;
};

// Comparisons are strict: a value equal to a limit raises nothing, NaN raises nothing, and unset
// limits are ignored whatever their value. Per the case names, model 0 is kind 0 (voltage
// ignored), 11 and 12 are kind 1, and 13 is kind 2, where channels from 3 on carry no current.
// Inverted limits raise both flags for a value between them: 3 with min 5 and max 2 gives 1 | 2.
// -0.0 against a min of 0 is not below it.
TEST(Alarms, EvaluateStrictlyPerLayout) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const AlarmCase cases[] = {
      {"kind 0 below min", 0, 0, [](ChannelConfig& c) { c.IMin = {true, 1.0}; }, 0.99, 0.0, 1},
      {"kind 0 equal to min", 0, 0, [](ChannelConfig& c) { c.IMin = {true, 1.0}; }, 1.0, 0.0, 0},
      {"kind 0 voltage ignored", 0, 0, [](ChannelConfig& c) { c.IMin = {true, 1.0}; c.UMax = {true, 1.0}; }, 2.0,
       500.0, 0},
      {"kind 0 above max", 0, 15, [](ChannelConfig& c) { c.IMax = {true, 5.0}; }, 5.01, 0.0, 2},
      {"kind 0 equal to max", 0, 15, [](ChannelConfig& c) { c.IMax = {true, 5.0}; }, 5.0, 0.0, 0},
      {"not-set limits ignored", 0, 1, [](ChannelConfig& c) { c.IMin = {false, 10.0}; c.IMax = {false, -1.0}; }, 3.0,
       0.0, 0},
      {"nan current", 11, 0, [](ChannelConfig& c) { c.IMin = {true, 1.0}; c.IMax = {true, 2.0}; }, nan, 0.0, 0},
      {"nan voltage", 11, 0, [](ChannelConfig& c) { c.UMin = {true, 1.0}; c.UMax = {true, 2.0}; }, 0.0, nan, 0},
      {"kind 2 voltage-only channel", 13, 4, [](ChannelConfig& c) { c.IMax = {true, 5.0}; c.UMax = {true, 400.0}; },
       9.0, 410.0, 8},
      {"kind 2 current channel", 13, 2, [](ChannelConfig& c) { c.IMax = {true, 5.0}; c.UMin = {true, 200.0}; }, 9.0,
       190.0, 2 | 4},
      {"kind 2 channel 3 no current", 13, 3, [](ChannelConfig& c) { c.IMin = {true, 5.0}; }, 1.0, 0.0, 0},
      {"kind 1 current high voltage low", 11, 0,
       [](ChannelConfig& c) { c.IMax = {true, 10.0}; c.UMin = {true, 200.0}; }, 12.0, 190.0, 6},
      {"kind 1 all in range", 12, 3,
       [](ChannelConfig& c) { c.IMin = {true, 1.0}; c.IMax = {true, 10.0}; c.UMin = {true, 200.0}; c.UMax = {true, 240.0}; },
       5.0, 230.0, 0},
      {"kind 1 current low voltage high", 12, 3,
       [](ChannelConfig& c) { c.IMin = {true, 1.0}; c.UMax = {true, 240.0}; }, 0.5, 240.5, 1 | 8},
      {"inverted limits raise both", 0, 0, [](ChannelConfig& c) { c.IMin = {true, 5.0}; c.IMax = {true, 2.0}; }, 3.0,
       0.0, 1 | 2},
      {"zero limit", 0, 0, [](ChannelConfig& c) { c.IMin = {true, 0.0}; }, -0.0, 0.0, 0},
  };
  for (const AlarmCase& c : cases) {
    DeviceConfig device;
    device.Model = c.modelId;
    // A fresh record per case, so limits from one row never leak into the next.
    c.limits(device.Channels[static_cast<std::size_t>(c.channel)]);
    EXPECT_EQ(EvaluateAlarms(FindModelById(c.modelId), device, c.channel, c.current, c.voltage), c.flags) << c.what;
  }
}

// Every slot has a min of 100, so channel 0 shows the flag would fire; channels 16 and -1 lie
// outside the model and give 0.
TEST(Alarms, OutOfRangeChannelRaisesNothing) {
  DeviceConfig device;
  for (ChannelConfig& channel : device.Channels) {
    channel.IMin = {true, 100.0};
  }
  EXPECT_EQ(EvaluateAlarms(FindModelById(0), device, 0, 1.0, 0.0), kAlarmCurrentLow);
  EXPECT_EQ(EvaluateAlarms(FindModelById(0), device, 16, 1.0, 0.0), 0);
  EXPECT_EQ(EvaluateAlarms(FindModelById(0), device, -1, 1.0, 0.0), 0);
}

// The texts of the set bits appear in the order 1, 2, 4, 8, joined by one space; bits above 8,
// such as 16, add nothing.
TEST(Alarms, TextListsTheBitsInOrder) {
  struct Case {
    int flags;
    std::string text;
  };
  const Case cases[] = {
      {0, ""},
      {1, "电流超下限"},
      {2, "电流超上限"},
      {4, "电压超下限"},
      {8, "电压超上限"},
      {5, "电流超下限 电压超下限"},
      {6, "电流超上限 电压超下限"},
      {15, "电流超下限 电流超上限 电压超下限 电压超上限"},
      {16, ""},
      {16 | 2, "电流超上限"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlarmText(c.flags), c.text) << c.flags;
  }
}

// In the three-phase layout, current is on channels 0–2 only and voltage on all of them; the other
// two layouts are uniform over all kMaxChannels.
TEST(Alarms, WhichChannelsCarryCurrentAndVoltage) {
  for (int channel = 0; channel < kMaxChannels; ++channel) {
    EXPECT_TRUE(ChannelHasCurrent(kLayoutCurrentOnly, channel));
    EXPECT_FALSE(ChannelHasVoltage(kLayoutCurrentOnly, channel));
    EXPECT_TRUE(ChannelHasCurrent(kLayoutCurrentVoltage, channel));
    EXPECT_TRUE(ChannelHasVoltage(kLayoutCurrentVoltage, channel));
    EXPECT_EQ(ChannelHasCurrent(kLayoutThreePhase, channel), channel < 3);
    EXPECT_TRUE(ChannelHasVoltage(kLayoutThreePhase, channel));
  }
}

}  // namespace
}  // namespace velmora
