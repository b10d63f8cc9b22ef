// velmora-cli poll --serve as a station runs it, fed by the module simulator, read by libmodbus
// clients and raw sockets on loopback: every register of a reply equals a reading the station
// published, states, alarm bits and exceptions follow the documented map, AllowFrom refuses a
// client from another loopback address and MaxClients closes the client idle the longest. The
// map that modbus-map exports is the map the server answers.

#include <signal.h>

#include <gtest/gtest.h>
#include <modbus.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "engine_fixtures.h"
#include "loopback_client.h"
#include "support/child_process.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Shared timeout in milliseconds for every WaitUntil, Receive and ClosedByPeer here; TearDown
// passes its own 20000 to Signal.
constexpr int kWaitMs = 20000;
// Model index passed to TcpDevice for the 4-channel devices, the same model the simulator runs on
// units 1, 3 and 5.
constexpr int kFourWithVoltage = 11;  // QX-4CV-R1
constexpr int kSixteen = 0;           // QX-16C-R1

// Joins two registers high word first and reinterprets the 32 bits as a float, so {0x4118, 0x0000}
// gives 0x41180000, which is 9.5f.
float FloatAt(const std::uint16_t* words) {
  return std::bit_cast<float>((static_cast<std::uint32_t>(words[0]) << 16) | words[1]);
}

struct Client {
  // The 5 s response timeout is set whenever a context exists, but connected is true only if the
  // TCP connect also succeeded.
  explicit Client(int port) : ctx(modbus_new_tcp("127.0.0.1", port)) {
    connected = ctx != nullptr && modbus_connect(ctx) == 0;
    if (ctx != nullptr) modbus_set_response_timeout(ctx, 5, 0);
  }
  ~Client() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  // The unit is set on every call because one connection queries many units. Any short read counts
  // as failure: the vector comes back empty and error keeps errno, which holds the EMBX* code when
  // the server answered with an exception.
  std::vector<std::uint16_t> Read(int unit, int address, int count) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(count));
    modbus_set_slave(ctx, unit);
    const int rc = modbus_read_input_registers(ctx, address, count, out.data());
    error = rc == count ? 0 : errno;
    if (rc != count) out.clear();
    return out;
  }
  modbus_t* ctx;
  bool connected = false;
  int error = 0;
};

class ServeCliTest : public ::testing::Test {
 protected:
  // The simulator listens on an ephemeral port and has no unit 4. Unit 3 returns fixed values, and
  // unit 5 answers every request with exception 4.
  void SetUp() override {
    sim_ = std::make_unique<test::SimulatorProcess>(std::vector<std::string>{
        "--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1", "--unit", "2:QX-16C-R1", "--unit",
        "3:QX-4CV-R1:values=fixed,current=9.5,voltage=210", "--unit", "5:QX-4CV-R1:fault=exception:4"});
    // Index 0 selects the first listener, whose real port the devices then point at.
    const int simPort = sim_->TcpPort(0);
    std::vector<DeviceConfig> devices = {
        test::TcpDevice("DEV001", "127.0.0.1", simPort, 1, kFourWithVoltage, 100),
        test::TcpDevice("DEV002", "127.0.0.1", simPort, 2, kSixteen, 100),
        test::TcpDevice("DEV003", "127.0.0.1", simPort, 3, kFourWithVoltage, 100),
        test::TcpDevice("DEV004", "127.0.0.1", simPort, 4, kFourWithVoltage, 100),
        test::TcpDevice("DEV005", "127.0.0.1", simPort, 5, kFourWithVoltage, 100),
    };
    // Index 2 is DEV003, so these limits sit just on the far side of its fixed simulator readings
    // and both trip.
    devices[2].Channels[0].IMax = {true, 5.0};
    devices[2].Channels[1].UMin = {true, 220.0};
    devices[3].Enabled = 0;
    // DEV005 is served as unit 30 instead of its slave number 5, so unit 5 on the server is
    // refused.
    devices[4].ServerUnit = 30;
    StationSettings settings;
    port_ = test::FreeLoopbackPort();
    settings.modbusServer.enabled = true;
    settings.modbusServer.port = port_;
    settings.modbusServer.allowFrom = "127.0.0.1";
    settings.modbusServer.maxClients = 3;
    config_ = dir_.File("Velmora.ini");
    ASSERT_TRUE(SaveConfiguration(config_, devices, settings));
    // --json and --readings make station.out hold one JSON update per line, which Published
    // parses.
    station_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{VELMORA_CLI_PATH, "poll", config_, "--json", "--readings", "--serve"},
        dir_.File("station.out"), dir_.File("station.err"));
    // The message includes the chosen port, so it cannot match a line from some other listener.
    ASSERT_TRUE(WaitForText("Modbus 服务已在 127.0.0.1:" + std::to_string(port_) + " 监听"))
        << test::ReadFileBytes(dir_.File("station.err"));
  }

  void TearDown() override {
    // Runs after every test. It expects exit code 0 after SIGINT, so an unclean shutdown fails the
    // test; station_ stays null if SetUp stopped earlier.
    if (station_ != nullptr) {
      EXPECT_EQ(station_->Signal(SIGINT, 20000), 0) << test::ReadFileBytes(dir_.File("station.err"));
    }
  }

  bool WaitForText(const std::string& text) const {
    return test::WaitUntil(
        [&] { return test::ReadFileBytes(dir_.File("station.out")).find(text) != std::string::npos; }, kWaitMs, 50);
  }

  // Whether the station printed an update of the device whose channels start with these values
  // (as float32) and whose time lies in the given Unix second (any second when negative).
  bool Published(const std::string& id, const std::vector<float>& current, long long second,
                 const char* key = "current") const {
    // The whole output is reread on each call. Lines that are not JSON parse as discarded because
    // exceptions are off, and they are skipped.
    std::istringstream in(test::ReadFileBytes(dir_.File("station.out")));
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("type", "") != "update" || j.value("id", "") != id) continue;
      // Integer division drops the milliseconds, so timeMs 1700000000123 matches second
      // 1700000000.
      if (second >= 0 && j["timeMs"].get<long long>() / 1000 != second) continue;
      const auto& values = j[key];
      // Only a prefix is compared, so an empty vector matches any update of that id in the given
      // second.
      if (values.size() < current.size()) continue;
      bool same = true;
      // The published double is narrowed to float because the registers carry float32; equality is
      // then exact.
      for (std::size_t c = 0; c < current.size() && same; ++c) same = static_cast<float>(values[c].get<double>()) == current[c];
      if (same) return true;
    }
    return false;
  }

  test::TempDir dir_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<test::ChildProcess> station_;
  std::string config_;
  int port_ = 0;
};

TEST_F(ServeCliTest, EveryReplyEqualsAReadingThePollPublished) {
  Client client(port_);
  ASSERT_TRUE(client.connected);
  // No reading is checked until unit 2 reports state 1.
  ASSERT_TRUE(test::WaitUntil([&] { return client.Read(2, 0, 1) == std::vector<std::uint16_t>{1}; }, kWaitMs));
  for (int round = 0; round < 5; ++round) {
    const std::vector<std::uint16_t> head = client.Read(2, 0, 7);
    ASSERT_EQ(head.size(), 7u);
    // Register 2 holds the channel count of the 16-channel model.
    EXPECT_EQ(head[2], 16);
    const long long second = (static_cast<long long>(head[5]) << 16) | head[6];
    // Unit 30, which was never read, shows 0xFFFF 0xFFFF here, so a different value shows unit 2
    // has a reading.
    EXPECT_NE((static_cast<std::uint32_t>(head[3]) << 16) | head[4], 0xFFFFFFFFu);
    // One reply: the 16 currents of one reading, and that reading was published.
    const std::vector<std::uint16_t> words = client.Read(2, 100, 32);
    ASSERT_EQ(words.size(), 32u);
    std::vector<float> currents;
    // Currents start at address 100, two words per channel.
    for (int c = 0; c < 16; ++c) currents.push_back(FloatAt(words.data() + 2 * c));
    // WaitUntil lets an update line that is written after the reply still count.
    EXPECT_TRUE(test::WaitUntil([&] { return Published("DEV002", currents, -1); }, kWaitMs)) << currents[0];
    EXPECT_TRUE(test::WaitUntil([&] { return Published("DEV002", {}, second); }, kWaitMs)) << second;
    // Voltages start at address 200; unit 1 has four channels, so eight words.
    const std::vector<std::uint16_t> volts = client.Read(1, 200, 8);
    ASSERT_EQ(volts.size(), 8u);
    std::vector<float> voltages;
    for (int c = 0; c < 4; ++c) voltages.push_back(FloatAt(volts.data() + 2 * c));
    EXPECT_TRUE(test::WaitUntil([&] { return Published("DEV001", voltages, -1, "voltage"); }, kWaitMs));
  }
}

TEST_F(ServeCliTest, StatesAlarmBitsAndExceptions) {
  Client client(port_);
  ASSERT_TRUE(client.connected);
  // DEV003 reads 9.5 A (above its limit 5 on channel 1) and 210 V (below 220 on channel 2).
  ASSERT_TRUE(test::WaitUntil([&] { return client.Read(3, 0, 2) == std::vector<std::uint16_t>{1, 2}; }, kWaitMs));
  EXPECT_EQ(client.Read(3, 300, 4), (std::vector<std::uint16_t>{1, 8, 0, 0}));
  // The fixed simulator current comes back bit-exact.
  EXPECT_EQ(FloatAt(client.Read(3, 100, 2).data()), 9.5f);
  EXPECT_EQ(client.Read(4, 0, 3), (std::vector<std::uint16_t>{3, 0, 4}));  // disabled
  // DEV005 answers every read with an exception: offline under its fixed unit 30, never read.
  EXPECT_TRUE(test::WaitUntil([&] { return client.Read(30, 0, 1) == std::vector<std::uint16_t>{2}; }, kWaitMs));
  EXPECT_EQ(client.Read(30, 3, 2), (std::vector<std::uint16_t>{0xFFFF, 0xFFFF}));
  EXPECT_TRUE(std::isnan(FloatAt(client.Read(30, 100, 2).data())));
  struct Case {
    int unit, address, count, error;
  };
  // Unit 5, now moved to 30, and the unconfigured unit 6 both give gateway path unavailable. A
  // 4-channel unit's currents span 100 to 107, so 108 is illegal.
  for (const Case& c : {Case{5, 0, 1, EMBXGPATH}, Case{6, 0, 1, EMBXGPATH}, Case{1, 108, 1, EMBXILADD},
                        Case{2, 300, 17, EMBXILADD}, Case{1, 10, 1, EMBXILADD}}) {
    EXPECT_TRUE(client.Read(c.unit, c.address, c.count).empty()) << c.unit << " " << c.address;
    EXPECT_EQ(client.error, c.error) << c.unit << " " << c.address;
  }
  modbus_set_slave(client.ctx, 1);
  // A holding-register write is refused with illegal function.
  EXPECT_EQ(modbus_write_register(client.ctx, 0, 1), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  test::RawClient raw(port_);
  // The frame has transaction 3, unit 1, function 3, address 100 and a count of 126, one more than
  // a Modbus read may ask. The 9-byte exception reply carries code 3.
  ASSERT_TRUE(raw.Send(test::ReadFrame(3, 1, 3, 100, 126)));
  EXPECT_EQ(test::ExceptionOf(raw.Receive(9, kWaitMs), 3), 0x03);
  // A wrong protocol id closes that connection only.
  ASSERT_TRUE(raw.Send({0, 1, 0, 7, 0, 6, 1, 3, 0, 0, 0, 1}));
  EXPECT_TRUE(raw.ClosedByPeer(kWaitMs));
  // The libmodbus connection opened before is still served.
  EXPECT_EQ(client.Read(1, 0, 1).size(), 1u);
}

TEST_F(ServeCliTest, AllowFromAndMaxClients) {
  // The socket binds source address 127.0.0.2. The kernel accepts the connection, then the server
  // closes it.
  test::RawClient stranger(port_, "127.0.0.2");
  ASSERT_TRUE(stranger.connected());
  EXPECT_TRUE(stranger.ClosedByPeer(kWaitMs));
  EXPECT_TRUE(WaitForText("拒绝 Modbus 客户端 127.0.0.2"));

  test::RawClient first(port_);
  test::RawClient second(port_);
  Client reader(port_);
  // With first, second and reader connected, the limit of 3 is reached; reader's request sets it
  // apart from the silent ones.
  ASSERT_EQ(reader.Read(1, 0, 1).size(), 1u);
  test::RawClient third(port_);
  test::RawClient fourth(port_);
  // Room is made by the clients that never asked anything, the oldest first.
  EXPECT_TRUE(first.ClosedByPeer(kWaitMs));
  EXPECT_TRUE(second.ClosedByPeer(kWaitMs));
  EXPECT_EQ(reader.Read(1, 0, 1).size(), 1u) << modbus_strerror(reader.error);
  ASSERT_TRUE(fourth.Send(test::ReadFrame(9, 1, 3, 0, 3)));
  // The 15 bytes are a 7-byte header, function, byte count and 3 registers of 2 bytes each.
  EXPECT_EQ(fourth.Receive(15, kWaitMs).size(), 15u);
  EXPECT_TRUE(WaitForText("已达上限 3 个"));
}

TEST_F(ServeCliTest, TheExportedMapIsTheMapServed) {
  const std::string map = dir_.File("map.csv");
  std::string output;
  ASSERT_EQ(test::RunCommand({VELMORA_CLI_PATH, "modbus-map", config_, "-o", map}, &output), 0) << output;
  std::istringstream in(test::ReadFileBytes(map));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "unit,device_id,device_name,address,registers,type,meaning");
  Client client(port_);
  ASSERT_TRUE(client.connected);
  int rows = 0;
  std::set<int> units;
  while (std::getline(in, line)) {
    int unit = 0;
    int address = 0;
    int words = 0;
    char id[32] = {};
    // Reads unit, id, address and register count; the name column is skipped and type and meaning
    // are ignored.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%31[^,],%*[^,],%d,%d", &unit, id, &address, &words), 4) << line;
    EXPECT_EQ(client.Read(unit, address, words).size(), static_cast<std::size_t>(words)) << line;
    units.insert(unit);
    ++rows;
  }
  // The disabled DEV004 is still mapped, and DEV005 appears only under 30.
  EXPECT_EQ(units, (std::set<int>{1, 2, 3, 4, 30}));
  // Each device has 5 rows plus 3 per channel: 4×(5+12)=68 for the 4-channel devices and 5+48=53
  // for the 16-channel one, 121 in all.
  EXPECT_EQ(rows, 4 * (5 + 3 * 4) + (5 + 3 * 16));
  // Writing into a folder that does not exist must fail, and the error output must name the file.
  EXPECT_NE(test::RunCommand({VELMORA_CLI_PATH, "modbus-map", config_, "-o", dir_.File("no/such/map.csv")}, &output),
            0);
  EXPECT_NE(output.find("map.csv"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmora
