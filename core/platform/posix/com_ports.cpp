#include "platform/com_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

namespace velmora {

namespace {

// One block of the fixed numbering: node prefix, first COM number, number of nodes.
struct NodeBlock {
  std::string_view prefix;
  int firstPort;
  int count;
};

constexpr NodeBlock kNodeBlocks[] = {
    {"ttyS", 1, 32},
    {"ttyUSB", 33, 64},
    {"ttyACM", 97, 64},
    {"ttyAMA", 161, 16},
};

constexpr std::string_view kDefaultDeviceDirectory = "/dev";

std::mutex directoryMutex;
std::optional<std::string> directoryOverride;

// The COM number an alias entry names: "COM" in any letter case, then leading decimal digits.
// 0 for entries that are no alias ("COMx", "COM0", "LPT1") or whose number does not fit.
int AliasNumber(std::string_view name) {
  if (name.size() < 3) {
    return 0;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = static_cast<char>(name[i] & ~0x20);
    if (c != "COM"[i]) {
      return 0;
    }
  }
  long long value = 0;
  for (std::size_t i = 3; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    value = value * 10 + (name[i] - '0');
    if (value > INT_MAX) {
      return 0;
    }
  }
  return static_cast<int>(value);
}

// The table node of COMn, or "" when n lies outside every block.
std::string TableNodeName(int port) {
  for (const NodeBlock& block : kNodeBlocks) {
    if (port >= block.firstPort && port < block.firstPort + block.count) {
      return std::string(block.prefix) + std::to_string(port - block.firstPort);
    }
  }
  return {};
}

// The entry exists and, when it is a symlink, its target exists too.
bool EntryPresent(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The sysfs folder of the character device, or "" when the path is not one.
std::string SysfsDeviceFolder(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    return {};
  }
  return "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

// The port type the serial core publishes for the device (0 is PORT_UNKNOWN), or -1 when it
// cannot be read. Reading it needs no open, so a port held exclusively by a running acquisition
// is still recognised and an idle port's modem lines are not touched.
int SysfsPortType(const std::string& path) {
  const std::string folder = SysfsDeviceFolder(path);
  if (folder.empty()) {
    return -1;
  }
  const int fd = open((folder + "/type").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  char text[16] = {};
  const ssize_t length = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (length <= 0 || text[0] < '0' || text[0] > '9') {
    return -1;
  }
  return std::atoi(text);
}

// The name of the kernel driver bound to the character device, or "" when none is.
std::string BoundDriverName(const std::string& path) {
  const std::string folder = SysfsDeviceFolder(path);
  if (folder.empty()) {
    return {};
  }
  const std::string link = folder + "/device/driver";
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) {
    return {};
  }
  const std::string_view resolved(target, static_cast<std::size_t>(length));
  const std::size_t slash = resolved.rfind('/');
  return std::string(slash == std::string_view::npos ? resolved : resolved.substr(slash + 1));
}

// A ttyS node exists for every UART slot the 8250 driver reserves, whether or not a chip is
// behind it. The kernel's port type tells the truth: read from sysfs where the kernel publishes
// it, else with a non-blocking open that does not become the controlling terminal and is closed
// at once.
bool RealUartPresent(const std::string& path) {
  if (!EntryPresent(path)) {
    return false;
  }
  const int sysfsType = SysfsPortType(path);
  if (sysfsType >= 0) {
    return sysfsType != PORT_UNKNOWN;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    serial_struct serial{};
    const int result = ioctl(fd, TIOCGSERIAL, &serial);
    close(fd);
    if (result == 0) {
      return serial.type != PORT_UNKNOWN;
    }
  }
  // Without the port type, only a driver of the real hardware counts. The 8250 platform driver
  // and the serial core's port driver are bound to every reserved slot, so they prove nothing.
  const std::string driver = BoundDriverName(path);
  return !driver.empty() && driver != "serial8250" && driver != "port";
}

struct AliasEntry {
  std::string name;
  int port;
};

// Every alias entry of the directory whose target exists.
std::vector<AliasEntry> PresentAliases(const std::string& deviceDirectory) {
  std::vector<AliasEntry> aliases;
  DIR* directory = opendir(deviceDirectory.c_str());
  if (directory == nullptr) {
    return aliases;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    const int port = AliasNumber(name);
    if (port > 0 && EntryPresent(deviceDirectory + "/" + name)) {
      aliases.push_back({name, port});
    }
  }
  closedir(directory);
  // "COM5" before "com5" before other spellings such as "COM05", so the choice does not depend
  // on the directory's order.
  std::sort(aliases.begin(), aliases.end(), [](const AliasEntry& a, const AliasEntry& b) {
    if (a.port != b.port) {
      return a.port < b.port;
    }
    return a.name < b.name;
  });
  return aliases;
}

// The entry name that stands for COMn: a present alias, else the table node ("" outside it).
std::string NodeNameOf(int port, const std::string& deviceDirectory) {
  if (port <= 0) {
    return {};
  }
  const std::string upper = "COM" + std::to_string(port);
  if (EntryPresent(deviceDirectory + "/" + upper)) {
    return upper;
  }
  const std::string lower = "com" + std::to_string(port);
  if (EntryPresent(deviceDirectory + "/" + lower)) {
    return lower;
  }
  for (const AliasEntry& alias : PresentAliases(deviceDirectory)) {
    if (alias.port == port) {
      return alias.name;
    }
  }
  return TableNodeName(port);
}

}  // namespace

std::string DeviceDirectory() {
  {
    std::lock_guard lock(directoryMutex);
    if (directoryOverride) {
      return *directoryOverride;
    }
  }
  const char* fromEnvironment = std::getenv("VELMORA_DEVICE_DIR");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    return fromEnvironment;
  }
  return std::string(kDefaultDeviceDirectory);
}

void SetDeviceDirectory(const std::string& directory) {
  std::lock_guard lock(directoryMutex);
  if (directory.empty()) {
    directoryOverride.reset();
  } else {
    directoryOverride = directory;
  }
}

std::string ComPortPath(int port) { return ComPortPath(port, DeviceDirectory()); }

std::string ComPortPath(int port, const std::string& deviceDirectory) {
  const std::string node = NodeNameOf(port, deviceDirectory);
  if (node.empty()) {
    return {};
  }
  return deviceDirectory + "/" + node;
}

std::string ComPortNodeName(int port, const std::string& deviceDirectory) {
  return NodeNameOf(port, deviceDirectory);
}

void ListComPorts(std::vector<int>& ports) { ListComPorts(ports, DeviceDirectory()); }

void ListComPorts(std::vector<int>& ports, const std::string& deviceDirectory) {
  ports.clear();
  for (const AliasEntry& alias : PresentAliases(deviceDirectory)) {
    ports.push_back(alias.port);
  }
  for (const NodeBlock& block : kNodeBlocks) {
    for (int index = 0; index < block.count; ++index) {
      const std::string path = deviceDirectory + "/" + std::string(block.prefix) + std::to_string(index);
      const bool present = block.prefix == "ttyS" ? RealUartPresent(path) : EntryPresent(path);
      if (present) {
        ports.push_back(block.firstPort + index);
      }
    }
  }
  // A port reached both by an alias and by its table node is one port.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
}

}  // namespace velmora
