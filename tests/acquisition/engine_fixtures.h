#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "acquisition/acquisition_session.h"
#include "model/device_config.h"
#include "support/temp_dir.h"

namespace velmora::test {

// Points the COM port lookup at a fresh temporary folder, where the simulator puts its COM<n>
// aliases, for the life of the object; the previous folder is restored afterwards.
class ScopedDeviceDirectory {
 public:
  ScopedDeviceDirectory();
  ~ScopedDeviceDirectory();
  ScopedDeviceDirectory(const ScopedDeviceDirectory&) = delete;
  ScopedDeviceDirectory& operator=(const ScopedDeviceDirectory&) = delete;

  // The path of an entry of the folder, e.g. File("COM3").
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  std::string previous_;
};

// An RS485 device on COM<comPort> with the given slave address, model id and interval.
DeviceConfig RtuDevice(const std::string& id, int comPort, int slave, int model = 0, int interval = 80);

// An Ethernet device at ip:port with the given unit identifier and interval.
DeviceConfig TcpDevice(const std::string& id, const std::string& ip, int port, int slave, int model = 2,
                       int interval = 80);

// The window's stop sequence: clear running, close every link, await the workers, drop the receiver.
// Returns how long it took.
std::chrono::milliseconds StopAcquisition(AcquisitionSession& session);

// A loopback TCP port on which nothing listens (bound once, then released).
int ClosedLoopbackPort();

// Current values "a/b/c/..." for the simulator's options.
std::string ValueList(const std::vector<double>& values);

// The message of a failed open of a COM port that does not exist in the device directory now:
// "打开COMn失败" with the reason and the device path it looked for.
std::string AbsentPortMessage(int comPort);

}  // namespace velmora::test
