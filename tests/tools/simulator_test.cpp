// The module simulator checked by independent clients: libmodbus and mbpoll over TCP and over
// pseudo-terminals, plus raw sockets and terminals for the faults it injects.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_setting.h"
#include "model/model_catalogue.h"
#include "run_process.h"
#include "sim_settings.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "unit_values.h"

namespace velmora {
namespace {

using sim::FaultKind;
using sim::FaultSetting;
using Bytes = std::vector<std::uint8_t>;
using Registers = std::vector<std::uint16_t>;

// The register address at which every read in this file starts: ReadBlock, TcpRequest, the RTU
// frames and the mbpoll call all ask from register 8.
constexpr int kStart = 8;

// ---------------------------------------------------------------------------------------------
// Option parsing and value generation.

TEST(SimulatorOptionsTest, FaultSettingsParseAndPrintBack) {
  // Each text must parse to its setting and print back as the same text; a /N suffix sets the
  // third field, a period, as in bad-crc/3.
  const struct {
    const char* text;
    FaultSetting setting;
  } good[] = {
      {"none", {FaultKind::kNone, 0}},         {"silent", {FaultKind::kSilent, 0}},
      {"delay:250", {FaultKind::kDelay, 250}}, {"bad-crc", {FaultKind::kBadCrc, 0}},
      {"truncate", {FaultKind::kTruncate, 0}}, {"extra", {FaultKind::kExtra, 0}},
      {"wrong-slave", {FaultKind::kWrongSlave, 0}}, {"wrong-tid", {FaultKind::kWrongTid, 0}},
      {"exception:11", {FaultKind::kException, 11}}, {"close", {FaultKind::kClose, 0}},
      {"garbage", {FaultKind::kGarbage, 0}},   {"drip:5", {FaultKind::kDrip, 5}},
      {"bad-crc/3", {FaultKind::kBadCrc, 0, 3}}, {"exception:2/10000", {FaultKind::kException, 2, 10000}},
  };
  for (const auto& row : good) {
    FaultSetting setting;
    std::string error;
    ASSERT_TRUE(sim::ParseFaultSetting(row.text, setting, error)) << row.text << ": " << error;
    EXPECT_EQ(setting, row.setting) << row.text;
    EXPECT_EQ(sim::FaultSettingText(setting), row.text);
  }
  // The refused texts include arguments outside the accepted ranges (delay:-1, exception:256,
  // drip:100000, periods 1 and 10001), an argument on a kind that takes none (silent:3), and a
  // period without a kind or a value.
  for (const char* bad : {"", "loud", "delay", "delay:", "delay:-1", "delay:1x", "exception:256", "silent:3",
                          "drip:100000", "bad-crc/", "bad-crc/1", "bad-crc/x", "bad-crc/10001", "loud/3",
                          "delay/3", "/3"}) {
    // Starts from a non-default setting; only the result and the error text are checked.
    FaultSetting setting{FaultKind::kSilent, 0};
    std::string error;
    EXPECT_FALSE(sim::ParseFaultSetting(bad, setting, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(SimulatorOptionsTest, CommandLineBuildsEndpointsWithTheirUnits) {
  sim::SimSettings settings;
  std::string error;
  // Each --unit joins the endpoint named last, and --alias, --baud and --format set the pty
  // endpoint; units are given by model name, by id=, and by a lower-case name.
  ASSERT_TRUE(sim::ParseCommandLine({"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1", "--unit",
                                     "2:id=13:values=fixed,fault=delay:20", "--pty", "--alias", "/tmp/x/COM3",
                                     "--baud", "19200", "--format", "E,8,1", "--unit", "5:qx-4cv-r1:current=1.5/2"},
                                    settings, error))
      << error;
  ASSERT_EQ(settings.endpoints.size(), 2u);
  const sim::EndpointSettings& tcp = settings.endpoints[0];
  EXPECT_EQ(tcp.kind, sim::EndpointKind::kTcp);
  EXPECT_EQ(tcp.host, "127.0.0.1");
  ASSERT_EQ(tcp.units.size(), 2u);
  EXPECT_EQ(tcp.units[1].modelId, 13);
  EXPECT_EQ(tcp.units[1].values.mode, sim::ValueMode::kFixed);
  EXPECT_EQ(tcp.units[1].fault, (FaultSetting{FaultKind::kDelay, 20}));
  const sim::EndpointSettings& pty = settings.endpoints[1];
  EXPECT_EQ(pty.alias, "/tmp/x/COM3");
  EXPECT_EQ(pty.baud, 19200);
  EXPECT_EQ(pty.parity, 'E');
  ASSERT_EQ(pty.units.size(), 1u);
  // The lower-case qx-4cv-r1 resolves to model id 11, so name lookup ignores case.
  EXPECT_EQ(pty.units[0].modelId, 11);
  // current=1.5/2 splits at the slash into two values.
  EXPECT_EQ(pty.units[0].values.current, (std::vector<double>{1.5, 2.0}));
}

TEST(SimulatorOptionsTest, BadCommandLinesAreRefusedWithAReason) {
  // Each line must be refused. Among them are a unit before any endpoint, a TCP address without a
  // port or with port 70000, unknown models, unit 1 twice on one endpoint, unit numbers 0 and 248,
  // serial settings or an alias on a TCP endpoint, and an option that lacks its value or is
  // unknown.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--unit", "1:QX-16C-R1"},
      {"--tcp", "127.0.0.1"},
      {"--tcp", "127.0.0.1:70000"},
      {"--tcp", "127.0.0.1:0", "--unit", "1:QX-99"},
      {"--tcp", "127.0.0.1:0", "--unit", "1:id=16"},
      {"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1", "--unit", "1:QX-8C-R1"},
      {"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1:fault=loud"},
      {"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1:current=-1"},
      {"--tcp", "127.0.0.1:0", "--baud", "9600"},
      {"--pty", "--unit", "0:QX-16C-R1"},
      {"--pty", "--unit", "248:QX-16C-R1"},
      {"--pty", "--format", "N,7,1"},
      {"--pty", "--baud", "1234"},
      {"--tcp", "127.0.0.1:0", "--alias", "/tmp/COM1"},
      {"--tcp"},
      {"--frobnicate"},
  };
  for (const auto& args : bad) {
    sim::SimSettings settings;
    std::string error;
    EXPECT_FALSE(sim::ParseCommandLine(args, settings, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimulatorValuesTest, FixedValuesFollowEachLayout) {
  sim::UnitValues values;
  values.mode = sim::ValueMode::kFixed;
  values.current = {1.5, 2.25, 30.0};
  // Voltages are stored in tenths of a volt (220.1 V gives 2201); layout 1 takes the first four,
  // and layout 2 takes three as phase voltages and the next three as line voltages.
  values.voltage = {220.1, 221.0, 219.9, 380.5, 381.0, 379.5};
  // Layout 0: one current per channel, the last listed value repeating.
  Registers expected0(16, 3000);
  // Currents are stored in hundredths of an ampere: 1.5 A gives 150, and the repeated 30.0 A gives
  // 3000, which also fills model 11's fourth current below.
  expected0[0] = 150;
  expected0[1] = 225;
  EXPECT_EQ(sim::UnitRegisters(FindModelById(0), values, 0.0), expected0);
  // Layout 1: four currents, then four voltages.
  EXPECT_EQ(sim::UnitRegisters(FindModelById(11), values, 0.0),
            (Registers{150, 225, 3000, 3000, 2201, 2210, 2199, 3805}));
  // Layout 2: currents A-C, phase voltages A-C, line voltages AB, BC, CA.
  EXPECT_EQ(sim::UnitRegisters(FindModelById(13), values, 0.0),
            (Registers{150, 225, 3000, 2201, 2210, 2199, 3805, 3810, 3795}));
  // Without lists: i + 1 A, 220 V per phase, 380 V between phases.
  EXPECT_EQ(sim::UnitRegisters(FindModelById(13), sim::UnitValues{sim::ValueMode::kFixed, {}, {}}, 5.0),
            (Registers{100, 200, 300, 2200, 2200, 2200, 3800, 3800, 3800}));
  // A current-only model with five channels gets i + 1 A on each channel, 100 to 500 in
  // hundredths.
  EXPECT_EQ(sim::UnitRegisters(FindModelById(5), sim::UnitValues{sim::ValueMode::kFixed, {}, {}}, 5.0),
            (Registers{100, 200, 300, 400, 500}));
}

TEST(SimulatorValuesTest, MovingValuesChangeAndStayPlausible) {
  // Ramp and sine values are checked for every catalogue model over two minutes in 0.7 s steps:
  // the register block must change at least once, and every channel must stay in range.
  for (const sim::ValueMode mode : {sim::ValueMode::kRamp, sim::ValueMode::kSine}) {
    const sim::UnitValues values{mode, {}, {}};
    for (const ModelInfo& model : ModelCatalogue()) {
      const Registers first = sim::UnitRegisters(model, values, 0.0);
      ASSERT_EQ(static_cast<int>(first.size()), RegisterCount(model));
      bool changed = false;
      for (double t = 0.0; t < 120.0; t += 0.7) {
        const Registers now = sim::UnitRegisters(model, values, t);
        changed = changed || now != first;
        for (int channel = 0; channel < model.channels; ++channel) {
          const double current = sim::ChannelCurrent(model, values, channel, t);
          const double voltage = sim::ChannelVoltage(model, values, channel, t);
          EXPECT_GE(current, 0.0);
          EXPECT_LE(current, 30.0);
          // Current-only layouts report no voltage; on three-phase layouts, channels 3 and up
          // carry line voltages near 380 V and no current; all other channels sit near 220 V.
          if (model.layoutKind == kLayoutCurrentOnly) {
            EXPECT_EQ(voltage, 0.0);
          } else if (model.layoutKind == kLayoutThreePhase && channel >= 3) {
            EXPECT_EQ(current, 0.0);
            EXPECT_NEAR(voltage, 380.0, 10.0);
          } else {
            EXPECT_NEAR(voltage, 220.0, 10.0);
          }
        }
      }
      EXPECT_TRUE(changed) << model.modelName;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Independent clients.

struct ModbusDeleter {
  // Closes the connection before freeing the context; unique_ptr calls this only for a non-null
  // pointer.
  void operator()(modbus_t* context) const {
    modbus_close(context);
    modbus_free(context);
  }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusDeleter>;

// Returns null when the context cannot be made or the connection fails. The time-out is split for
// libmodbus into seconds and microseconds, so 1500 ms becomes 1 s and 500000 µs.
ModbusPtr ConnectTcp(int port, int unit, int timeoutMs = 1000) {
  ModbusPtr context(modbus_new_tcp("127.0.0.1", port));
  if (!context) {
    return nullptr;
  }
  modbus_set_slave(context.get(), unit);
  modbus_set_response_timeout(context.get(), static_cast<std::uint32_t>(timeoutMs / 1000),
                              static_cast<std::uint32_t>(timeoutMs % 1000) * 1000);
  if (modbus_connect(context.get()) != 0) {
    return nullptr;
  }
  return context;
}

ModbusPtr ConnectRtu(const std::string& path, int unit, int timeoutMs = 1000) {
  // Opens the pseudo-terminal line at 9600 baud, no parity, 8 data bits and 1 stop bit, with the
  // same time-out split as ConnectTcp.
  ModbusPtr context(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1));
  if (!context) {
    return nullptr;
  }
  modbus_set_slave(context.get(), unit);
  modbus_set_response_timeout(context.get(), static_cast<std::uint32_t>(timeoutMs / 1000),
                              static_cast<std::uint32_t>(timeoutMs % 1000) * 1000);
  if (modbus_connect(context.get()) != 0) {
    return nullptr;
  }
  return context;
}

// Reads count registers from register 8; errno is kept for failures.
int ReadBlock(modbus_t* context, int count, Registers& registers) {
  // The buffer is sized to count before the read; the return is libmodbus's count of registers
  // read, or -1.
  registers.assign(static_cast<std::size_t>(count), 0);
  return modbus_read_registers(context, kStart, count, registers.data());
}

struct ModelCase {
  const char* name;
  int count;
  const char* options;
  Registers expected;
};

// Slash-separated options fill the channels in order, and the last value repeats for the rest:
// 29.99 A fills fourteen channels as 2999, and 7 A fills two as 700.
const ModelCase kModelCases[] = {
    {"QX-16C-R1", 16, "current=0.5/1/29.99",
     {50, 100, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999, 2999}},
    {"QX-5C-R3", 5, "current=12.34/0/7", {1234, 0, 700, 700, 700}},
    {"QX-4CV-R2", 8, "current=1/2/3/4,voltage=220.5/221/219.8/230", {100, 200, 300, 400, 2205, 2210, 2198, 2300}},
    {"QX-3P-R1", 9, "current=12.34/0/0,voltage=220.5/221.0/219.8/381.0/382.2/379.9",
     {1234, 0, 0, 2205, 2210, 2198, 3810, 3822, 3799}},
};

TEST(SimulatorTcpTest, LibmodbusReadsConfiguredValuesOfSeveralModels) {
  std::vector<std::string> args{"--tcp", "127.0.0.1:0"};
  // Units are numbered from 1 in table order; the read loop below counts them the same way.
  int unit = 1;
  for (const ModelCase& row : kModelCases) {
    args.push_back("--unit");
    args.push_back(std::to_string(unit++) + ":" + row.name + ":" + row.options);
  }
  test::SimulatorProcess sim(args);
  unit = 1;
  for (const ModelCase& row : kModelCases) {
    SCOPED_TRACE(row.name);
    ModbusPtr client = ConnectTcp(sim.TcpPort(), unit++);
    ASSERT_TRUE(client);
    Registers registers;
    ASSERT_EQ(ReadBlock(client.get(), row.count, registers), row.count) << modbus_strerror(errno);
    EXPECT_EQ(registers, row.expected);
    // The block ends where the model's registers end.
    ASSERT_EQ(ReadBlock(client.get(), row.count + 1, registers), -1);
    // Asking for one register past the model's block gives the illegal-data-address exception,
    // which libmodbus reports as EMBXILADD.
    EXPECT_EQ(errno, EMBXILADD);
  }
}

TEST(SimulatorTcpTest, MovingValuesChangeBetweenReads) {
  // Unit 1 has no values option and unit 2 asks for sine; both must change.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-8C-R1", "--unit", "2:QX-8C-R1:values=sine"});
  for (int unit : {1, 2}) {
    ModbusPtr client = ConnectTcp(sim.TcpPort(), unit);
    ASSERT_TRUE(client);
    Registers first;
    ASSERT_EQ(ReadBlock(client.get(), 8, first), 8);
    Registers later = first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads every 100 ms, for up to 10 s, until the block differs from the first read.
    while (later == first && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(ReadBlock(client.get(), 8, later), 8);
    }
    EXPECT_NE(later, first) << "unit " << unit;
    for (std::uint16_t value : later) {
      // No register may exceed 3000, that is 30 A in hundredths.
      EXPECT_LE(value, 3000);
    }
  }
}

TEST(SimulatorTcpTest, SeveralUnitsBehindOnePortAndUnknownUnitsStaySilent) {
  // Two TCP endpoints on separate ports, with unit 1 on both holding different values, show that
  // units belong to their endpoint.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-5C-R1:current=1", "--unit",
                              "7:QX-5C-R1:current=7", "--tcp", "127.0.0.1:0", "--unit", "1:QX-5C-R1:current=3"});
  ASSERT_EQ(sim.endpoints().size(), 2u);
  ASSERT_NE(sim.TcpPort(0), sim.TcpPort(1));
  const struct {
    int endpoint;
    int unit;
    std::uint16_t value;
  } cases[] = {{0, 1, 100}, {0, 7, 700}, {1, 1, 300}};
  for (const auto& row : cases) {
    ModbusPtr client = ConnectTcp(sim.TcpPort(row.endpoint), row.unit);
    ASSERT_TRUE(client);
    Registers registers;
    ASSERT_EQ(ReadBlock(client.get(), 5, registers), 5);
    EXPECT_EQ(registers, Registers(5, row.value));
  }
  // Unit 2 is on no endpoint: the read gets no answer at all and times out after 300 ms instead of
  // getting an exception.
  ModbusPtr absent = ConnectTcp(sim.TcpPort(0), 2, 300);
  ASSERT_TRUE(absent);
  Registers registers;
  EXPECT_EQ(ReadBlock(absent.get(), 5, registers), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // stats takes an endpoint index and a unit; each configured unit saw exactly its one read.
  EXPECT_EQ(sim.Command("stats 0 1"), "ok requests=1");
  EXPECT_EQ(sim.Command("stats 0 7"), "ok requests=1");
  EXPECT_EQ(sim.Command("stats 1 1"), "ok requests=1");
}

TEST(SimulatorTcpTest, FaultsSwitchAtRunTime) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "3:QX-12C-E1:current=2.5"});
  ModbusPtr client = ConnectTcp(sim.TcpPort(), 3, 1000);
  ASSERT_TRUE(client);
  Registers registers;
  ASSERT_EQ(ReadBlock(client.get(), 12, registers), 12);

  ASSERT_EQ(sim.Command("fault 0 3 silent"), "ok");
  EXPECT_EQ(ReadBlock(client.get(), 12, registers), -1);
  EXPECT_EQ(errno, ETIMEDOUT);

  ASSERT_EQ(sim.Command("fault 0 3 exception:2"), "ok");
  // Drops any bytes still waiting in the client before the next request.
  modbus_flush(client.get());
  EXPECT_EQ(ReadBlock(client.get(), 12, registers), -1);
  // Exception codes 2 and 6 are reported by libmodbus as EMBXILADD and EMBXSBUSY.
  EXPECT_EQ(errno, EMBXILADD);
  ASSERT_EQ(sim.Command("fault 0 3 exception:6"), "ok");
  EXPECT_EQ(ReadBlock(client.get(), 12, registers), -1);
  EXPECT_EQ(errno, EMBXSBUSY);

  ASSERT_EQ(sim.Command("fault 0 3 none"), "ok");
  ASSERT_EQ(sim.Command("values 0 3 current=4"), "ok");
  ASSERT_EQ(ReadBlock(client.get(), 12, registers), 12);
  EXPECT_EQ(registers, Registers(12, 400));
  // Five requests reached unit 3: the first read, the silent one, the two exceptions and the last.
  // Each is counted whatever its fault.
  EXPECT_EQ(sim.Command("stats 0 3"), "ok requests=5");
}

TEST(SimulatorTcpTest, CommandErrorsAreAnsweredAndTheSimulatorGoesOn) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1"});
  // Each command is wrong in a different way: a bad fault, an endpoint 1 or unit 2 that does not
  // exist, a bad value, stats with no unit, an unknown verb, and a non-numeric endpoint.
  for (const char* command : {"fault 0 1 loud", "fault 1 1 none", "fault 0 2 none", "values 0 1 current=x",
                              "stats 0", "dance", "fault x 1 none"}) {
    const std::string answer = sim.Command(command);
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << command << " -> " << answer;
  }
  // After all of them the simulator still answers, and unit 1 has seen no request.
  EXPECT_EQ(sim.Command("stats 0 1"), "ok requests=0");
}

TEST(SimulatorTcpTest, ServesSeveralClientsAtOnce) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-8C-R2:current=1", "--unit",
                              "2:QX-8C-R2:current=2,fault=delay:3000"});
  // A slow unit holds up only its own connection: while it sits on a request for 3 s, quick reads on
  // other connections are answered within their 2 s time-out.
  std::thread slow([&] {
    // An 8 s time-out leaves room for the 3 s delay.
    ModbusPtr client = ConnectTcp(sim.TcpPort(), 2, 8000);
    ASSERT_TRUE(client);
    Registers registers;
    EXPECT_EQ(ReadBlock(client.get(), 8, registers), 8);
    EXPECT_EQ(registers, Registers(8, 200));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until unit 2's counter shows the slow request, so the quick reads below are made while
  // that request is held in its delay.
  while (sim.Command("stats 0 2") != "ok requests=1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<ModbusPtr> clients;
  for (int i = 0; i < 4; ++i) {
    // Four more connections to unit 1, each with a 2 s time-out, shorter than the slow unit's
    // delay.
    clients.push_back(ConnectTcp(sim.TcpPort(), 1, 2000));
    ASSERT_TRUE(clients.back());
  }
  for (ModbusPtr& client : clients) {
    Registers registers;
    ASSERT_EQ(ReadBlock(client.get(), 8, registers), 8) << modbus_strerror(errno);
    EXPECT_EQ(registers, Registers(8, 100));
  }
  slow.join();
}

TEST(SimulatorTcpTest, MbpollReadsTheSimulator) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "4:QX-3P-R1:current=12.34/0/0,voltage=220.5/"
                                                                "221.0/219.8/381.0/382.2/379.9"});
  // mbpoll is run as a separate program on the TCP port; its output must list registers 8 to 16
  // with the values given on the command line, in hundredths of an ampere and tenths of a volt.
  const test::ProcessResult result = test::RunProcess(
      {"mbpoll", "-m", "tcp", "-a", "4", "-r", "8", "-c", "9", "-0", "-1", "-o", "2", "-p",
       std::to_string(sim.TcpPort()), "127.0.0.1"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const char* expected[] = {"[8]: \t1234", "[9]: \t0",     "[10]: \t0",    "[11]: \t2205", "[12]: \t2210",
                            "[13]: \t2198", "[14]: \t3810", "[15]: \t3822", "[16]: \t3799"};
  for (const char* line : expected) {
    EXPECT_NE(result.out.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << result.out;
  }
}

// ---------------------------------------------------------------------------------------------
// Raw faults over TCP.

class RawTcp {
 public:
  // Opens a TCP socket to the loopback address at port; connected() reports whether connect
  // succeeded, and the descriptor is closed on destruction.
  explicit RawTcp(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawTcp() { close(fd_); }
  bool connected() const { return connected_; }

  // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; the result is true
  // only when the whole buffer goes out in one call.
  bool Send(const Bytes& bytes) { return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

  // Collects bytes until the peer closes (closed set), want bytes arrived, or quietMs pass without any.
  Bytes Receive(std::size_t want, int quietMs, bool* closed = nullptr) {
    Bytes bytes;
    if (closed != nullptr) {
      *closed = false;
    }
    while (bytes.size() < want) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, quietMs) <= 0) {
        break;
      }
      std::uint8_t chunk[512];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      // recv returns 0 when the peer has closed and less on error; both mark the stream closed,
      // while a quiet poll time-out leaves closed false.
      if (n <= 0) {
        if (closed != nullptr) {
          *closed = true;
        }
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A Modbus TCP read request of 12 bytes: a big-endian transaction id, protocol id 0, length 6, the
// unit, function 3, start address kStart, and the big-endian register count.
Bytes TcpRequest(std::uint16_t tid, std::uint8_t unit, std::uint16_t count) {
  return {static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0, 0, 0, 6, unit, 0x03, 0, kStart,
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

Bytes TcpResponse(std::uint16_t tid, std::uint8_t unit, const Registers& registers) {
  // The length field counts the unit, function and byte-count bytes plus two per register: 3 + 2 *
  // 5 = 13 for five registers, and with the six header bytes that makes 19 in all.
  const auto length = static_cast<std::uint16_t>(3 + 2 * registers.size());
  Bytes bytes{static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0, 0,
              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), unit, 0x03,
              static_cast<std::uint8_t>(2 * registers.size())};
  for (std::uint16_t value : registers) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

TEST(SimulatorTcpTest, RawFaultsShapeTheResponse) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "2:QX-5C-R2:current=1/2/3/4/5"});
  // Unit 2 holds currents of 1 to 5 A, so a normal reply carries 100 to 500.
  const Registers values{100, 200, 300, 400, 500};
  const Bytes normal = TcpResponse(0x1234, 2, values);
  ASSERT_EQ(normal.size(), 19u);

  struct Case {
    const char* fault;
    Bytes expected;
  };
  Bytes wrongTid = normal;
  // wrong-tid adds one to the low byte of the transaction id, turning 0x34 into 0x35.
  wrongTid[1] = 0x35;
  Bytes wrongUnit = normal;
  // wrong-slave sets the unit byte to 3.
  wrongUnit[6] = 3;
  // truncate drops the last 7 bytes, leaving 12 of the 19.
  Bytes truncated(normal.begin(), normal.end() - 7);
  Bytes extra = normal;
  extra.insert(extra.end(), {0x00, 0x5A, 0xA5});
  // exception:4 is answered with function 3 plus the high bit (0x83), code 4, and a length of 3.
  const Case cases[] = {
      {"none", normal},
      {"bad-crc", normal},  // Modbus TCP carries no CRC
      {"wrong-tid", wrongTid},
      {"wrong-slave", wrongUnit},
      {"truncate", truncated},
      {"extra", extra},
      {"drip:20", normal},
      {"delay:300", normal},
      {"exception:4", {0x12, 0x34, 0, 0, 0, 3, 2, 0x83, 0x04}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.fault);
    ASSERT_EQ(sim.Command(std::string("fault 0 2 ") + row.fault), "ok");
    // Each case uses a new connection after its fault is set; the reply must arrive within 1500
    // ms, and nothing may follow it within 100 ms.
    RawTcp client(sim.TcpPort());
    ASSERT_TRUE(client.connected());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(TcpRequest(0x1234, 2, 5)));
    EXPECT_EQ(client.Receive(row.expected.size(), 1500), row.expected);
    EXPECT_TRUE(client.Receive(1, 100).empty());  // and nothing after it
    // The delay is measured from just before the request was sent.
    if (std::string(row.fault) == "delay:300") {
      EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    }
  }

  // garbage: as many bytes as the reply, but not the reply.
  ASSERT_EQ(sim.Command("fault 0 2 garbage"), "ok");
  {
    RawTcp client(sim.TcpPort());
    ASSERT_TRUE(client.Send(TcpRequest(0x1234, 2, 5)));
    const Bytes garbage = client.Receive(normal.size(), 1500);
    EXPECT_EQ(garbage.size(), normal.size());
    EXPECT_TRUE(client.Receive(1, 100).empty());
    EXPECT_NE(garbage, normal);
  }
  // close: the connection ends without an answer.
  ASSERT_EQ(sim.Command("fault 0 2 close"), "ok");
  {
    RawTcp client(sim.TcpPort());
    ASSERT_TRUE(client.Send(TcpRequest(0x1234, 2, 5)));
    bool closed = false;
    EXPECT_TRUE(client.Receive(1, 5000, &closed).empty());
    EXPECT_TRUE(closed);
  }
}

TEST(SimulatorTcpTest, RequestsOtherThanReadingRegistersGetTheModuleExceptions) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1"});
  RawTcp client(sim.TcpPort());
  ASSERT_TRUE(client.connected());
  // Write single register: illegal function.
  ASSERT_TRUE(client.Send({0, 9, 0, 0, 0, 6, 1, 0x06, 0, 8, 0, 1}));
  // The exception reply echoes transaction id 9 and sets the high bit of function 6, giving 0x86.
  EXPECT_EQ(client.Receive(9, 1500), (Bytes{0, 9, 0, 0, 0, 3, 1, 0x86, 0x01}));
  // Zero registers: illegal data value.
  ASSERT_TRUE(client.Send(TcpRequest(10, 1, 0)));
  // Transaction 10 asks for zero registers and gets function 0x83 with code 3.
  EXPECT_EQ(client.Receive(9, 1500), (Bytes{0, 10, 0, 0, 0, 3, 1, 0x83, 0x03}));
  // A stream that is not Modbus TCP makes the server hang up.
  ASSERT_TRUE(client.Send({0, 11, 0, 7, 0, 6, 1, 0x03, 0, 8, 0, 1}));
  bool closed = false;
  client.Receive(1, 5000, &closed);
  EXPECT_TRUE(closed);
}

// ---------------------------------------------------------------------------------------------
// RTU over pseudo-terminals.

std::uint16_t Crc(const Bytes& bytes, std::size_t size) {
  // The Modbus RTU CRC-16 over the first size bytes: it starts at 0xFFFF, and for each bit it
  // shifts right, XOR-ing in 0xA001 whenever the bit shifted out was 1.
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Appends the CRC low byte first, as Modbus RTU sends it; a six-byte request becomes eight bytes.
Bytes WithCrc(Bytes bytes) {
  const std::uint16_t crc = Crc(bytes, bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

// Fewer than three bytes cannot hold a byte and a CRC, so they are never valid; otherwise the last
// two bytes must match the CRC of the rest.
bool CrcValid(const Bytes& bytes) {
  if (bytes.size() < 3) {
    return false;
  }
  const std::uint16_t crc = Crc(bytes, bytes.size() - 2);
  return bytes[bytes.size() - 2] == (crc & 0xFF) && bytes[bytes.size() - 1] == (crc >> 8);
}

class RawTerminal {
 public:
  // Opens without taking the line as the controlling terminal and puts it in raw mode, so line
  // discipline neither changes nor holds back any byte; ok() is false if the open failed.
  explicit RawTerminal(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios tio{};
    if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~RawTerminal() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }

  Bytes Exchange(const Bytes& request, std::size_t want, int quietMs) {
    // Drops input left over from an earlier exchange, so it is not counted as part of this reply.
    tcflush(fd_, TCIFLUSH);
    if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      return {};
    }
    Bytes bytes;
    // Reads until want bytes have come or quietMs pass with none; a short write returns an empty
    // result instead.
    while (bytes.size() < want) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, quietMs) <= 0) {
        break;
      }
      std::uint8_t chunk[256];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

 private:
  int fd_;
};

TEST(SimulatorRtuTest, LibmodbusReadsThroughThePtyAlias) {
  test::TempDir dir;
  // The simulator is given an alias path inside a temporary folder; the test then checks that it
  // is a symbolic link to the endpoint's pty path.
  std::vector<std::string> args{"--pty", "--alias", dir.File("COM3")};
  int unit = 1;
  for (const ModelCase& row : kModelCases) {
    args.push_back("--unit");
    args.push_back(std::to_string(unit++) + ":" + row.name + ":" + row.options);
  }
  test::SimulatorProcess sim(args);
  ASSERT_EQ(sim.endpoints().size(), 1u);
  const test::SimEndpoint& endpoint = sim.endpoints()[0];
  EXPECT_EQ(endpoint.kind, "pty");
  EXPECT_EQ(endpoint.alias, dir.File("COM3"));
  // readlink writes no terminator; the zeroed buffer and the size minus one keep the result a
  // proper string.
  char target[256] = {};
  ASSERT_GT(readlink(dir.File("COM3").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), endpoint.path);

  // Several masters one after another on the same line, as the acquisition and the editor do.
  for (int pass = 0; pass < 2; ++pass) {
    unit = 1;
    for (const ModelCase& row : kModelCases) {
      SCOPED_TRACE(row.name);
      // Each client opens and closes the line, so the simulator must keep serving after a master
      // goes away.
      ModbusPtr client = ConnectRtu(dir.File("COM3"), unit++);
      ASSERT_TRUE(client) << modbus_strerror(errno);
      Registers registers;
      ASSERT_EQ(ReadBlock(client.get(), row.count, registers), row.count) << modbus_strerror(errno);
      EXPECT_EQ(registers, row.expected);
    }
  }
  // Unit 9 is not configured: there is no reply, and the read times out after 300 ms.
  ModbusPtr absent = ConnectRtu(dir.File("COM3"), 9, 300);
  ASSERT_TRUE(absent);
  Registers registers;
  EXPECT_EQ(ReadBlock(absent.get(), 16, registers), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(SimulatorRtuTest, RawFaultsShapeTheResponse) {
  test::TempDir dir;
  test::SimulatorProcess sim({"--pty", "--alias", dir.File("COM5"), "--unit", "1:QX-16C-R1:current=2"});
  RawTerminal line(dir.File("COM5"));
  ASSERT_TRUE(line.ok());
  // The request built by WithCrc must equal this fixed eight-byte frame, which also checks Crc
  // itself.
  const Bytes request = WithCrc({1, 0x03, 0, kStart, 0, 16});
  ASSERT_EQ(request, (Bytes{0x01, 0x03, 0x00, 0x08, 0x00, 0x10, 0xC5, 0xC4}));
  // A normal reply: address, function, byte count 32, then sixteen registers of 200 (2 A), then
  // the CRC, 37 bytes in all.
  Bytes normalBody{1, 0x03, 32};
  for (int i = 0; i < 16; ++i) {
    normalBody.push_back(0x00);
    normalBody.push_back(200);
  }
  const Bytes normal = WithCrc(normalBody);
  ASSERT_EQ(normal.size(), 37u);

  EXPECT_EQ(line.Exchange(request, 37, 1000), normal);

  ASSERT_EQ(sim.Command("fault 0 1 bad-crc"), "ok");
  Bytes got = line.Exchange(request, 37, 1000);
  ASSERT_EQ(got.size(), 37u);
  // bad-crc keeps the body and spoils only the last two bytes.
  EXPECT_TRUE(std::equal(got.begin(), got.end() - 2, normal.begin()));
  EXPECT_FALSE(CrcValid(got));

  ASSERT_EQ(sim.Command("fault 0 1 wrong-slave"), "ok");
  got = line.Exchange(request, 37, 1000);
  ASSERT_EQ(got.size(), 37u);
  // wrong-slave answers as unit 2, with a CRC that is valid for that address.
  EXPECT_EQ(got[0], 2);
  EXPECT_TRUE(CrcValid(got));

  ASSERT_EQ(sim.Command("fault 0 1 truncate"), "ok");
  // truncate drops 7 bytes, as over TCP, leaving 30.
  EXPECT_EQ(line.Exchange(request, 37, 1000), Bytes(normal.begin(), normal.begin() + 30));

  ASSERT_EQ(sim.Command("fault 0 1 exception:2"), "ok");
  // An exception reply of 5 bytes: the address, 0x83, code 2 and the CRC.
  EXPECT_EQ(line.Exchange(request, 5, 1000), (Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}));

  ASSERT_EQ(sim.Command("fault 0 1 drip:10"), "ok");
  // drip still delivers the whole reply within the 1 s quiet time.
  EXPECT_EQ(line.Exchange(request, 37, 1000), normal);

  ASSERT_EQ(sim.Command("fault 0 1 silent"), "ok");
  EXPECT_TRUE(line.Exchange(request, 64, 500).empty());

  // A request with a broken CRC is not a request; a broadcast is never answered.
  ASSERT_EQ(sim.Command("fault 0 1 none"), "ok");
  Bytes broken = request;
  // Flips one bit of the CRC's high byte, so the frame fails its check and gets no reply.
  broken[7] ^= 0x01;
  EXPECT_TRUE(line.Exchange(broken, 64, 500).empty());
  // Address 0 is a broadcast and gets no reply, even with a valid CRC.
  EXPECT_TRUE(line.Exchange(WithCrc({0, 0x03, 0, kStart, 0, 16}), 64, 500).empty());
  // Bytes of noise before a request do not hide it.
  Bytes noisy{0x55, 0xAA, 0x01};
  // Three noise bytes ahead of the request must not stop the simulator from finding it.
  noisy.insert(noisy.end(), request.begin(), request.end());
  EXPECT_EQ(line.Exchange(noisy, 37, 1000), normal);

  // A periodic fault hits every third request of the unit, counted since the simulator started.
  ASSERT_EQ(sim.Command("fault 0 1 bad-crc/3"), "ok");
  const std::string stats = sim.Command("stats 0 1");
  ASSERT_EQ(stats.rfind("ok requests=", 0), 0u) << stats;
  // stats gives the unit's request count so far; the i-th request after it is number before + i,
  // and those whose number divides by 3 get the bad CRC. With before = 20, requests 21 and 22 are
  // good and 23 is spoiled.
  const long before = std::stol(stats.substr(stats.find('=') + 1));
  for (long i = 1; i <= 6; ++i) {
    got = line.Exchange(request, 37, 1000);
    ASSERT_EQ(got.size(), 37u) << i;
    EXPECT_EQ(CrcValid(got), (before + i) % 3 != 0) << "request " << before + i;
  }
}

TEST(SimulatorRtuTest, ServesAnExistingSerialDevice) {
  // The test holds the master side of a pseudo-terminal; the simulator takes the slave side as its
  // serial device, as it would take a USB adapter.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  // The pseudo-terminal is unlocked, and its slave name is read with ptsname_r, before the
  // simulator opens it.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  char name[128] = {};
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  {
    // The simulator runs inside an inner scope, so it ends before the master side is closed.
    test::SimulatorProcess sim({"--serial", name, "--baud", "38400", "--format", "N,8,2", "--unit",
                                "17:QX-4CV-R2:current=1/2/3/4,voltage=220"});
    ASSERT_EQ(sim.endpoints().size(), 1u);
    EXPECT_EQ(sim.endpoints()[0].kind, "serial");
    EXPECT_EQ(sim.endpoints()[0].path, name);
    const Bytes request = WithCrc({17, 0x03, 0, kStart, 0, 8});
    // Unit 17 is asked for 8 registers: the reply is 3 header bytes, 16 data bytes and 2 CRC
    // bytes, the 21 awaited below.
    ASSERT_EQ(write(master, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Bytes got;
    while (got.size() < 21) {
      pollfd entry{master, POLLIN, 0};
      if (poll(&entry, 1, 2000) <= 0) {
        break;
      }
      std::uint8_t chunk[64];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) {
        break;
      }
      got.insert(got.end(), chunk, chunk + n);
    }
    // Currents of 1 to 4 A give 100, 200, 300 (0x012C) and 400 (0x0190); the single voltage of 220
    // V repeats over four registers as 2200 (0x0898).
    EXPECT_EQ(got, WithCrc({17, 0x03, 16, 0, 100, 0, 200, 0x01, 0x2C, 0x01, 0x90, 0x08, 0x98, 0x08, 0x98, 0x08,
                            0x98, 0x08, 0x98}));
    EXPECT_EQ(sim.Command("stats 0 17"), "ok requests=1");
  }
  close(master);
}

// ---------------------------------------------------------------------------------------------
// Life cycle.

TEST(SimulatorLifeTest, SigtermEndsCleanlyAndRemovesTheAlias) {
  test::TempDir dir;
  const std::string alias = dir.File("COM7");
  // The pty endpoint is index 0 and the TCP endpoint index 1, which is why TcpPort(1) is used
  // below.
  test::SimulatorProcess sim({"--pty", "--alias", alias, "--unit", "1:QX-8C-R3", "--tcp", "127.0.0.1:0",
                              "--unit", "1:QX-8C-R3"});
  struct stat info {};
  ASSERT_EQ(lstat(alias.c_str(), &info), 0);
  // Keep a connection open so that stopping must also end a serving thread.
  RawTcp client(sim.TcpPort(1));
  ASSERT_TRUE(client.connected());
  // SIGTERM must end the process with status 0 and remove the alias link.
  ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(sim.pid(), &status, 0), sim.pid());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(lstat(alias.c_str(), &info), 0);
}

TEST(SimulatorLifeTest, QuitAndEndOfInputExitZero) {
  // RunProcess gives the child /dev/null as input, so the simulator meets end of input at once and
  // must exit 0 after printing its ready line.
  const test::ProcessResult ended = test::RunProcess({VELMORA_SIM_PATH, "--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1"});
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  EXPECT_NE(ended.out.find("\nready\n"), std::string::npos) << ended.out;

  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1"});
  // quit is answered with ok, and the process then exits with status 0.
  EXPECT_EQ(sim.Command("quit"), "ok");
  int status = 0;
  ASSERT_EQ(waitpid(sim.pid(), &status, 0), sim.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SimulatorLifeTest, HelpAndBadArgumentsFollowUnixHabits) {
  // --help goes to standard output with status 0; an unknown model gives status 2, with the reason
  // only on standard error.
  const test::ProcessResult help = test::RunProcess({VELMORA_SIM_PATH, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: velmora-sim", 0), 0u);
  EXPECT_NE(help.out.find("exception:K"), std::string::npos);

  const test::ProcessResult bad = test::RunProcess({VELMORA_SIM_PATH, "--tcp", "127.0.0.1:0", "--unit", "1:QX-77"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("unknown model 'QX-77'"), std::string::npos) << bad.err;
  EXPECT_TRUE(bad.out.empty());

  test::TempDir dir;
  // A regular file already at the alias path makes the simulator exit with status 1 and leaves the
  // file's content untouched.
  const std::string occupied = dir.WriteFile("COM2", "not a link");
  const test::ProcessResult refused = test::RunProcess({VELMORA_SIM_PATH, "--pty", "--alias", occupied, "--unit",
                                                        "1:QX-16C-R1"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("a file of that name exists"), std::string::npos) << refused.err;
  EXPECT_EQ(test::ReadFileBytes(occupied), "not a link");
}

}  // namespace
}  // namespace velmora
