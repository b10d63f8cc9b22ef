/*
 * Builds, repairs, compares and numbers device configuration records. NormaliseDevice is the one
 * repair pass: it pulls each field back into the ranges the header declares, using CleanName,
 * CleanId, NormaliseLineFormat and the IPv4 check, and MakeDefaultDevice ends by running it.
 * SameDeviceSettings compares normalised copies, so records that differ only in what that pass
 * repairs count as equal. The list overload of AllocateDeviceId finds the highest "DEV" number in
 * use and hands the search to the overload that takes a callback. UTF-8 walking and trimming come
 * from the text_units helpers.
 */
#include "model/device_config.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "model/text_units.h"
#include "platform/com_ports.h"
#include "platform/ipv4_text.h"

namespace velmora {

namespace {

// The largest number a candidate Id gets; ten times it is the cap DeviceNumberOf holds parsed
// numbers at.
constexpr int kDeviceNumberMax = 999999;
// Enough attempts to try each number from 1 to 999999 at least once, including after a wrap.
constexpr int kAllocationAttempts = 1000000;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII a-z change, so bytes of multi-byte UTF-8 sequences stay as they are; upper-casing the
// used Ids lets the upper-case candidates match them regardless of case.
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

bool IsAsciiAlphanumeric(char c) {
  return IsAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters that would break a line, a section header or a key of the configuration file.
bool IsNameBreaker(char32_t c) { return c < 0x20 || c == 0x7F || c == U'[' || c == U']' || c == U'='; }

// The number an Id continues with after "DEV": optional sign, then leading decimal digits
// (0 when there are none). Large numbers are held at a value above every device number.
long long DeviceNumberOf(std::string_view rest) {
  // Examples: "042x" gives 42, "-5" gives -5, "" gives 0.
  std::size_t pos = 0;
  bool negative = false;
  if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) {
    negative = rest[pos] == '-';
    ++pos;
  }
  long long value = 0;
  for (; pos < rest.size() && IsAsciiDigit(rest[pos]); ++pos) {
    // Capping on every step keeps value*10+9 far inside long long, so a long run of digits such as
    // "12345678901" stops at 9999990.
    value = std::min<long long>(value * 10 + (rest[pos] - '0'), 10LL * kDeviceNumberMax);
  }
  return negative ? -value : value;
}

// Pads to at least three digits: 7 gives "DEV007", 1234 gives "DEV1234".
std::string DeviceIdCandidate(int number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) {
    digits.insert(0, 3 - digits.size(), '0');
  }
  return "DEV" + digits;
}

// The steady clock's count since its own epoch, cut to 32 bits, so it wraps.
std::uint32_t MillisecondTick() {
  const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Only the maximum is cleared and the minimum kept: IMin 10 with IMax 5 leaves IMax unset. Equal
// values stay.
void DropInvertedMax(const AlarmLimit& minimum, AlarmLimit& maximum) {
  if (minimum.set && maximum.set && maximum.value < minimum.value) {
    maximum.set = false;
  }
}

}  // namespace

DeviceConfig MakeDefaultDevice() {
  DeviceConfig device;
  device.Name = kDefaultDeviceName;
  std::vector<int> ports;
  // The first port ListComPorts reports, or port 1 when it reports none.
  ListComPorts(ports);
  device.ComPort = ports.empty() ? 1 : ports.front();
  device.Ip = kDefaultIp;
  device.TcpPort = kDefaultTcpPort;
  device.Model = 0;
  device.Interface = kInterfaceRs485;
  device.Enabled = 1;
  device.Slave = 1;
  device.Interval = 200;
  device.Baud = kDefaultBaud;
  device.Parity = 0;
  device.StopBits = 0;
  // Channel names are filled before normalising, so the channel loop of NormaliseDevice cleans the
  // default names too.
  InitChannelNames(device);
  NormaliseDevice(device);
  return device;
}

void NormaliseDevice(DeviceConfig& device) {
  // The name is cleaned before the empty check, so a name made only of breakers or spaces also
  // falls back to the default.
  device.Name = CleanName(device.Name);
  if (device.Name.empty()) {
    device.Name = kDefaultDeviceName;
  }
  if (device.Slave < kSlaveMin || device.Slave > kSlaveMax) {
    device.Slave = 1;
  }
  // Interval is clamped (50 becomes 80, 9000 becomes 5000); every other out-of-range field is
  // reset to a default.
  device.Interval = std::clamp(device.Interval, kIntervalMin, kIntervalMax);
  if (device.ComPort < kComPortMin || device.ComPort > kComPortMax) {
    device.ComPort = 1;
  }
  if (device.TcpPort < 1 || device.TcpPort > kTcpPortMax) {
    device.TcpPort = kDefaultTcpPort;
  }
  if (device.ServerUnit < 0 || device.ServerUnit > kServerUnitMax) {
    device.ServerUnit = 0;
  }
  // The baud rate must match a listed rate exactly: 14400 becomes 9600.
  if (std::find(kBaudRates.begin(), kBaudRates.end(), device.Baud) == kBaudRates.end()) {
    device.Baud = kDefaultBaud;
  }
  NormaliseLineFormat(device.Parity, device.StopBits);
  // The Id can end up empty here; normalising never allocates one.
  device.Id = CleanId(device.Id);
  // Stored trimmed, although IsValidIpv4 would accept the untrimmed text as well.
  device.Ip = Trim(device.Ip);
  if (!IsValidIpv4(device.Ip)) {
    device.Ip = kDefaultIp;
  }
  // All sixteen slots are cleaned, including those past the model's channel count; names are not
  // defaulted here.
  for (ChannelConfig& channel : device.Channels) {
    channel.ChName = CleanName(channel.ChName);
    DropInvertedMax(channel.IMin, channel.IMax);
    DropInvertedMax(channel.UMin, channel.UMax);
  }
}

std::string CleanName(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  // Walks whole decoded characters so multi-byte sequences are kept or dropped as a unit. A
  // malformed byte decodes to U+FFFD, which is not a breaker, so the original byte is kept.
  while (pos < text.size()) {
    std::size_t length = 1;
    const char32_t c = DecodeUtf8(text, pos, length);
    if (!IsNameBreaker(c)) {
      kept.append(text.substr(pos, length));
    }
    pos += length;
  }
  // Trimmed again after the cut because cutting can leave trailing white space. Example: "
  // ab[c]=d  " gives "abcd".
  return Trim(CutToUtf16Units(Trim(kept), kNameMaxUnits));
}

std::string CleanId(std::string_view text) {
  std::string id;
  // Bytes of multi-byte UTF-8 sequences fail the ASCII test and are dropped: "dev-01_é" gives
  // "dev01".
  for (const char c : text) {
    if (IsAsciiAlphanumeric(c)) {
      id.push_back(c);
      if (id.size() == static_cast<std::size_t>(kIdMaxChars)) {
        break;
      }
    }
  }
  return id;
}

bool IsValidIpv4(std::string_view text) {
  unsigned long address = 0;
  return ParseIpv4(text, address);
}

// The dotted decimal rule itself lives in the platform layer, which the socket code shares; the
// model trims with its own, wider notion of white space first.
bool ParseIpv4(std::string_view text, unsigned long& address) {
  std::uint32_t parsed = 0;
  // The address is written only on success.
  if (!ParseDottedIpv4(Trim(text), parsed)) {
    return false;
  }
  address = parsed;
  return true;
}

void NormaliseLineFormat(int& parity, int& stopBits) {
  // Odd or even parity forces one stop bit; otherwise parity becomes none and only stop bits 2
  // survives. Parity 5 with stop bits 1 gives 0 and 0.
  if (parity == 1 || parity == 2) {
    stopBits = 0;
    return;
  }
  parity = 0;
  stopBits = stopBits == 2 ? 2 : 0;
}

std::string LineFormatText(int parity, int stopBits) {
  // Parity is tested first and nothing is normalised, so parity 3 with stop bits 2 gives "N,8,2".
  if (parity == 2) {
    return "E,8,1";
  }
  if (parity == 1) {
    return "O,8,1";
  }
  return stopBits == 2 ? "N,8,2" : "N,8,1";
}

std::string InterfaceText(int interfaceKind) {
  return interfaceKind == kInterfaceEthernet ? "Ethernet" : "RS485";
}

int ParseInterface(std::string_view text) {
  // The substring tests are case-sensitive, so "xEth" stays RS485 while "myeth" becomes Ethernet.
  // Empty or unknown text gives RS485.
  if (EqualsIgnoreAsciiCase(text, "Ethernet") || EqualsIgnoreAsciiCase(text, "TCP") ||
      text.find("ETH") != std::string_view::npos || text.find("eth") != std::string_view::npos ||
      text == "以太网") {
    return kInterfaceEthernet;
  }
  return kInterfaceRs485;
}

bool SameDeviceSettings(const DeviceConfig& a, const DeviceConfig& b) {
  // Normalised copies keep the inputs unchanged and make repairable differences such as
  // surrounding spaces or an out-of-range slave compare equal.
  DeviceConfig x = a;
  DeviceConfig y = b;
  NormaliseDevice(x);
  NormaliseDevice(y);
  if (x.Id != y.Id || x.Name != y.Name) {
    return false;
  }
  if (x.Model != y.Model || x.Interface != y.Interface || x.Enabled != y.Enabled || x.Slave != y.Slave ||
      x.Interval != y.Interval || x.ComPort != y.ComPort || x.Baud != y.Baud || x.Parity != y.Parity ||
      x.StopBits != y.StopBits) {
    return false;
  }
  if (!EqualsIgnoreAsciiCase(Trim(x.Ip), Trim(y.Ip)) || x.TcpPort != y.TcpPort || x.ServerUnit != y.ServerUnit) {
    return false;
  }
  // The count comes from x's model only; the Models are already known to be equal. The clamp keeps
  // the index inside the sixteen slots, and slots past the count are ignored.
  const int count = std::clamp(FindModelById(x.Model).channels, 0, kMaxChannels);
  for (int i = 0; i < count; ++i) {
    // Display names are compared, so an empty name equals its default name.
    if (CleanName(ChannelDisplayName(x, i)) != CleanName(ChannelDisplayName(y, i))) {
      return false;
    }
    const ChannelConfig& p = x.Channels[static_cast<std::size_t>(i)];
    const ChannelConfig& q = y.Channels[static_cast<std::size_t>(i)];
    // Limits are compared as two-decimal text: 1.001 and 1.004 match, and two unset limits both
    // give "".
    if (FormatLimit(p.IMin) != FormatLimit(q.IMin) || FormatLimit(p.IMax) != FormatLimit(q.IMax) ||
        FormatLimit(p.UMin) != FormatLimit(q.UMin) || FormatLimit(p.UMax) != FormatLimit(q.UMax)) {
      return false;
    }
  }
  return true;
}

std::string AllocateDeviceId(const std::vector<DeviceConfig>& devices) {
  long long highest = 0;
  // A candidate counts as taken when it equals an Id ignoring case: the loader treats such Ids as
  // duplicates, so handing out "DEV001" beside "dev001" would only be renumbered at the next start.
  std::unordered_set<std::string> used;
  for (const DeviceConfig& device : devices) {
    used.insert(AsciiUpper(device.Id));
    const std::string_view id = device.Id;
    // Only Ids starting with upper-case "DEV" raise the starting number. "dev005" does not, but it
    // still blocks "DEV005" through the used set.
    if (id.size() >= 4 && id.starts_with("DEV")) {
      highest = std::max(highest, DeviceNumberOf(id.substr(3)));
    }
  }
  // Example: DEV007 and DEV012 give 12, so the search starts at 13 and returns "DEV013" unless
  // that is taken. At or past 999999 the search starts at 1.
  const int first = highest >= kDeviceNumberMax ? 1 : static_cast<int>(highest) + 1;
  return AllocateDeviceId(first, [&used](const std::string& candidate) { return used.contains(candidate); });
}

std::string AllocateDeviceId(int first, const std::function<bool(const std::string&)>& taken) {
  int number = first;
  for (int attempt = 0; attempt < kAllocationAttempts; ++attempt) {
    // A first number of 0 or below starts at 1, and passing 999999 wraps to 1.
    if (number < 1 || number > kDeviceNumberMax) {
      number = 1;
    }
    std::string candidate = DeviceIdCandidate(number);
    if (!taken(candidate)) {
      return candidate;
    }
    ++number;
  }
  return "DEV" + std::to_string(MillisecondTick());
}

int IndexOfDeviceId(const std::vector<DeviceConfig>& devices, std::string_view id) {
  // Compares exactly, with case, unlike the allocation check.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].Id == id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace velmora
