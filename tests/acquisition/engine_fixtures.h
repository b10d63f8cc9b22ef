#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "acquisition/acquisition_session.h"
#include "model/device_config.h"

namespace velmora::test {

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

}  // namespace velmora::test
