#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// An open serial port set up for Modbus RTU. Copies share one port: the descriptor is closed
// exactly once, when the last copy lets go. Abort() from any thread makes blocked and later
// reads and writes on every copy fail at once, so the stop path can wake a worker without
// closing a descriptor number the worker might still use.
class SerialLink {
 public:
  struct Port;  // the descriptor and its wake-up event

  SerialLink() = default;
  explicit SerialLink(std::shared_ptr<Port> port) : port_(std::move(port)) {}

  // True when this refers to a port that has not been aborted.
  bool IsOpen() const;
  // Wakes every blocked call on this port and makes further I/O fail.
  void Abort() const;
  // Drops this reference (the port closes when no copy is left).
  void Reset() { port_.reset(); }

  bool SameAs(const SerialLink& other) const { return port_ && port_ == other.port_; }
  bool Empty() const { return !port_; }
  Port* Get() const { return port_.get(); }

 private:
  std::shared_ptr<Port> port_;
};

// Opens COM<port> (1 to 256, resolved by the COM numbering rule) for exclusive use at the line
// settings: 8 data bits, parity 0 none / 1 odd / 2 even, stopBits 0 one / 2 two, no flow control,
// DTR on, RTS off. Messages: "串口号无效", "打开COM%d失败", "设置串口参数失败", "读取串口参数失败".
bool OpenSerialPort(int port, int baud, int parity, int stopBits, SerialLink& link, std::string& message);

// Reads up to wanted bytes within limitMs. False only on a driver error ("串口读取失败",
// linkError set); a time-out is a success with fewer bytes (possibly 0).
bool ReadSerial(const SerialLink& link, std::uint8_t* buffer, std::size_t wanted, int limitMs,
                std::size_t& received, std::string& message, bool& linkError);

// One synchronous write bounded by 4 ms per byte + 500 ms. False on an error; written tells how
// many bytes went out.
bool WriteSerial(const SerialLink& link, const std::uint8_t* data, std::size_t size, std::size_t& written);

// Clears the port's error state and discards pending input (before each request).
void ClearSerialInput(const SerialLink& link);

// Purges both directions, aborts pending I/O and lets go of the port.
void CloseSerialPort(SerialLink& link);

// Plain close without purging (the communication test's private link).
void ReleaseSerialPort(SerialLink& link);

}  // namespace velmora
