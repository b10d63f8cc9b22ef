#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum InterfaceKind : int {
  kInterfaceRs485 = 0,
  kInterfaceEthernet = 1,
};

inline constexpr int kMaxChannels = 16;
inline constexpr int kMaxDevices = 256;
inline constexpr int kNameMaxUnits = 12;
inline constexpr int kIdMaxChars = 16;
inline constexpr const char* kDefaultDeviceName = "采集模块";
inline constexpr const char* kDefaultIp = "192.168.1.98";
inline constexpr int kDefaultTcpPort = 502;
inline constexpr int kDefaultBaud = 9600;

// The ranges a normalised record keeps and the editor accepts.
inline constexpr int kSlaveMin = 1;
inline constexpr int kSlaveMax = 247;
inline constexpr int kIntervalMin = 80;
inline constexpr int kIntervalMax = 5000;
inline constexpr int kComPortMin = 1;
inline constexpr int kComPortMax = 256;
inline constexpr int kTcpPortMax = 65535;
inline constexpr int kServerUnitMax = 247;

// One alarm limit of one channel. A limit that is not set never raises an alarm.
struct AlarmLimit {
  bool set = false;
  double value = 0.0;

  friend bool operator==(const AlarmLimit&, const AlarmLimit&) = default;
};

// One channel slot: its name (empty shows the default name) and its four limits.
struct ChannelConfig {
  std::string ChName;
  AlarmLimit IMin;
  AlarmLimit IMax;
  AlarmLimit UMin;
  AlarmLimit UMax;

  friend bool operator==(const ChannelConfig&, const ChannelConfig&) = default;
};

// The complete configuration of one acquisition module. Field names are the configuration keys.
// Default construction gives the empty record.
struct DeviceConfig {
  std::string Id;
  std::string Name;
  int Model = 0;
  int Interface = kInterfaceRs485;
  int Enabled = 1;
  int Slave = 1;
  int Interval = 200;
  int ComPort = 1;
  int Baud = 9600;
  int Parity = 0;    // 0 none, 1 odd, 2 even
  int StopBits = 0;  // 0 one stop bit, 2 two stop bits
  std::string Ip;
  int TcpPort = kDefaultTcpPort;
  // The unit id under which the station's Modbus server answers for this device; 0 takes the
  // device's place in the list (the k-th device answers as unit k).
  int ServerUnit = 0;
  std::array<ChannelConfig, kMaxChannels> Channels{};

  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

// The baud rates a device may use, in the order the editor lists them.
inline constexpr std::array<int, 8> kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The record for a new device: default name, first present COM port, model 0 with its channel names.
DeviceConfig MakeDefaultDevice();

// Repairs every field into its range, in place.
void NormaliseDevice(DeviceConfig& device);

// Drops characters that would break the configuration file, trims, and cuts to 12 UTF-16 units.
std::string CleanName(std::string_view text);

// Keeps only A-Z, a-z and 0-9, at most 16 of them.
std::string CleanId(std::string_view text);

// Dotted decimal IPv4 address check; leading zeros are decimal, 0.0.0.0 is refused.
bool IsValidIpv4(std::string_view text);

// Parses a text accepted by IsValidIpv4 into the host-order address. False when it is not valid.
bool ParseIpv4(std::string_view text, unsigned long& address);

// Keeps only the combinations N,8,1 / E,8,1 / O,8,1 / N,8,2.
void NormaliseLineFormat(int& parity, int& stopBits);

// "N,8,1", "E,8,1", "O,8,1" or "N,8,2".
std::string LineFormatText(int parity, int stopBits);

// "Ethernet" for 1, "RS485" for anything else.
std::string InterfaceText(int interfaceKind);

// Ethernet for "Ethernet"/"TCP" (any case), texts containing "ETH" or "eth", and "以太网".
int ParseInterface(std::string_view text);

// True when b would configure the device exactly as a does.
bool SameDeviceSettings(const DeviceConfig& a, const DeviceConfig& b);

// A new Id "DEV%03d" not used in the list; an Id that differs from a candidate only in letter case
// also takes it, since Ids must be unique ignoring case.
std::string AllocateDeviceId(const std::vector<DeviceConfig>& devices);

// The allocation loop: tries "DEV%03d" from the number first on (wrapping after 999999 to 1) for
// at most 1,000,000 candidates and returns the first one that is not taken; after that, "DEV"
// followed by the millisecond tick, unchecked.
std::string AllocateDeviceId(int first, const std::function<bool(const std::string&)>& taken);

// Index of the first record whose Id equals the text exactly, or -1.
int IndexOfDeviceId(const std::vector<DeviceConfig>& devices, std::string_view id);

}  // namespace velmora
