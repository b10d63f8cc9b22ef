// The Modbus server in this process on a loopback port, fed with updates as the workers post
// them, read by libmodbus clients and by raw sockets that send what no library would.

#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "support/child_process.h"
#include "upstream/modbus_server.h"
#include "upstream/register_map.h"

namespace velmora {
namespace {

// An upper bound only: each wait returns as soon as its condition holds.
constexpr int kWaitMs = 10000;
constexpr int kSixteenChannels = 0;   // QX-16C-R1
constexpr int kFourWithVoltage = 11;  // QX-4CV-R1

// Enabled defaults to 1; passing 0 gives a device the server reports as disabled, with state 3 in
// register 0.
DeviceConfig Device(const std::string& id, int model, int enabled = 1) {
  DeviceConfig device;
  device.Id = id;
  device.Model = model;
  device.Enabled = enabled;
  return device;
}

std::unique_ptr<DeviceStatus> Reading(const std::string& id, int channels, double current, double voltage) {
  auto u = std::make_unique<DeviceStatus>();
  u->deviceId = id;
  u->timeMs = UtcNowMs();
  u->channelCount = channels;
  u->hasVoltage = voltage != 0.0 ? 1 : 0;
  for (int c = 0; c < channels; ++c) {
    u->current[static_cast<std::size_t>(c)] = current + c;
    u->voltage[static_cast<std::size_t>(c)] = voltage;
  }
  return u;
}

// The server sends a float as two registers, high word first. words[0] therefore goes into the
// upper 16 bits before the bits are reinterpreted.
float FloatAt(const std::uint16_t* words) {
  return std::bit_cast<float>((static_cast<std::uint32_t>(words[0]) << 16) | words[1]);
}

// A libmodbus client of the server, closed and freed at the end.
struct Client {
  // The 5-second response timeout is shorter than kWaitMs, so a reply that never comes fails one
  // Read instead of stalling a whole WaitUntil.
  explicit Client(int port) : ctx(modbus_new_tcp("127.0.0.1", port)) {
    connected = ctx != nullptr && modbus_connect(ctx) == 0;
    if (ctx != nullptr) modbus_set_response_timeout(ctx, 5, 0);
  }
  ~Client() {
    if (ctx == nullptr) return;
    modbus_close(ctx);
    modbus_free(ctx);
  }
  // The registers, or an empty list with the errno of the failure in error.
  std::vector<std::uint16_t> Read(int unit, int address, int count, bool input = false) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(count));
    modbus_set_slave(ctx, unit);
    const int rc = input ? modbus_read_input_registers(ctx, address, count, out.data())
                         : modbus_read_registers(ctx, address, count, out.data());
    // On failure errno holds the libmodbus code, an EMBX* value for exception replies, which the
    // tests compare through error.
    error = rc == count ? 0 : errno;
    if (rc != count) out.clear();
    return out;
  }
  modbus_t* ctx;
  bool connected = false;
  int error = 0;
};

class ModbusServerTest : public ::testing::Test {
 protected:
  // The port is always replaced by a free loopback port, and the port actually bound is read back
  // afterwards. The log hook runs on the server's threads, hence logLock_.
  void StartServer(const std::vector<DeviceConfig>& devices, ModbusServerSettings settings = {}) {
    settings.enabled = true;
    settings.port = test::FreeLoopbackPort();
    ModbusServerHooks hooks;
    hooks.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logLock_);
      log_.push_back(line);
    };
    server_ = std::make_shared<ModbusServer>(settings, devices, hooks);
    std::string message;
    ASSERT_TRUE(server_->Start(message)) << message;
    port_ = server_->Port();
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logLock_);
    return log_;
  }

  std::shared_ptr<ModbusServer> server_;
  int port_ = 0;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(ModbusServerTest, ServesTheLatestReadingAndTheDocumentedExceptions) {
  StartServer({Device("A", kFourWithVoltage), Device("B", kSixteenChannels, 0)});
  Client client(port_);
  ASSERT_TRUE(client.connected);
  // Units 1 and 2 are the devices' places in the list. Register 0 is the state: 0 for never read,
  // 3 for disabled. Unit 2 also shows 0 alarms and its model's 16 channels.
  EXPECT_EQ(client.Read(1, 0, 1), std::vector<std::uint16_t>{0});  // never read
  EXPECT_EQ(client.Read(2, 0, 3), (std::vector<std::uint16_t>{3, 0, 16}));  // disabled

  ASSERT_TRUE(server_->PostDeviceUpdate(Reading("A", 4, 1.25, 230.5)));
  // The server applies posted updates on its own thread, so the test polls until state 1 (online)
  // appears.
  ASSERT_TRUE(test::WaitUntil([&] { return client.Read(1, 0, 1) == std::vector<std::uint16_t>{1}; }, kWaitMs));
  // Holding registers (function 3) and input registers (function 4) serve the same map.
  for (const bool input : {false, true}) {
    const std::vector<std::uint16_t> values = client.Read(1, 100, 8, input);
    ASSERT_EQ(values.size(), 8u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(FloatAt(values.data() + 2 * c), 1.25f + c);
    const std::vector<std::uint16_t> volts = client.Read(1, 200, 8, input);
    ASSERT_EQ(volts.size(), 8u);
    // Words 6 and 7 are the fourth channel's voltage; every channel carries the same 230.5.
    EXPECT_EQ(FloatAt(volts.data() + 6), 230.5f);
  }
  struct Case {
    int unit, address, count, error;
  };
  // Units 9 and 0 have no device. The four address cases, read against four channels, fall past
  // 100..107 (currents), past 0..6 (header), past 300..303 (alarm words), and in the gap between
  // currents and voltages.
  for (const Case& c : {Case{9, 0, 1, EMBXGPATH}, Case{0, 0, 1, EMBXGPATH}, Case{1, 108, 1, EMBXILADD},
                        Case{1, 7, 1, EMBXILADD}, Case{1, 304, 1, EMBXILADD}, Case{1, 150, 2, EMBXILADD}}) {
    EXPECT_TRUE(client.Read(c.unit, c.address, c.count).empty());
    EXPECT_EQ(client.error, c.error) << c.unit << " " << c.address;
  }
  modbus_set_slave(client.ctx, 1);
  // Every write function is refused with illegal function, even at addresses that can be read.
  EXPECT_EQ(modbus_write_register(client.ctx, 0, 5), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  const std::uint16_t words[2] = {1, 2};
  EXPECT_EQ(modbus_write_registers(client.ctx, 100, 2, words), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  EXPECT_EQ(modbus_write_bit(client.ctx, 0, 1), -1);
  EXPECT_EQ(errno, EMBXILFUN);

  // Counts the library would refuse to send.
  test::RawClient raw(port_);
  // Counts of 0 and 126 lie outside 1..125, so libmodbus will not send them. The server answers
  // 0x03, and Receive(9) takes exactly one exception reply.
  ASSERT_TRUE(raw.Send(test::ReadFrame(7, 1, 3, 0, 0)));
  EXPECT_EQ(test::ExceptionOf(raw.Receive(9, kWaitMs), 3), 0x03);
  ASSERT_TRUE(raw.Send(test::ReadFrame(8, 1, 4, 0, 126)));
  EXPECT_EQ(test::ExceptionOf(raw.Receive(9, kWaitMs), 4), 0x03);
  // The values stay after the device goes offline; the state says so.
  for (int i = 0; i < 3; ++i) {
    auto failed = std::make_unique<DeviceStatus>();
    failed->deviceId = "A";
    failed->status = UpdateStatus::ReadFailed;
    failed->timeMs = UtcNowMs();
    ASSERT_TRUE(server_->PostDeviceUpdate(std::move(failed)));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return client.Read(1, 0, 1) == std::vector<std::uint16_t>{2}; }, kWaitMs));
  // The current from the last good reading is still served while offline.
  EXPECT_EQ(FloatAt(client.Read(1, 100, 2).data()), 1.25f);
  server_->MarkAcquisitionStopped();
  // Stopping acquisition turns the enabled device to state 4, while the disabled device stays at
  // 3.
  EXPECT_TRUE(test::WaitUntil([&] { return client.Read(1, 0, 1) == std::vector<std::uint16_t>{4}; }, kWaitMs));
  EXPECT_EQ(client.Read(2, 0, 1), std::vector<std::uint16_t>{3});
}

TEST_F(ModbusServerTest, EveryReplyComesFromOneReading) {
  StartServer({Device("A", kSixteenChannels)});
  // The first reading is posted before the client connects, so every read finds all 16 channels
  // filled.
  ASSERT_TRUE(server_->PostDeviceUpdate(Reading("A", 16, 0, 0)));
  std::atomic<bool> done{false};
  // Every reading holds one value k on all channels (channel c: k + c); a reply that mixed two
  // readings would show two values of k.
  std::thread poster([&] {
    // Each reading raises the base by 100. The thread yields every 64 posts so the server and
    // client threads get to run.
    for (int k = 1; !done.load(); ++k) {
      server_->PostDeviceUpdate(Reading("A", 16, k * 100.0, 0));
      if (k % 64 == 0) std::this_thread::yield();
    }
  });
  Client client(port_);
  ASSERT_TRUE(client.connected);
  std::set<float> bases;
  for (int i = 0; i < 300; ++i) {
    const std::vector<std::uint16_t> values = client.Read(1, 100, 32);
    ASSERT_EQ(values.size(), 32u) << modbus_strerror(client.error);
    const float base = FloatAt(values.data());
    // Each channel must equal the first channel's value plus c. Words drawn from two readings
    // would differ by multiples of 100 and fail here.
    for (int c = 1; c < 16; ++c) ASSERT_EQ(FloatAt(values.data() + 2 * c), base + c) << "reply " << i;
    bases.insert(base);
  }
  done.store(true);
  poster.join();
  // Guards against a pass where the poster never overlapped the reads.
  EXPECT_GT(bases.size(), 1u) << "the readings did not change while the client read";
}

TEST_F(ModbusServerTest, HostileFramesCloseOnlyTheirOwnConnection) {
  ModbusServerSettings settings;
  // A 1-second idle timeout lets the stalled raw clients below be closed quickly.
  settings.idleTimeoutS = 1;
  StartServer({Device("A", kSixteenChannels)}, settings);
  Client good(port_);
  ASSERT_TRUE(good.connected);
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // The cases are a non-zero protocol id, a length 0xFFFF that no frame can reach, a length of 1
  // that covers only the unit, and 0x83, which is a reply code rather than a request.
  const Case cases[] = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
      {"length beyond a frame", {0, 1, 0, 0, 0xFF, 0xFF, 1, 3, 0, 0, 0, 1}},
      {"length without a function", {0, 1, 0, 0, 0, 1, 1}},
      {"function code with the exception bit", {0, 1, 0, 0, 0, 6, 1, 0x83, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    test::RawClient hostile(port_);
    ASSERT_TRUE(hostile.Send(c.bytes));
    EXPECT_TRUE(hostile.ClosedByPeer(kWaitMs)) << c.what;
    // After each hostile connection is dropped, the good client must still get its three header
    // words.
    EXPECT_EQ(good.Read(1, 0, 3).size(), 3u) << c.what;
  }
  // A truncated header and a client that drips a request a byte at a time are closed once they
  // have asked nothing whole for the idle time; the good client is served meanwhile.
  test::RawClient truncated(port_);
  ASSERT_TRUE(truncated.Send({0, 1, 0}));
  test::RawClient dripping(port_);
  const std::vector<unsigned char> request = test::ReadFrame(1, 1, 3, 0, 1);
  bool dripClosed = false;
  // Every byte except the last is sent, so the request never completes. Between bytes the good
  // client must be served, and each 150 ms check ends the loop early once the server has dropped
  // the connection.
  for (std::size_t i = 0; i < request.size() - 1 && !dripClosed; ++i) {
    ASSERT_TRUE(dripping.Send({request[i]}));
    EXPECT_EQ(good.Read(1, 100, 32).size(), 32u);
    dripClosed = dripping.ClosedByPeer(150);
  }
  // If the loop ended without seeing the close, the test waits up to kWaitMs for the idle timeout
  // to act.
  EXPECT_TRUE(dripClosed || dripping.ClosedByPeer(kWaitMs));
  EXPECT_TRUE(truncated.ClosedByPeer(kWaitMs));
  // The server still accepts and serves a fresh connection after all the closings.
  Client again(port_);
  EXPECT_EQ(again.Read(1, 0, 1).size(), 1u);
}

TEST_F(ModbusServerTest, AFloodOfConnectionsKeepsAtMostMaxClients) {
  ModbusServerSettings settings;
  settings.maxClients = 3;
  StartServer({Device("A", kSixteenChannels)}, settings);
  std::vector<std::unique_ptr<test::RawClient>> flood;
  for (int i = 0; i < 40; ++i) {
    flood.push_back(std::make_unique<test::RawClient>(port_));
    ASSERT_TRUE(flood.back()->connected());
    // The count never passes 3 while all 40 connections go through, so room is made by closing
    // existing connections.
    ASSERT_LE(server_->ClientCount(), 3);
  }
  // Retried until the newest connection accepts a whole request.
  ASSERT_TRUE(test::WaitUntil([&] { return flood.back()->Send(test::ReadFrame(1, 1, 3, 0, 1)); }, kWaitMs));
  // A normal reply to a one-register read is 11 bytes: 7-byte header, function, byte count and 2
  // data bytes.
  EXPECT_EQ(flood.back()->Receive(11, kWaitMs).size(), 11u);
  // The oldest connection never asked anything, so it is one of those closed to make room.
  EXPECT_TRUE(flood.front()->ClosedByPeer(kWaitMs));
  EXPECT_LE(server_->ClientCount(), 3);
  // The newest client makes room by closing the one idle the longest, never one just served.
  Client reader(port_);
  ASSERT_EQ(reader.Read(1, 0, 1).size(), 1u);
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  // The first log line reports the limit of 3; the test matches that text as the server writes it.
  EXPECT_NE(log.front().find("已达上限 3 个"), std::string::npos) << log.front();
  // More than 37 connections were turned away, yet only one line is logged.
  EXPECT_EQ(log.size(), 1u) << "logged once a minute";
}

TEST_F(ModbusServerTest, StartRefusesSettingsItCannotUse) {
  struct Case {
    std::string bind;
    std::string allowFrom;
    const char* text;
  };
  // "localhost" is not a dotted address, and a prefix of /40 exceeds 32; each message must name
  // the setting at fault.
  for (const Case& c : {Case{"localhost", "", "Bind"}, Case{"127.0.0.1", "10.0.0.0/40", "AllowFrom"}}) {
    ModbusServerSettings settings;
    settings.bind = c.bind;
    settings.allowFrom = c.allowFrom;
    settings.port = test::FreeLoopbackPort();
    ModbusServer server(settings, {Device("A", 0)});
    std::string message;
    EXPECT_FALSE(server.Start(message));
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    // A refused Start leaves no server running.
    EXPECT_FALSE(server.IsAlive());
  }
  StartServer({Device("A", 0)});
  ModbusServerSettings taken;
  taken.port = port_;
  // A second server on a port already bound must fail with a message naming that port.
  ModbusServer second(taken, {Device("A", 0)});
  std::string message;
  EXPECT_FALSE(second.Start(message));
  EXPECT_NE(message.find(std::to_string(port_)), std::string::npos) << message;
}

}  // namespace
}  // namespace velmora
