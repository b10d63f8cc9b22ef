/*
 * Tests the device record helpers: cleaning of names and ids, IPv4 parsing, line format and
 * interface values, the repairs NormaliseDevice applies, SameDeviceSettings, id allocation and
 * lookup, and MakeDefaultDevice. Cases are tables run one call each and labelled on failure.
 * Several tests also demand idempotence: cleaning or normalising a result again must change
 * nothing. Comparisons must give the same answer in both argument orders. The last test points the
 * COM port search at a temporary directory through SetDeviceDirectory and resets it before
 * asserting.
 */
#include "model/device_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/channel_rules.h"
#include "model/text_units.h"
#include "platform/com_ports.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

TEST(CleanName, DropsFileBreakersTrimsAndCutsToTwelveUnits) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  Pump[1]=A  ", "Pump1A"},
      {"[=]", ""},
      {"", ""},
      {"a\tb\nc\rd\x7F" "e\x01", "abcde"},
      {"Line 1 feeder pump", "Line 1 feede"},
      // The cut leaves a trailing blank, which the second trim removes.
      {"Compressor  A", "Compressor"},
      {"\xE3\x80\x80" "进线柜\xE3\x80\x80", "进线柜"},
      {"一二三四五六七八九十甲乙丙", "一二三四五六七八九十甲乙"},
      // The emoji would need units 12 and 13: it goes whole.
      {"abcdefghijk" + kEmoji, "abcdefghijk"},
      {"abcdefghij" + kEmoji + "x", "abcdefghij" + kEmoji},
      // Characters dropped before the cut do not count toward the twelve.
      {"[[[[abcdefghijklm", "abcdefghijkl"},
      // A blank after removed characters at the start is trimmed too.
      {"= Pump", "Pump"},
      // Bytes that are no UTF-8 stay and count one unit each.
      {std::string(13, '\xFF'), std::string(12, '\xFF')},
  };
  for (const Case& c : cases) {
    const std::string cleaned = CleanName(c.text);
    EXPECT_EQ(cleaned, c.expected) << c.text;
    // Whatever the input, the result never exceeds twelve UTF-16 units, and a second cleaning is a
    // no-op.
    EXPECT_LE(Utf16Length(cleaned), 12u) << c.text;
    EXPECT_EQ(CleanName(cleaned), cleaned) << "cleaning twice changes " << c.text;
  }
}

// Filtering comes before the cut: the dashed input has seventeen letters, and the first sixteen
// stay. Non-ASCII bytes and punctuation are dropped, and case is kept.
TEST(CleanId, KeepsAsciiLettersAndDigitsUpToSixteen) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"dev-01_\xCE\xB1", "dev01"},
      {"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOP"},
      {"A-B-C-D-E-F-G-H-I-J-K-L-M-N-O-P-Q", "ABCDEFGHIJKLMNOP"},
      {"  ", ""},
      {"设备7", "7"},
      {"DEV001", "DEV001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanId(c.text), c.expected) << c.text;
  }
}

TEST(Ipv4, DecimalPartsFourOfThemNotAllZero) {
  struct Case {
    std::string text;
    bool valid;
    unsigned long address;
  };
  const Case cases[] = {
      {"192.168.1.98", true, 0xC0A80162},
      {"010.001.1.1", true, 0x0A010101},  // leading zeros are decimal, not octal
      {" 10.0.0.1 ", true, 0x0A000001},
      {"\t127.0.0.1\r\n", true, 0x7F000001},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.1", true, 0x00000001},
      {"000.000.000.001", true, 0x00000001},
      {"0.0.0.0", false, 0},
      {"00.000.0.0", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..2.3", false, 0},
      {".1.2.3", false, 0},
      {"1.2.3.", false, 0},
      {"256.1.1.1", false, 0},
      {"1.2.3.256", false, 0},
      {"0001.1.1.1", false, 0},
      {"1.2.3.4 x", false, 0},
      {"1.2. 3.4", false, 0},
      {"1.2.3.-4", false, 0},
      {"+1.2.3.4", false, 0},
      {"1.2.3.4/24", false, 0},
      {"\xEF\xBC\x91.2.3.4", false, 0},  // full-width digit one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidIpv4(c.text), c.valid) << '"' << c.text << '"';
    // Seeded with a nonzero value so a valid parse is seen to write the address; it is checked
    // only for valid rows.
    unsigned long address = 12345;
    EXPECT_EQ(ParseIpv4(c.text, address), c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(address, c.address) << '"' << c.text << '"';
    }
  }
}

// Parity 0, 1 and 2 print as N, O and E; stop bits 2 print as two, anything else as one.
// Normalising maps out-of-range parity to 0 and any stop bits other than 2 to 0, and forces one
// stop bit with odd or even parity. Only N81, N82, O81 and E81 remain: {5, 2} becomes {0, 2},
// N,8,2.
TEST(LineFormat, OnlyFourCombinationsSurvive) {
  struct Case {
    int parity;
    int stopBits;
    int parityAfter;
    int stopBitsAfter;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "N,8,1"}, {0, 2, 0, 2, "N,8,2"}, {1, 0, 1, 0, "O,8,1"}, {2, 0, 2, 0, "E,8,1"},
      {2, 2, 2, 0, "E,8,1"}, {1, 2, 1, 0, "O,8,1"}, {5, 2, 0, 2, "N,8,2"}, {0, 1, 0, 0, "N,8,1"},
      {-1, 7, 0, 0, "N,8,1"}, {3, 0, 0, 0, "N,8,1"},
  };
  for (const Case& c : cases) {
    int parity = c.parity;
    int stopBits = c.stopBits;
    NormaliseLineFormat(parity, stopBits);
    EXPECT_EQ(parity, c.parityAfter) << c.parity << "/" << c.stopBits;
    EXPECT_EQ(stopBits, c.stopBitsAfter) << c.parity << "/" << c.stopBits;
    EXPECT_EQ(LineFormatText(parity, stopBits), c.text) << c.parity << "/" << c.stopBits;
  }
  // Unnormalised values: parity decides first, then the stop bits.
  EXPECT_EQ(LineFormatText(2, 2), "E,8,1");
  EXPECT_EQ(LineFormatText(1, 2), "O,8,1");
  EXPECT_EQ(LineFormatText(7, 2), "N,8,2");
  EXPECT_EQ(LineFormatText(7, 1), "N,8,1");
}

// Only kInterfaceEthernet prints as Ethernet; every other value, 2 and -1 included, prints as
// RS485.
TEST(Interface, TextAndParse) {
  EXPECT_EQ(InterfaceText(kInterfaceEthernet), "Ethernet");
  EXPECT_EQ(InterfaceText(kInterfaceRs485), "RS485");
  EXPECT_EQ(InterfaceText(2), "RS485");
  EXPECT_EQ(InterfaceText(-1), "RS485");

  struct Case {
    std::string text;
    int expected;
  };
  // The table fixes which texts mean Ethernet: 'tcp' in any case, 'Ethernet', and the longer
  // listed texts containing 'eth'. A bare 'Eth', 'TCP/IP', texts with extra blanks, empty text and
  // anything else fall back to RS485.
  const Case cases[] = {
      {"Ethernet", kInterfaceEthernet}, {"ethernet", kInterfaceEthernet}, {"ETHERNET", kInterfaceEthernet},
      {"tcp", kInterfaceEthernet},      {"Tcp", kInterfaceEthernet},      {"ETH0", kInterfaceEthernet},
      {"myeth", kInterfaceEthernet},    {"以太网", kInterfaceEthernet},   {"Modbus-ETH", kInterfaceEthernet},
      {"Eth", kInterfaceRs485},         {"RS485", kInterfaceRs485},       {"", kInterfaceRs485},
      {"串口", kInterfaceRs485},        {"TCP/IP", kInterfaceRs485},      {" TCP", kInterfaceRs485},
      {"以太网 ", kInterfaceRs485},     {"1", kInterfaceRs485},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInterface(c.text), c.expected) << '"' << c.text << '"';
  }
  // Both printed forms parse back to their own value.
  EXPECT_EQ(ParseInterface(InterfaceText(kInterfaceEthernet)), kInterfaceEthernet);
  EXPECT_EQ(ParseInterface(InterfaceText(kInterfaceRs485)), kInterfaceRs485);
}

// These are the defaults before any normalising. Ip starts empty here, while NormaliseDevice
// replaces an empty Ip with 192.168.1.98.
TEST(NormaliseDevice, EmptyRecordDefaults) {
  const DeviceConfig empty;
  EXPECT_EQ(empty.Id, "");
  EXPECT_EQ(empty.Name, "");
  EXPECT_EQ(empty.Model, 0);
  EXPECT_EQ(empty.Interface, kInterfaceRs485);
  EXPECT_EQ(empty.Enabled, 1);
  EXPECT_EQ(empty.Slave, 1);
  EXPECT_EQ(empty.Interval, 200);
  EXPECT_EQ(empty.ComPort, 1);
  EXPECT_EQ(empty.Baud, 9600);
  EXPECT_EQ(empty.Parity, 0);
  EXPECT_EQ(empty.StopBits, 0);
  EXPECT_EQ(empty.Ip, "");
  EXPECT_EQ(empty.TcpPort, 502);
  for (const ChannelConfig& channel : empty.Channels) {
    EXPECT_EQ(channel, ChannelConfig{});
    EXPECT_FALSE(channel.IMin.set || channel.IMax.set || channel.UMin.set || channel.UMax.set);
  }
}

// Each row starts from a record with a valid name and Ip, applies one change, normalises and
// checks. Slave (1–247), COM port (1–256) and TCP port (1–65535) are replaced by defaults when out
// of range, while Interval is clamped into 80–5000. A baud rate outside the accepted set, like
// 14400, becomes 9600. Model, Interface and Enabled are kept even when out of range.
TEST(NormaliseDevice, ClampsOrReplacesEachNumericField) {
  struct Case {
    const char* what;
    void (*change)(DeviceConfig&);
    void (*check)(const DeviceConfig&);
  };
  const Case cases[] = {
      {"slave 0", [](DeviceConfig& d) { d.Slave = 0; }, [](const DeviceConfig& d) { EXPECT_EQ(d.Slave, 1); }},
      {"slave 248", [](DeviceConfig& d) { d.Slave = 248; }, [](const DeviceConfig& d) { EXPECT_EQ(d.Slave, 1); }},
      {"slave 247", [](DeviceConfig& d) { d.Slave = 247; }, [](const DeviceConfig& d) { EXPECT_EQ(d.Slave, 247); }},
      {"interval 50", [](DeviceConfig& d) { d.Interval = 50; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Interval, 80); }},
      {"interval 9000", [](DeviceConfig& d) { d.Interval = 9000; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Interval, 5000); }},
      {"interval 80", [](DeviceConfig& d) { d.Interval = 80; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Interval, 80); }},
      {"com 300", [](DeviceConfig& d) { d.ComPort = 300; }, [](const DeviceConfig& d) { EXPECT_EQ(d.ComPort, 1); }},
      {"com 0", [](DeviceConfig& d) { d.ComPort = 0; }, [](const DeviceConfig& d) { EXPECT_EQ(d.ComPort, 1); }},
      {"com 256", [](DeviceConfig& d) { d.ComPort = 256; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.ComPort, 256); }},
      {"tcp 70000", [](DeviceConfig& d) { d.TcpPort = 70000; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.TcpPort, 502); }},
      {"tcp 0", [](DeviceConfig& d) { d.TcpPort = 0; }, [](const DeviceConfig& d) { EXPECT_EQ(d.TcpPort, 502); }},
      {"tcp 65535", [](DeviceConfig& d) { d.TcpPort = 65535; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.TcpPort, 65535); }},
      {"baud 14400", [](DeviceConfig& d) { d.Baud = 14400; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Baud, 9600); }},
      {"baud 115200", [](DeviceConfig& d) { d.Baud = 115200; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Baud, 115200); }},
      {"even parity two stop bits", [](DeviceConfig& d) { d.Parity = 2; d.StopBits = 2; },
       [](const DeviceConfig& d) { EXPECT_EQ(LineFormatText(d.Parity, d.StopBits), "E,8,1"); EXPECT_EQ(d.StopBits, 0); }},
      {"parity 5 two stop bits", [](DeviceConfig& d) { d.Parity = 5; d.StopBits = 2; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Parity, 0); EXPECT_EQ(d.StopBits, 2); }},
      {"ip blanks and case", [](DeviceConfig& d) { d.Ip = "  10.0.0.7\t"; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Ip, "10.0.0.7"); }},
      {"ip invalid", [](DeviceConfig& d) { d.Ip = "10.0.0"; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Ip, "192.168.1.98"); }},
      {"ip empty", [](DeviceConfig& d) { d.Ip = ""; }, [](const DeviceConfig& d) { EXPECT_EQ(d.Ip, "192.168.1.98"); }},
      {"id cleaned", [](DeviceConfig& d) { d.Id = "dev-01_\xCE\xB1"; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Id, "dev01"); }},
      {"id may become empty", [](DeviceConfig& d) { d.Id = "--"; }, [](const DeviceConfig& d) { EXPECT_EQ(d.Id, ""); }},
      {"name cleans to empty", [](DeviceConfig& d) { d.Name = "[=]"; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Name, "采集模块"); }},
      {"name cleaned", [](DeviceConfig& d) { d.Name = "  Pump[1]=A  "; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Name, "Pump1A"); }},
      {"channel name cleans to empty", [](DeviceConfig& d) { d.Channels[3].ChName = "[=]"; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Channels[3].ChName, ""); }},
      {"model, interface, enabled untouched",
       [](DeviceConfig& d) { d.Model = 99; d.Interface = 7; d.Enabled = -3; },
       [](const DeviceConfig& d) { EXPECT_EQ(d.Model, 99); EXPECT_EQ(d.Interface, 7); EXPECT_EQ(d.Enabled, -3); }},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the row label to failures raised inside the check functions.
    SCOPED_TRACE(c.what);
    DeviceConfig device;
    device.Name = "Pump";
    device.Ip = "10.0.0.1";
    c.change(device);
    NormaliseDevice(device);
    c.check(device);
    // Normalising a copy of the result must change nothing.
    DeviceConfig again = device;
    NormaliseDevice(again);
    EXPECT_EQ(again, device) << "normalising twice changes the record";
  }
}

// Only a set maximum below a set minimum is a conflict: its set flag is cleared but the value
// kept. An equal pair stays, and an unset side on either end causes no change.
TEST(NormaliseDevice, InvertedMaximumIsDroppedButKeepsItsValue) {
  DeviceConfig device;
  device.Channels[0].IMin = {true, 5.0};
  device.Channels[0].IMax = {true, 2.0};
  device.Channels[1].IMin = {true, 2.0};
  device.Channels[1].IMax = {true, 2.0};
  device.Channels[2].UMin = {true, 230.0};
  device.Channels[2].UMax = {true, 220.0};
  device.Channels[3].IMin = {false, 5.0};  // not set: no conflict
  device.Channels[3].IMax = {true, 2.0};
  device.Channels[4].UMin = {true, 1.0};
  device.Channels[4].UMax = {false, 0.5};
  NormaliseDevice(device);
  EXPECT_EQ(device.Channels[0].IMin, (AlarmLimit{true, 5.0}));
  EXPECT_EQ(device.Channels[0].IMax, (AlarmLimit{false, 2.0}));
  EXPECT_EQ(device.Channels[1].IMin, (AlarmLimit{true, 2.0}));
  EXPECT_EQ(device.Channels[1].IMax, (AlarmLimit{true, 2.0}));
  EXPECT_EQ(device.Channels[2].UMin, (AlarmLimit{true, 230.0}));
  EXPECT_EQ(device.Channels[2].UMax, (AlarmLimit{false, 220.0}));
  EXPECT_EQ(device.Channels[3].IMax, (AlarmLimit{true, 2.0}));
  EXPECT_EQ(device.Channels[4].UMax, (AlarmLimit{false, 0.5}));
}

// Model 11 with default channel names filled, one current maximum and one voltage minimum. The
// comparison cases vary this base one field at a time.
DeviceConfig BaseRecord() {
  DeviceConfig device;
  device.Id = "DEV001";
  device.Name = "Pump";
  device.Model = 11;
  device.Ip = "10.0.0.1";
  InitChannelNames(device);
  device.Channels[0].IMax = {true, 10.0};
  device.Channels[1].UMin = {true, 200.0};
  return device;
}

// Settings are compared after normalising. Blanks in Ip and characters dropped by name cleaning do
// not count. Limits compare by their two-decimal text: 10.004 prints like 10.00, while 10.01 does
// not. Unset limits ignore their value, an empty channel name equals the model default, and slots
// beyond the model's channels are ignored. Id and name differences in case do count.
TEST(SameDeviceSettings, ComparesNormalisedSettings) {
  struct Case {
    const char* what;
    void (*change)(DeviceConfig&);
    bool same;
  };
  const Case cases[] = {
      {"identical", [](DeviceConfig&) {}, true},
      {"ip case and blanks", [](DeviceConfig& d) { d.Ip = " 10.0.0.1  "; }, true},
      {"name cleaning to the same text", [](DeviceConfig& d) { d.Name = " [Pump] "; }, true},
      {"limit printing alike", [](DeviceConfig& d) { d.Channels[0].IMax.value = 10.004; }, true},
      {"not-set limits with different values", [](DeviceConfig& d) { d.Channels[0].IMin = {false, 7.0}; }, true},
      {"default name typed out", [](DeviceConfig& d) { d.Channels[2].ChName = ""; }, true},
      {"unused channel slot", [](DeviceConfig& d) { d.Channels[9].ChName = "spare"; d.Channels[9].IMax = {true, 1.0}; },
       true},
      {"out-of-range slave repaired alike", [](DeviceConfig& d) { d.Slave = 0; }, true},
      {"id case", [](DeviceConfig& d) { d.Id = "dev001"; }, false},
      {"name case", [](DeviceConfig& d) { d.Name = "pump"; }, false},
      {"enabled", [](DeviceConfig& d) { d.Enabled = 0; }, false},
      {"interval", [](DeviceConfig& d) { d.Interval = 300; }, false},
      {"ip", [](DeviceConfig& d) { d.Ip = "10.0.0.2"; }, false},
      {"tcp port", [](DeviceConfig& d) { d.TcpPort = 503; }, false},
      {"line format", [](DeviceConfig& d) { d.Parity = 2; }, false},
      {"channel name", [](DeviceConfig& d) { d.Channels[3].ChName = "进线"; }, false},
      {"limit value", [](DeviceConfig& d) { d.Channels[0].IMax.value = 10.01; }, false},
      {"limit set flag", [](DeviceConfig& d) { d.Channels[1].UMax = {true, 250.0}; }, false},
      {"limit cleared", [](DeviceConfig& d) { d.Channels[1].UMin.set = false; }, false},
      {"model", [](DeviceConfig& d) { d.Model = 12; }, false},
  };
  const DeviceConfig base = BaseRecord();
  for (const Case& c : cases) {
    DeviceConfig other = base;
    c.change(other);
    EXPECT_EQ(SameDeviceSettings(base, other), c.same) << c.what;
    // Checking both orders shows the comparison is symmetric.
    EXPECT_EQ(SameDeviceSettings(other, base), c.same) << c.what << " (swapped)";
  }
}

// Model 77 is unknown, so the first row's sixteen channels are compared and a change in slot 15
// counts.
TEST(SameDeviceSettings, UnknownModelComparesTheFirstRowsSixteenChannels) {
  DeviceConfig a;
  a.Model = 77;
  DeviceConfig b = a;
  b.Channels[15].IMax = {true, 1.0};
  EXPECT_FALSE(SameDeviceSettings(a, b));
}

// A default record that differs only in Id, for the allocation and lookup tests.
DeviceConfig WithId(const std::string& id) {
  DeviceConfig device;
  device.Id = id;
  return device;
}

// Only ids starting with upper-case 'DEV' and longer than three characters are read. Their leading
// digits give a number, or 0 when there are none. The next id is the highest plus one, padded to
// at least three digits: DEV999 gives DEV1000. A highest of 999999, or a number beyond every
// device number, leads to DEV001 or the next free id after it. 'dev001' blocks DEV001.
TEST(AllocateDeviceId, NextAfterTheHighestDevNumber) {
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "DEV001"},
      {{"DEV007", "Pump2"}, "DEV008"},
      {{"dev005"}, "DEV001"},
      {{"DEV999999"}, "DEV001"},
      {{"DEV999999", "DEV001", "DEV002"}, "DEV003"},
      {{"DEV999998"}, "DEV999999"},
      {{"DEV041"}, "DEV042"},
      {{"DEV999"}, "DEV1000"},
      {{"DEV"}, "DEV001"},          // three characters: not considered
      {{"DEVx", "DEV001"}, "DEV002"},  // no digits read as 0
      {{"DEV-5"}, "DEV001"},
      {{"DEV12abc"}, "DEV013"},
      {{"DEV0000000000000000000042"}, "DEV043"},
      {{"DEV99999999999999999999"}, "DEV001"},  // beyond every device number
      {{"DEV001", "DEV003", "DEV002"}, "DEV004"},
      {{"xDEV050"}, "DEV001"},
      {{"dev001"}, "DEV002"},  // Ids are unique ignoring case: "DEV001" would clash with "dev001"
      {{"DEV001", "dev002", "Dev003"}, "DEV004"},
  };
  for (const Case& c : cases) {
    std::vector<DeviceConfig> devices;
    std::string label;
    for (const std::string& id : c.ids) {
      devices.push_back(WithId(id));
      label += id + " ";
    }
    const std::string id = AllocateDeviceId(devices);
    EXPECT_EQ(id, c.expected) << label;
    // The result must be free both exactly and ignoring ASCII case.
    EXPECT_EQ(IndexOfDeviceId(devices, id), -1) << label;
    for (const DeviceConfig& device : devices) {
      EXPECT_FALSE(EqualsIgnoreAsciiCase(device.Id, id)) << label;
    }
  }
}

TEST(AllocateDeviceId, SkipsTakenCandidatesAndWrapsAround) {
  // The highest number is 999999, so the search starts at 1 and walks past the taken ones.
  std::vector<DeviceConfig> devices = {WithId("DEV999999")};
  // Ids DEV001 to DEV255 are all taken, so after the wrap from 999999 the first free candidate is
  // 256.
  for (int n = 1; n <= 255; ++n) {
    char id[16];
    std::snprintf(id, sizeof(id), "DEV%03d", n);
    devices.push_back(WithId(id));
  }
  EXPECT_EQ(AllocateDeviceId(devices), "DEV256");

  // The loop itself: the numbers wrap from 999999 to 1.
  std::vector<std::string> tried;
  // The predicate answers whether a candidate is taken. It says yes three times, so the fourth
  // candidate, DEV002 after the wrap, is returned.
  const std::string id = AllocateDeviceId(999998, [&tried](const std::string& candidate) {
    tried.push_back(candidate);
    return tried.size() < 4;
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"DEV999998", "DEV999999", "DEV001", "DEV002"}));
  EXPECT_EQ(id, "DEV002");
  // A start of zero or below begins at 1.
  EXPECT_EQ(AllocateDeviceId(0, [](const std::string&) { return false; }), "DEV001");
  EXPECT_EQ(AllocateDeviceId(-9, [](const std::string&) { return false; }), "DEV001");
}

// With every candidate taken, exactly 1,000,000 are tried before the fallback: 'DEV' followed by a
// decimal number of at most ten digits.
TEST(AllocateDeviceId, FallsBackToTheTickAfterAMillionCandidates) {
  long attempts = 0;
  const std::string id = AllocateDeviceId(1, [&attempts](const std::string&) {
    ++attempts;
    return true;
  });
  EXPECT_EQ(attempts, 1000000);
  ASSERT_GT(id.size(), 3u);
  EXPECT_EQ(id.substr(0, 3), "DEV");
  const std::string digits = id.substr(3);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_LE(digits.size(), 10u) << "more digits than an unsigned 32-bit tick: " << id;
}

// Lookup is exact in case and returns the first of duplicate ids; no match, an empty id or an
// empty list give -1.
TEST(IndexOfDeviceId, ExactCaseFirstMatch) {
  const std::vector<DeviceConfig> devices = {WithId("DEV001"), WithId("Pump"), WithId("DEV001")};
  EXPECT_EQ(IndexOfDeviceId(devices, "DEV001"), 0);
  EXPECT_EQ(IndexOfDeviceId(devices, "Pump"), 1);
  EXPECT_EQ(IndexOfDeviceId(devices, "pump"), -1);
  EXPECT_EQ(IndexOfDeviceId(devices, "DEV00"), -1);
  EXPECT_EQ(IndexOfDeviceId(devices, ""), -1);
  EXPECT_EQ(IndexOfDeviceId({}, "DEV001"), -1);
}

TEST(MakeDefaultDevice, TakesTheLowestPresentComPort) {
  test::TempDir dir;
  // The COM port search now looks in an empty temporary directory, where the default COM port is
  // 1.
  SetDeviceDirectory(dir.path());
  DeviceConfig none = MakeDefaultDevice();
  EXPECT_EQ(none.ComPort, 1);

  std::filesystem::create_symlink("/dev/null", dir.File("COM7"));
  // With COM7 and ttyUSB0 (COM33) present, the lowest, 7, is taken.
  std::filesystem::create_symlink("/dev/null", dir.File("ttyUSB0"));  // COM33
  const DeviceConfig device = MakeDefaultDevice();
  // Reset before any assertion, so a failure cannot leave the override in place for later tests.
  SetDeviceDirectory("");

  EXPECT_EQ(device.ComPort, 7);
  EXPECT_EQ(device.Id, "");
  EXPECT_EQ(device.Name, "采集模块");
  EXPECT_EQ(device.Ip, "192.168.1.98");
  EXPECT_EQ(device.TcpPort, 502);
  EXPECT_EQ(device.Model, 0);
  EXPECT_EQ(device.Interface, kInterfaceRs485);
  EXPECT_EQ(device.Enabled, 1);
  EXPECT_EQ(device.Slave, 1);
  EXPECT_EQ(device.Interval, 200);
  EXPECT_EQ(device.Baud, 9600);
  EXPECT_EQ(LineFormatText(device.Parity, device.StopBits), "N,8,1");
  // Model 0 names all sixteen slots with the letters A to P.
  const char* letters = "ABCDEFGHIJKLMNOP";
  for (int i = 0; i < kMaxChannels; ++i) {
    const ChannelConfig& channel = device.Channels[static_cast<std::size_t>(i)];
    EXPECT_EQ(channel.ChName, std::string("通道") + letters[i]);
    EXPECT_FALSE(channel.IMin.set || channel.IMax.set || channel.UMin.set || channel.UMax.set);
  }
  // Apart from the COM port, the two defaults must be identical.
  none.ComPort = device.ComPort;
  EXPECT_EQ(none, device);
}

}  // namespace
}  // namespace velmora
