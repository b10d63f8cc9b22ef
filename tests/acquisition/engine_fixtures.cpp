/*
 * Shared helpers for the acquisition tests. They swap the device directory for a test's lifetime,
 * build RS485 and Ethernet device configurations with test defaults, and run and time the stop
 * sequence of a session. They also find a loopback port with no listener, format value lists for
 * the simulator and build the expected message for a COM port that is missing.
 */
#include "engine_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "platform/com_ports.h"

namespace velmora::test {

// previous_ is read in the initializer list before the directory is replaced, so the destructor
// can put back whatever was set before.
ScopedDeviceDirectory::ScopedDeviceDirectory() : previous_(DeviceDirectory()) { SetDeviceDirectory(dir_.path()); }

ScopedDeviceDirectory::~ScopedDeviceDirectory() { SetDeviceDirectory(previous_); }

DeviceConfig RtuDevice(const std::string& id, int comPort, int slave, int model, int interval) {
  DeviceConfig device;
  device.Id = id;
  device.Name = id;
  device.Model = model;
  device.Interface = kInterfaceRs485;
  device.Slave = slave;
  device.Interval = interval;
  device.ComPort = comPort;
  return device;
}

DeviceConfig TcpDevice(const std::string& id, const std::string& ip, int port, int slave, int model, int interval) {
  DeviceConfig device;
  device.Id = id;
  device.Name = id;
  device.Model = model;
  device.Interface = kInterfaceEthernet;
  device.Slave = slave;
  device.Interval = interval;
  device.Ip = ip;
  device.TcpPort = port;
  return device;
}

// The timed span covers all four steps in this order, so a test can bound how long stopping takes
// with workers blocked on links.
std::chrono::milliseconds StopAcquisition(AcquisitionSession& session) {
  const auto start = std::chrono::steady_clock::now();
  session.ClearRunning();
  session.CloseAllLinks();
  session.WaitForWorkers();
  session.ClearReceiver();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back. The
// socket is closed without listening, so connections to that port are refused. If binding or the
// lookup fails, the result is 0.
int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// For example, {1.5, 2.25, 0} gives "1.5/2.25/0", and an empty vector gives "". Numbers use the
// stream's default formatting.
std::string ValueList(const std::vector<double>& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << '/';
    out << values[i];
  }
  return out.str();
}

std::string AbsentPortMessage(int comPort) {
  // Tests compare this with equality against the engine's logs and updates, so the text must match
  // character for character.
  return "打开COM" + std::to_string(comPort) + "失败：串口不存在（" + ComPortPath(comPort) + "）";
}

}  // namespace velmora::test
