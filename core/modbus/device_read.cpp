/*
 * Performs one complete read of a configured device. It looks up the device's model and runs a
 * single read-holding-registers exchange, through the TCP client for Ethernet and the RTU client
 * otherwise. It then decodes the register bytes into a DeviceReading. ReadDevice works on links
 * the caller already holds, while TestReadDevice opens a private link, calls ReadDevice and
 * releases the link again. Link and frame faults come back through optional flag pointers.
 */
#include "modbus/device_read.h"

#include <cstdint>
#include <vector>

#include "modbus/modbus_checks.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "model/model_catalogue.h"

namespace velmora {

bool ReadDevice(const DeviceConfig& device, const SerialLink& serial, const TcpLink& socket, bool sharedEndpoint,
                DeviceReading& reading, std::string& message, bool* linkError, bool* frameError) {
  bool link = false;
  bool frame = false;
  // Every return goes through report, which copies the local flags into whichever pointers are
  // non-null. The early call with false resets the caller's flags before the exchange starts.
  const auto report = [&](bool result) {
    if (linkError != nullptr) {
      *linkError = link;
    }
    if (frameError != nullptr) {
      *frameError = frame;
    }
    return result;
  };
  reading = DeviceReading{};
  report(false);

  const ModelInfo& model = FindModelById(device.Model);
  const int count = RegisterCount(model);
  const auto unit = static_cast<std::uint8_t>(device.Slave & 0xFF);
  const bool ethernet = device.Interface == kInterfaceEthernet;
  // The register bytes of the exchange, in a buffer each thread keeps, so that a worker's reads do
  // not allocate once its first read has sized it.
  thread_local std::vector<std::uint8_t> data;
  const bool exchanged =
      ethernet ? TcpReadRegisters(socket, unit, model.startRegister, count, sharedEndpoint, data, message, link, frame)
               : RtuReadRegisters(serial, unit, model.startRegister, count, data, message, link, frame);
  if (!exchanged) {
    return report(false);
  }
  if (!DecodeRegisters(model, data.data(), data.size(), reading)) {
    message = "寄存器数据不足";
    // Too few register bytes counts as a frame fault only on a single-device Ethernet endpoint. On
    // a serial bus or a shared endpoint it is reported through the message alone.
    if (ethernet && !sharedEndpoint) {
      frame = true;
    }
    return report(false);
  }
  return report(true);
}

bool TestReadDevice(const DeviceConfig& device, DeviceReading& reading, std::string& message) {
  reading = DeviceReading{};
  if (device.Interface == kInterfaceEthernet) {
    TcpLink socket;
    if (!TcpConnect(device.Ip, device.TcpPort, socket, message)) {
      return false;
    }
    const bool ok = ReadDevice(device, SerialLink(), socket, false, reading, message, nullptr, nullptr);
    CloseTcpLink(socket);
    return ok;
  }
  SerialLink serial;
  if (!OpenSerialPort(device.ComPort, device.Baud, device.Parity, device.StopBits, serial, message)) {
    return false;
  }
  const bool ok = ReadDevice(device, serial, TcpLink(), false, reading, message, nullptr, nullptr);
  ReleaseSerialPort(serial);
  return ok;
}

}  // namespace velmora
