#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora::test {

// The path of a fixture file under tests/config/data.
std::string ConfigFixture(const std::string& name);

// A normalised device whose every field differs from the defaults and from the other indexes:
// a different model, interface, line format, address and limits for each index.
DeviceConfig VariedDevice(int index);

// n varied devices.
std::vector<DeviceConfig> VariedDevices(int count);

// The names of the files in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// The backup name of the configuration file for a backup made at the given time.
std::string BackupNameAt(const std::string& path, std::time_t when);

// Puts a folder where every backup of the next minute would go: copying onto a folder fails
// with EISDIR even for root, which no permission bit can achieve.
void BlockBackupNames(const std::string& path);

// "App" and count device sections "<prefix>1", "<prefix>2", ... with the Ids "N1", "N2", ...
std::string DeviceSectionsText(int count, const std::string& prefix = "Device");

// Runs body in a forked child that has a mount namespace of its own, inside a user namespace of
// its own so that no privilege is needed; there the body may bind-mount files and mount small
// file systems, which vanish with the child. Returns the body's result (its exit code), or
// kNoMountNamespace when the system does not allow such namespaces.
inline constexpr int kNoMountNamespace = 77;
int RunInOwnMountNamespace(const std::function<int()>& body);

// Moves the calling process (a forked child) into a user and a mount namespace of its own, as
// RunInOwnMountNamespace does; false when the system does not allow it.
bool EnterOwnMountNamespace();

}  // namespace velmora::test
