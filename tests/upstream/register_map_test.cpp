// The served register map without sockets: units, registers, exceptions, framing, the allow list
// and the table folded from updates with the window's rules.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "config/device_section.h"
#include "config/station_settings.h"
#include "model/model_catalogue.h"
#include "platform/ipv4_text.h"
#include "upstream/allow_list.h"
#include "upstream/register_map.h"
#include "upstream/request_frame.h"
#include "model/server_units.h"
#include "upstream/station_table.h"

namespace velmora {
namespace {

// ServerUnit 0 means no fixed unit: the device answers under its 1-based place in the list.
DeviceConfig Device(const std::string& id, int serverUnit = 0, int model = 0) {
  DeviceConfig device;
  device.Id = id;
  device.Model = model;
  device.ServerUnit = serverUnit;
  return device;
}

float FloatAt(const std::uint16_t* words) {
  return std::bit_cast<float>((static_cast<std::uint32_t>(words[0]) << 16) | words[1]);
}

TEST(ServerUnits, PlaceInListUnlessFixedAndNeverShared) {
  struct Case {
    std::vector<int> fixed;  // ServerUnit of each device in list order
    std::vector<int> units;  // the units they answer under
  };
  // Traced: {0,7,0} gives B unit 7, while C keeps place 3. {0,0,1} fixes C at 1, so A, whose place
  // is 1, gets 0 and answers under no unit. {5,5,0} keeps 5 for A, B's duplicate claim gets 0, and
  // C takes place 3.
  const Case cases[] = {
      {{0, 0, 0}, {1, 2, 3}},
      {{0, 7, 0}, {1, 7, 3}},
      // A fixed unit keeps its device even where it is another device's place.
      {{0, 0, 1}, {0, 2, 1}},
      // The second claim of a fixed unit loses; the first keeps it.
      {{5, 5, 0}, {5, 0, 3}},
  };
  for (const Case& c : cases) {
    std::vector<DeviceConfig> devices;
    for (std::size_t i = 0; i < c.fixed.size(); ++i) devices.push_back(Device("D" + std::to_string(i), c.fixed[i]));
    EXPECT_EQ(AssignServerUnits(devices), c.units);
  }
  // By place alone, index 246 is unit 247, the highest place given; indexes 247 and beyond get 0.
  std::vector<DeviceConfig> many(250, Device("X"));
  const std::vector<int> units = AssignServerUnits(many);
  EXPECT_EQ(units[246], 247);
  EXPECT_EQ(units[247], 0);  // no place beyond 247

  // The second argument is the index of the device being checked, whose own place is no conflict;
  // -1 checks against every device. The result is the id of the device already answering under the
  // unit, or empty.
  const std::vector<DeviceConfig> list = {Device("A"), Device("B", 9), Device("C")};
  EXPECT_EQ(ServerUnitConflict(list, 0, 9), "B");   // fixed by another device
  EXPECT_EQ(ServerUnitConflict(list, 0, 3), "C");   // C's place
  EXPECT_EQ(ServerUnitConflict(list, 2, 3), "");    // its own place
  EXPECT_EQ(ServerUnitConflict(list, -1, 2), "");   // B's place is free: B fixed 9
  EXPECT_EQ(ServerUnitConflict(list, -1, 100), "");
}

TEST(ServerUnits, ConfigurationKeyRoundTripsAndIsWrittenOnlyWhenSet) {
  std::vector<DeviceConfig> devices = {Device("A"), Device("B", 12)};
  for (DeviceConfig& d : devices) NormaliseDevice(d);
  const std::string text = FormatConfiguration(devices);
  // find equal to rfind shows the key occurs at most once. Reading 12 back for B below shows that
  // once is B's.
  EXPECT_EQ(text.find("ServerUnit"), text.rfind("ServerUnit"));  // once: only B's
  const IniDocument document = IniDocument::Parse(text);
  DeviceConfig a;
  DeviceConfig b;
  ASSERT_TRUE(ReadDeviceSection(document, "Device1", a));
  ASSERT_TRUE(ReadDeviceSection(document, "Device2", b));
  EXPECT_EQ(a.ServerUnit, 0);
  EXPECT_EQ(b.ServerUnit, 12);
  // 300 is beyond 247, so normalising resets the unit to 0.
  DeviceConfig out = Device("Z", 300);
  NormaliseDevice(out);
  EXPECT_EQ(out.ServerUnit, 0);  // out of range: back to the place in the list
}

TEST(ModbusServerSettings, DefaultsRangesAndRoundTrip) {
  // An empty document gives the defaults. A server left at its defaults writes no [ModbusServer]
  // section at all.
  const StationSettings defaults = ReadStationSettings(IniDocument::Parse(""));
  EXPECT_FALSE(defaults.modbusServer.enabled);
  EXPECT_EQ(defaults.modbusServer.bind, "127.0.0.1");
  EXPECT_EQ(defaults.modbusServer.port, 1502);
  EXPECT_EQ(defaults.modbusServer.maxClients, 8);
  EXPECT_EQ(defaults.modbusServer.idleTimeoutS, 60);
  EXPECT_EQ(FormatConfiguration({}, defaults).find("[ModbusServer]"), std::string::npos);

  const StationSettings odd = ReadStationSettings(IniDocument::Parse(
      "[ModbusServer]\nEnabled=1\nBind=\nPort=70000\nMaxClients=0\nIdleTimeoutS=-5\nAllowFrom=10.0.0.0/8\n"));
  EXPECT_TRUE(odd.modbusServer.enabled);
  EXPECT_EQ(odd.modbusServer.bind, "127.0.0.1");
  EXPECT_EQ(odd.modbusServer.port, 65535);
  EXPECT_EQ(odd.modbusServer.maxClients, 1);
  EXPECT_EQ(odd.modbusServer.idleTimeoutS, 1);
  const StationSettings again = ReadStationSettings(IniDocument::Parse(FormatConfiguration({}, odd)));
  EXPECT_EQ(again.modbusServer, odd.modbusServer);
}

TEST(ServedRegisters, EveryRegisterOfTheMap) {
  DeviceSnapshot s;
  s.channels = 4;
  s.state = ServedState::Online;
  s.alarmCount = 2;
  s.hasReading = true;
  s.readingMs = 1'700'000'000'500;
  s.readChannels = 4;
  s.hasVoltage = true;
  s.current = {1.5f, -2.25f, 0.f, 1e6f};
  s.voltage = {220.5f, 0.f, 230.f, 1.f};
  s.alarmBits[1] = kServedCurrentHigh | kServedVoltageLow;
  std::uint16_t r[kMaxReadRegisters] = {};
  // With now 12,900 ms after the reading, the age in registers 3 and 4 is truncated to 12 seconds.
  // Registers 5 and 6 hold the reading time as whole seconds: 1,700,000,000,500 ms gives
  // 1,700,000,000.
  ASSERT_EQ(ReadServedRegisters(s, s.readingMs + 12'900, 0, 7, r), 0);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(r[2], 4);
  EXPECT_EQ((r[3] << 16) | r[4], 12);  // whole seconds of age
  EXPECT_EQ((static_cast<std::uint32_t>(r[5]) << 16) | r[6], 1'700'000'000u);
  ASSERT_EQ(ReadServedRegisters(s, 0, 100, 8, r), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(FloatAt(r + 2 * c), s.current[static_cast<std::size_t>(c)]) << c;
  // An unaligned read splits floats across the request, and each word is served as it stands.
  ASSERT_EQ(ReadServedRegisters(s, 0, 201, 2, r), 0);  // low word of channel 1 and high of channel 2
  EXPECT_EQ(r[0], std::bit_cast<std::uint32_t>(220.5f) & 0xFFFF);
  EXPECT_EQ(r[1], std::bit_cast<std::uint32_t>(0.f) >> 16);
  ASSERT_EQ(ReadServedRegisters(s, 0, 300, 4, r), 0);
  // Register 300 + c is channel c's alarm word; channel 1's two flags combine to 0x9.
  EXPECT_EQ(r[1], 0x9);

  // Without voltage, with fewer channels read than the model has, and with no reading at all.
  s.hasVoltage = false;
  s.readChannels = 3;
  ASSERT_EQ(ReadServedRegisters(s, 0, 200, 2, r), 0);
  // Without voltage, the voltage registers read as NaN.
  EXPECT_TRUE(std::isnan(FloatAt(r)));
  // Address 106 is the fourth channel's current. With only 3 channels read it is NaN, though the
  // model has 4.
  ASSERT_EQ(ReadServedRegisters(s, 0, 106, 2, r), 0);
  EXPECT_TRUE(std::isnan(FloatAt(r)));
  s.hasReading = false;
  // With no reading, both age words are 0xFFFF, the time words are 0 and the currents are NaN.
  ASSERT_EQ(ReadServedRegisters(s, 0, 3, 4, r), 0);
  EXPECT_EQ(r[0], 0xFFFF);
  EXPECT_EQ(r[1], 0xFFFF);
  EXPECT_EQ(r[2] | r[3], 0);
  ASSERT_EQ(ReadServedRegisters(s, 0, 100, 2, r), 0);
  EXPECT_TRUE(std::isnan(FloatAt(r)));
}

TEST(ServedRegisters, ExceptionsAtTheEdgesOfTheMap) {
  DeviceSnapshot s;
  s.channels = 4;
  std::uint16_t r[kMaxReadRegisters] = {};
  struct Case {
    int address;
    int count;
    int exception;
  };
  // For 4 channels the map is 0..6, 100..107, 200..207 and 300..303. A request that runs past the
  // end of a block gives 0x02. A count outside 1..125 gives 0x03 even at a valid address, as {300,
  // 0} shows.
  const Case cases[] = {
      {0, 7, 0},     {0, 8, 0x02},   {7, 1, 0x02},   {99, 1, 0x02},  {100, 8, 0},   {100, 9, 0x02},
      {107, 1, 0},   {108, 1, 0x02}, {200, 8, 0},    {208, 1, 0x02}, {300, 4, 0},   {303, 2, 0x02},
      {0, 0, 0x03},  {0, 126, 0x03}, {300, 0, 0x03}, {65535, 1, 0x02}, {150, 125, 0x02},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadServedRegisters(s, 0, c.address, c.count, r), c.exception) << c.address << "+" << c.count;
  }
  // With 16 channels the blocks widen to 100..131 for currents and 300..315 for alarm words.
  s.channels = 16;
  EXPECT_EQ(ReadServedRegisters(s, 0, 100, 32, r), 0);
  EXPECT_EQ(ReadServedRegisters(s, 0, 300, 16, r), 0);
  EXPECT_EQ(ReadServedRegisters(s, 0, 316, 1, r), 0x02);
}

// Builds a frame with transaction 0x1234. The length defaults to the PDU size plus one for the
// unit byte; passing length explicitly lets a case state a wrong one.
std::vector<unsigned char> Frame(int unit, std::vector<unsigned char> pdu, int protocol = 0, int length = -1) {
  const int n = length >= 0 ? length : static_cast<int>(pdu.size()) + 1;
  std::vector<unsigned char> f = {0x12, 0x34, static_cast<unsigned char>(protocol >> 8),
                                  static_cast<unsigned char>(protocol), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n), static_cast<unsigned char>(unit)};
  f.insert(f.end(), pdu.begin(), pdu.end());
  return f;
}

// Feeds the bytes one at a time, as the slowest client would send them.
FrameAssembler::State FeedBytewise(FrameAssembler& assembler, const std::vector<unsigned char>& bytes) {
  FrameAssembler::State state = FrameAssembler::State::NeedMore;
  for (unsigned char byte : bytes) {
    // A Wanted() of 0 means the assembler takes no more bytes. Tail() is where the next byte goes,
    // and Added(1) reports the state after it.
    if (assembler.Wanted() == 0) break;
    *assembler.Tail() = byte;
    state = assembler.Added(1);
    if (state != FrameAssembler::State::NeedMore) break;
  }
  return state;
}

TEST(RequestFrames, AssemblyAndAnswers) {
  using State = FrameAssembler::State;
  struct FrameCase {
    std::vector<unsigned char> bytes;
    State state;
  };
  // The fourth case is malformed because a length of 255 after the 6 header bytes makes 261 bytes.
  const FrameCase framing[] = {
      {Frame(1, {3, 0, 0, 0, 1}), State::Complete},
      {Frame(1, {3, 0, 0, 0, 1}, 1), State::Malformed},        // protocol id 1
      {Frame(1, {3}, 0, 1), State::Malformed},                 // no function in the length
      {Frame(1, {3, 0, 0, 0, 1}, 0, 255), State::Malformed},   // beyond 260 bytes
      {Frame(1, {3, 0, 0}), State::Complete},                  // short, but a whole frame
      {{0, 1, 0, 0, 0}, State::NeedMore},                      // a truncated header waits
  };
  for (const FrameCase& c : framing) {
    FrameAssembler assembler;
    EXPECT_EQ(FeedBytewise(assembler, c.bytes), c.state);
  }

  DeviceSnapshot device;
  device.channels = 2;
  // Only unit 4 has a device, and it has 2 channels, so its currents are 100..103.
  const SnapshotLookup lookup = [&device](int unit) { return unit == 4 ? &device : nullptr; };
  struct AnswerCase {
    std::vector<unsigned char> frame;
    int exception;
    bool close;
  };
  // 0x0A is for units with no device, including 0. Functions 6, 16, 5, 15, 22 and 23 get 0x01. For
  // function 3, a PDU too short or one byte too long, and counts of 0 or 126, get 0x03. Address
  // 104 lies past the currents and gets 0x02. Function 0x83 gets no exception but closes the
  // connection.
  const AnswerCase answers[] = {
      {Frame(4, {3, 0, 0, 0, 7}), 0, false},
      {Frame(4, {4, 0, 100, 0, 4}), 0, false},
      {Frame(5, {3, 0, 0, 0, 1}), 0x0A, false},
      {Frame(0, {3, 0, 0, 0, 1}), 0x0A, false},
      {Frame(4, {6, 0, 0, 0, 1}), 0x01, false},
      {Frame(4, {16, 0, 0, 0, 1, 2, 0, 0}), 0x01, false},
      {Frame(4, {5, 0, 0, 0xFF, 0}), 0x01, false},
      {Frame(4, {15, 0, 0, 0, 1, 1, 1}), 0x01, false},
      {Frame(4, {22, 0, 0, 0, 0, 0, 0}), 0x01, false},
      {Frame(4, {23, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0}), 0x01, false},
      {Frame(4, {3, 0, 0}), 0x03, false},
      {Frame(4, {3, 0, 0, 0, 1, 9}), 0x03, false},
      {Frame(4, {3, 0, 0, 0, 0}), 0x03, false},
      {Frame(4, {3, 0, 0, 0, 126}), 0x03, false},
      {Frame(4, {3, 0, 104, 0, 1}), 0x02, false},
      {Frame(4, {0x83, 0, 0, 0, 1}), 0, true},
  };
  for (const AnswerCase& c : answers) {
    const RequestAnswer a = AnswerRequest(c.frame.data(), c.frame.size(), lookup, 0);
    EXPECT_EQ(a.exception, c.exception) << static_cast<int>(c.frame[7]);
    EXPECT_EQ(a.close, c.close);
  }
}

TEST(AllowFrom, AddressesAndRanges) {
  AllowList list;
  std::string bad;
  // Spaces around entries are accepted, and a bare address matches only itself.
  ASSERT_TRUE(list.Parse(" 127.0.0.1 , 10.1.0.0/16,192.168.5.7/32", bad));
  struct Case {
    const char* address;
    bool allowed;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.0.0.2", false}, Case{"10.1.255.3", true},
                        Case{"10.2.0.1", false}, Case{"192.168.5.7", true}, Case{"192.168.5.8", false}}) {
    std::uint32_t address = 0;
    ASSERT_TRUE(ParseDottedIpv4(c.address, address));
    EXPECT_EQ(list.Allows(address), c.allowed) << c.address;
    // Ipv4Text turns the parsed value back into the same dotted text.
    EXPECT_EQ(Ipv4Text(address), c.address);
  }
  ASSERT_TRUE(list.Parse("", bad));
  EXPECT_TRUE(list.Allows(0x7F000002));
  for (const char* wrong : {"127.0.0.1/33", "10.0.0.0/", "host.example", "1.2.3", "10.0.0.0/8x"}) {
    EXPECT_FALSE(list.Parse(wrong, bad)) << wrong;
    // On failure, bad is set to the offending text.
    EXPECT_EQ(bad, wrong);
  }
}

// Only an Ok update carries values: 4 channels, the same current on each, and 220 V.
DeviceStatus Update(const std::string& id, UpdateStatus status, std::int64_t timeMs, double current) {
  DeviceStatus u;
  u.deviceId = id;
  u.status = status;
  u.timeMs = timeMs;
  if (status == UpdateStatus::Ok) {
    u.channelCount = 4;
    u.hasVoltage = 1;
    u.current.fill(current);
    u.voltage.fill(220.0);
  }
  return u;
}

TEST(StationTable, StatesAndAlarmsFollowTheWindowsRules) {
  const int fourWithVoltage = 11;  // QX-4CV-R1 in the catalogue
  ASSERT_EQ(FindModelById(fourWithVoltage).channels, 4);
  DeviceConfig watched = Device("A", 0, fourWithVoltage);
  // An IMax of 5 on channel 0 and a UMin of 230 on channel 2; a reading of 6 A at 220 V trips
  // both.
  watched.Channels[0].IMax = {true, 5.0};
  watched.Channels[2].UMin = {true, 230.0};
  DeviceConfig disabled = Device("B", 0, fourWithVoltage);
  disabled.Enabled = 0;
  StationTable table({watched, disabled});
  ASSERT_NE(table.ForUnit(1), nullptr);
  // Unit 3 belongs to no device.
  EXPECT_EQ(table.ForUnit(3), nullptr);
  EXPECT_EQ(table.ForUnit(1)->state, ServedState::NeverRead);
  EXPECT_EQ(table.ForUnit(2)->state, ServedState::Disabled);

  table.Apply(Update("A", UpdateStatus::Ok, 1000, 6.0));
  const DeviceSnapshot& a = *table.ForUnit(1);
  EXPECT_EQ(a.state, ServedState::Online);
  EXPECT_EQ(a.alarmBits[0], kServedCurrentHigh);
  EXPECT_EQ(a.alarmBits[2], kServedVoltageLow);
  EXPECT_EQ(a.alarmCount, 2);
  EXPECT_EQ(a.current[3], 6.0f);

  table.Apply(Update("A", UpdateStatus::Ok, 2000, 1.0));
  EXPECT_EQ(a.alarmBits[0], 0);
  // 1 A clears channel 0's high alarm, while 220 V still trips channel 2's low alarm, leaving a
  // count of 1.
  EXPECT_EQ(a.alarmCount, 1);
  // Two failed reads keep it online with its last reading; the third takes it offline and
  // clears its alarms, as the window does.
  table.Apply(Update("A", UpdateStatus::ReadFailed, 3000, 0));
  table.Apply(Update("A", UpdateStatus::ReadFailed, 4000, 0));
  EXPECT_EQ(a.state, ServedState::Online);
  // LinkUnavailable counts as the third failure just as ReadFailed would.
  table.Apply(Update("A", UpdateStatus::LinkUnavailable, 5000, 0));
  EXPECT_EQ(a.state, ServedState::Offline);
  EXPECT_EQ(a.alarmCount, 0);
  // The time and values of the last good reading are kept while offline.
  EXPECT_EQ(a.readingMs, 2000);
  EXPECT_EQ(a.current[0], 1.0f);

  table.Apply(Update("UNKNOWN", UpdateStatus::Ok, 6000, 1.0));
  // Stopping acquisition changes the enabled device, but the disabled one stays Disabled.
  table.MarkAcquisitionStopped();
  EXPECT_EQ(a.state, ServedState::AcquisitionStopped);
  EXPECT_EQ(table.ForUnit(2)->state, ServedState::Disabled);
}

TEST(RegisterMapRows, OneLinePerValueOfEveryServedDevice) {
  const std::vector<DeviceConfig> devices = {Device("A", 0, 11), Device("B", 40, 0)};
  // Each device has 5 header rows (state, alarm count, channels, age, time) plus one current, one
  // voltage and one alarm row per channel. B answers under its fixed unit 40.
  const std::vector<RegisterMapRow> rows = RegisterMapRows(devices);
  const int channelsB = FindModelById(0).channels;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(5 + 3 * 4 + 5 + 3 * channelsB));
  EXPECT_EQ(rows[0].unit, 1);
  EXPECT_EQ(rows[5].address, 100);
  EXPECT_EQ(rows[5].type, "float32");
  EXPECT_EQ(rows[5 + 3 * 4].unit, 40);
  // The last row is B's last alarm word.
  EXPECT_EQ(rows.back().address, 300 + channelsB - 1);
}

}  // namespace
}  // namespace velmora
