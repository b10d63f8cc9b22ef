#pragma once

#include <string>

#include "model/device_config.h"
#include "modbus/device_reading.h"
#include "platform/serial_link.h"
#include "platform/tcp_link.h"

namespace velmora {

// Reads the device's whole register block once over the given link (serial for RS485, socket
// for Ethernet) and decodes it. linkError and frameError may be null.
bool ReadDevice(const DeviceConfig& device, const SerialLink& serial, const TcpLink& socket,
                bool sharedEndpoint, DeviceReading& reading, std::string& message, bool* linkError,
                bool* frameError);

// Opens a private link for the device, reads once and closes the link again.
bool TestReadDevice(const DeviceConfig& device, DeviceReading& reading, std::string& message);

}  // namespace velmora
