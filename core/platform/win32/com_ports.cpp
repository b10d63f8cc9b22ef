#include "platform/com_ports.h"

#include <windows.h>
// SetupAPI's device classes: the ports class holds the friendly names of COM ports.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "platform/win32/wide_text.h"

namespace velmora {

// On Windows COM<n> is the system's own name: the device path is \\.\COM<n> for every number,
// and the device directory of the POSIX numbering rule has no meaning (it is kept so that the
// same calls work).

namespace {

std::mutex& DirectoryLock() {
  static std::mutex lock;
  return lock;
}

std::string& DirectoryOverride() {
  static std::string directory;
  return directory;
}

// The number of a name "COM<n>" (any case, 1 to 256), else 0.
int ComNumber(std::wstring_view name) {
  if (name.size() < 4 || name.size() > 6) return 0;
  if (std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' || std::towupper(name[2]) != L'M')
    return 0;
  int number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return 0;
    number = number * 10 + (name[i] - L'0');
  }
  if (name[3] == L'0') return 0;
  return number >= 1 && number <= 256 ? number : 0;
}

// The ports that drivers announce under HARDWARE\DEVICEMAP\SERIALCOMM (value data "COM<n>").
void AddRegistryPorts(std::vector<int>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD nameLength = 256;
    wchar_t data[64] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring_view text(data, dataSize / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    if (const int n = ComNumber(text); n != 0) ports.push_back(n);
  }
  RegCloseKey(key);
}

// The COM names among the system's DOS device names (ports that no driver announced in the
// registry, for example those mapped by Wine).
void AddDosDevicePorts(std::vector<int>& ports) {
  std::wstring names(65536, L'\0');
  const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
  if (length == 0) return;
  std::size_t start = 0;
  while (start < length && names[start] != L'\0') {
    const std::size_t end = names.find(L'\0', start);
    if (end == std::wstring::npos) break;
    if (const int n = ComNumber(std::wstring_view(names).substr(start, end - start)); n != 0)
      ports.push_back(n);
    start = end + 1;
  }
}

// The COM names that the system resolves as DOS devices, asked one by one: the enumeration above
// leaves out some drivers' ports (Wine's, mapped in its dosdevices folder, among them). Asking
// opens nothing.
void AddResolvablePorts(std::vector<int>& ports) {
  wchar_t target[1024];
  for (int n = 1; n <= 256; ++n) {
    const std::wstring name = L"COM" + std::to_wstring(n);
    if (QueryDosDeviceW(name.c_str(), target, 1024) != 0) ports.push_back(n);
  }
}

// Ports mapped by Wine's configuration (HKLM\Software\Wine\Ports: value "COM<n>", data the Linux
// device, e.g. "/dev/ttyUSB0"), which Wine resolves but does not always announce as DOS devices.
constexpr const wchar_t* kWinePortsKey = L"Software\\Wine\\Ports";

// Calls back with each COM number of Wine's port map and the Linux device it names.
template <typename Visit>
void ForEachWinePort(Visit visit) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinePortsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD nameLength = 256;
    wchar_t data[512] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    const int n = ComNumber(std::wstring_view(valueName, nameLength));
    std::wstring_view device(data, dataSize / sizeof(wchar_t));
    while (!device.empty() && device.back() == L'\0') device.remove_suffix(1);
    // An empty value switches a port off in Wine's configuration.
    if (n != 0 && !device.empty()) visit(n, device);
  }
  RegCloseKey(key);
}

void AddWinePorts(std::vector<int>& ports) {
  ForEachWinePort([&ports](int n, std::wstring_view) { ports.push_back(n); });
}

// The friendly name Windows gives the port's device ("USB-SERIAL CH340 (COM5)"), without the
// "(COM5)" it ends with; empty when the ports class has no device of that name.
std::string FriendlyPortName(int port) {
  const HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return {};
  const std::wstring wanted = L"COM" + std::to_wstring(port);
  std::string result;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; result.empty() && SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t portName[64] = {};
    DWORD size = sizeof portName - sizeof(wchar_t);
    DWORD type = 0;
    const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                                        &size) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    if (!named || _wcsicmp(portName, wanted.c_str()) != 0) continue;
    wchar_t friendly[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t),
                                           nullptr)) {
      continue;
    }
    std::wstring text(friendly);
    const std::wstring suffix = L" (" + wanted + L")";
    if (text.size() > suffix.size() && _wcsicmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0) {
      text.resize(text.size() - suffix.size());
    }
    result = win32::Narrow(text);
  }
  SetupDiDestroyDeviceInfoList(devices);
  return result;
}

}  // namespace

std::string DeviceDirectory() {
  {
    std::lock_guard<std::mutex> lock(DirectoryLock());
    if (!DirectoryOverride().empty()) return DirectoryOverride();
  }
  const char* variable = std::getenv("VELMORA_DEVICE_DIR");
  return variable != nullptr ? std::string(variable) : std::string();
}

void SetDeviceDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(DirectoryLock());
  DirectoryOverride() = directory;
}

std::string ComPortPath(int port) { return ComPortPath(port, std::string()); }

std::string ComPortPath(int port, const std::string& /*deviceDirectory*/) {
  if (port < 1 || port > 256) return {};
  return "\\\\.\\COM" + std::to_string(port);
}

std::string ComPortNodeName(int port, const std::string& /*deviceDirectory*/) {
  // The number is the system's name already; beside it goes what the port is: its device's
  // friendly name, or under Wine the Linux device it maps to.
  if (port < 1 || port > 256) return {};
  if (std::string friendly = FriendlyPortName(port); !friendly.empty()) return friendly;
  std::string device;
  ForEachWinePort([&](int n, std::wstring_view path) {
    if (n == port) device = win32::Narrow(path);
  });
  return device;
}

void ListComPorts(std::vector<int>& ports) { ListComPorts(ports, std::string()); }

void ListComPorts(std::vector<int>& ports, const std::string& /*deviceDirectory*/) {
  ports.clear();
  AddRegistryPorts(ports);
  AddDosDevicePorts(ports);
  AddResolvablePorts(ports);
  AddWinePorts(ports);
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
}

}  // namespace velmora
