// The Win32 platform layer against the Linux simulator: RTU through Wine COM ports mapped to
// the simulator's pseudo-terminals (N,8,1 and E,8,1), Modbus TCP on loopback, link loss and
// reconnect, and the stop path waking blocked calls. scripts/wine-tests.sh starts the simulator
// with fixed values (channel i carries i + 1 A and 220.0 V) and sets:
//   VELMORA_WINE_COM_N81, VELMORA_WINE_COM_E81  COM numbers of units 1 (QX-4CV-R1) at 9600 baud
//   VELMORA_WINE_TCP_PORT                       Modbus TCP: unit 1 answers, unit 2 closes the link
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "modbus/device_read.h"
#include "model/device_config.h"
#include "platform/cancel_event.h"
#include "platform/com_ports.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"
#include "win_test_support.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using wintest::EnvironmentNumber;

constexpr int kModelQx4cvR1 = 11;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

DeviceConfig RtuDevice(int com, int parity) {
  DeviceConfig device;
  device.Id = "D1";
  device.Name = "RTU";
  device.Model = kModelQx4cvR1;
  device.Interface = kInterfaceRs485;
  device.Slave = 1;
  device.ComPort = com;
  device.Baud = 9600;
  device.Parity = parity;
  device.StopBits = 0;
  return device;
}

DeviceConfig TcpDevice(int port, int slave) {
  DeviceConfig device;
  device.Id = "T1";
  device.Name = "TCP";
  device.Model = kModelQx4cvR1;
  device.Interface = kInterfaceEthernet;
  device.Slave = slave;
  device.Ip = "127.0.0.1";
  device.TcpPort = port;
  return device;
}

void ExpectFixedValues(const DeviceReading& reading) {
  ASSERT_EQ(reading.channelCount, 4);
  EXPECT_TRUE(reading.hasVoltage);
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(reading.current[static_cast<std::size_t>(i)], i + 1.0) << "channel " << i;
    EXPECT_DOUBLE_EQ(reading.voltage[static_cast<std::size_t>(i)], 220.0) << "channel " << i;
  }
}

// Both line formats read the simulator's values through \\.\COMn, twice each, so a port that was
// closed opens again with the same settings.
TEST(WindowsSerialTest, ReadsTheSimulatorThroughComPortsWithBothParities) {
  struct Case {
    const char* variable;
    int parity;
  };
  for (const Case& c : {Case{"VELMORA_WINE_COM_N81", 0}, Case{"VELMORA_WINE_COM_E81", 2}}) {
    const int com = EnvironmentNumber(c.variable);
    ASSERT_GT(com, 0) << c.variable << " is not set (run through scripts/wine-tests.sh)";
    for (int round = 0; round < 2; ++round) {
      DeviceReading reading;
      std::string message;
      ASSERT_TRUE(TestReadDevice(RtuDevice(com, c.parity), reading, message))
          << c.variable << ": " << message;
      ExpectFixedValues(reading);
    }
  }
}

TEST(WindowsSerialTest, PortsAreListedAndHeldExclusively) {
  const int com = EnvironmentNumber("VELMORA_WINE_COM_N81");
  ASSERT_GT(com, 0);
  // Ports that drivers announce in the registry are listed (Wine announces none of its mapped ports,
  // so the test announces one itself).
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t announced[] = L"COM77";
  ASSERT_EQ(RegSetValueExW(key, L"\\Device\\VelmoraTest", 0, REG_SZ, reinterpret_cast<const BYTE*>(announced),
                           sizeof announced),
            ERROR_SUCCESS);
  std::vector<int> ports;
  ListComPorts(ports);
  RegDeleteValueW(key, L"\\Device\\VelmoraTest");
  RegCloseKey(key);
  EXPECT_NE(std::find(ports.begin(), ports.end(), 77), ports.end());
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  EXPECT_EQ(ComPortPath(com), "\\\\.\\COM" + std::to_string(com));

  SerialLink first;
  std::string message;
  ASSERT_TRUE(OpenSerialPort(com, 9600, 0, 0, first, message)) << message;
  SerialLink second;
  EXPECT_FALSE(OpenSerialPort(com, 9600, 0, 0, second, message));
  EXPECT_EQ(message, "打开COM" + std::to_string(com) + "失败");
  CloseSerialPort(first);
  ASSERT_TRUE(OpenSerialPort(com, 9600, 0, 0, second, message)) << "the port stays held after its close";
  ReleaseSerialPort(second);

  EXPECT_FALSE(OpenSerialPort(0, 9600, 0, 0, second, message));
  EXPECT_EQ(message, "串口号无效");
}

// Ports of Wine's own configuration (HKLM\Software\Wine\Ports) are listed with the Linux device
// they map to beside the number; a port switched off there (empty value) is not, and a port
// nothing maps shows nothing beside it.
TEST(WindowsSerialTest, WineConfiguredPortsAreListedWithTheirDevice) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Ports", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t device[] = L"/dev/ttyUSB7";
  const wchar_t off[] = L"";
  ASSERT_EQ(RegSetValueExW(key, L"COM201", 0, REG_SZ, reinterpret_cast<const BYTE*>(device), sizeof device),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"COM202", 0, REG_SZ, reinterpret_cast<const BYTE*>(off), sizeof off),
            ERROR_SUCCESS);
  std::vector<int> ports;
  ListComPorts(ports);
  const std::string node = ComPortNodeName(201, std::string());
  const std::string offNode = ComPortNodeName(202, std::string());
  RegDeleteValueW(key, L"COM201");
  RegDeleteValueW(key, L"COM202");
  RegCloseKey(key);
  EXPECT_NE(std::find(ports.begin(), ports.end(), 201), ports.end());
  EXPECT_EQ(std::find(ports.begin(), ports.end(), 202), ports.end());
  EXPECT_EQ(node, "/dev/ttyUSB7");
  EXPECT_EQ(offNode, "");
  EXPECT_EQ(ComPortNodeName(203, std::string()), "");
}

// A read that waits for bytes that never come ends at its limit with none, and an abort from
// another thread ends it at once as a link error.
TEST(WindowsSerialTest, ReadTimesOutAndAbortFromAnotherThreadWakesIt) {
  const int com = EnvironmentNumber("VELMORA_WINE_COM_N81");
  ASSERT_GT(com, 0);
  SerialLink link;
  std::string message;
  ASSERT_TRUE(OpenSerialPort(com, 9600, 0, 0, link, message)) << message;
  std::uint8_t buffer[8];
  std::size_t received = 99;
  bool linkError = false;
  auto start = Clock::now();
  EXPECT_TRUE(ReadSerial(link, buffer, sizeof buffer, 300, received, message, linkError));
  EXPECT_EQ(received, 0u);
  EXPECT_FALSE(linkError);
  EXPECT_GE(MsSince(start), 280);
  // Generous upper bounds: the machine running Wine may be busy; a lost time-out waits far longer.
  EXPECT_LT(MsSince(start), 6000);

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.Abort();
  });
  start = Clock::now();
  EXPECT_FALSE(ReadSerial(link, buffer, sizeof buffer, 10000, received, message, linkError));
  const long long took = MsSince(start);
  stopper.join();
  EXPECT_TRUE(linkError);
  EXPECT_EQ(message, "串口读取失败");
  EXPECT_LT(took, 6000) << "the abort did not wake the read";
  std::size_t written = 0;
  const std::uint8_t byte = 0;
  EXPECT_FALSE(WriteSerial(link, &byte, 1, written)) << "an aborted port still writes";
  CloseSerialPort(link);
}

TEST(WindowsTcpTest, ReadsTheSimulatorOverLoopback) {
  const int port = EnvironmentNumber("VELMORA_WINE_TCP_PORT");
  ASSERT_GT(port, 0) << "VELMORA_WINE_TCP_PORT is not set";
  DeviceReading reading;
  std::string message;
  ASSERT_TRUE(TestReadDevice(TcpDevice(port, 1), reading, message)) << message;
  ExpectFixedValues(reading);
}

// The simulator closes the connection on every request to unit 2: the link is lost, the next
// connection works again.
TEST(WindowsTcpTest, LinkLossIsReportedAndTheNextConnectionWorks) {
  const int port = EnvironmentNumber("VELMORA_WINE_TCP_PORT");
  ASSERT_GT(port, 0);
  DeviceReading reading;
  std::string message;
  EXPECT_FALSE(TestReadDevice(TcpDevice(port, 2), reading, message));
  EXPECT_FALSE(message.empty());
  ASSERT_TRUE(TestReadDevice(TcpDevice(port, 1), reading, message)) << message;
  ExpectFixedValues(reading);

  // The same on the socket level: a receive after the peer closed reports it.
  TcpLink link;
  ASSERT_TRUE(TcpConnect("127.0.0.1", port, link, message)) << message;
  // Modbus TCP read of unit 2 (which closes): transaction 1, protocol 0, length 6, unit 2,
  // function 4, register 8, count 1.
  const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 2, 4, 0, 8, 0, 1};
  ASSERT_TRUE(TcpSendAll(link, request, sizeof request));
  std::uint8_t buffer[64];
  std::size_t count = 0;
  TcpReceiveResult result = TcpReceiveResult::kRetry;
  const auto start = Clock::now();
  while (result == TcpReceiveResult::kRetry && MsSince(start) < 5000) {
    result = TcpWaitAndReceive(link, buffer, sizeof buffer, count);
  }
  EXPECT_TRUE(result == TcpReceiveResult::kPeerClosed || result == TcpReceiveResult::kDisconnected);
  CloseTcpLink(link);
}

TEST(WindowsTcpTest, ConnectFailuresAndTheStopPath) {
  const int port = EnvironmentNumber("VELMORA_WINE_TCP_PORT");
  ASSERT_GT(port, 0);
  TcpLink link;
  std::string message;
  EXPECT_FALSE(TcpConnect("127.0.0.1", 0, link, message));
  EXPECT_EQ(message, "端口无效");
  EXPECT_FALSE(TcpConnect("127.0.0.256", port, link, message));
  EXPECT_EQ(message, "IP地址无效");
  // A closed loopback port (the simulator's port + 1 is not served by the test set-up).
  const auto start = Clock::now();
  EXPECT_FALSE(TcpConnect("127.0.0.1", EnvironmentNumber("VELMORA_WINE_CLOSED_PORT"), link, message));
  EXPECT_EQ(message,
            "连接 127.0.0.1:" + std::to_string(EnvironmentNumber("VELMORA_WINE_CLOSED_PORT")) + " 失败");
  EXPECT_LT(MsSince(start), 5000) << "the connect outlived its 2 s limit";

  // A wait for an answer that never comes (no request sent) is ended by Shutdown at once.
  ASSERT_TRUE(TcpConnect("127.0.0.1", port, link, message)) << message;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.Shutdown();
  });
  const auto waitStart = Clock::now();
  EXPECT_EQ(TcpWaitReadable(link, 10000), TcpWaitResult::kFailed);
  const long long took = MsSince(waitStart);
  stopper.join();
  EXPECT_LT(took, 6000);
  EXPECT_FALSE(link.IsOpen());
  std::uint8_t buffer[4];
  std::size_t count = 0;
  EXPECT_EQ(TcpWaitAndReceive(link, buffer, sizeof buffer, count), TcpReceiveResult::kDisconnected);
  CloseTcpLink(link);

  // The cancel event: set, reset, and a wait that another thread ends.
  CancelEvent cancel;
  cancel.Signal();
  EXPECT_TRUE(cancel.IsSet());
  cancel.Reset();
  EXPECT_FALSE(cancel.WaitFor(50));
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.Signal();
  });
  const auto cancelStart = Clock::now();
  EXPECT_TRUE(cancel.WaitFor(5000));
  EXPECT_LT(MsSince(cancelStart), 4000);
  signaller.join();
}

}  // namespace
}  // namespace velmora
