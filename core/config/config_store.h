#pragma once

#include <string>
#include <vector>

#include "model/device_config.h"

namespace velmora {

enum LoadStatus : int {
  LoadOk = 0,
  LoadFailed = 1,
  LoadPartial = 2,
};

// "LoadOk", "LoadFailed" or "LoadPartial".
const char* LoadStatusName(LoadStatus status);

// The configuration file beside the running executable: "<exe dir>/Velmora.ini".
std::string ConfigFilePath();

// Every operation exists for the default path and for an explicit one.

// Reads the device list. True for LoadOk and LoadPartial; the message is empty for LoadOk.
// Never changes the file.
bool LoadConfiguration(std::string& message, std::vector<DeviceConfig>& devices, LoadStatus& status);
bool LoadConfiguration(const std::string& path, std::string& message, std::vector<DeviceConfig>& devices,
                       LoadStatus& status);

// The raw-file pre-check: true when the file may be parsed (also when it does not exist).
bool CheckConfigFile(const std::string& path, std::string& message);

// The section holds at least one of Id, Name, Model, Interface, Slave, ComPort, Ip, Enabled.
bool HasDeviceKeys(const std::string& path, const std::string& section);

// Reads and normalises one device section; false when its Model is unknown.
bool ReadDeviceSection(const std::string& section, DeviceConfig& device, const std::string& path);

// Replaces the file with the given list through a temporary file; true when the file now holds
// exactly the list.
bool SaveConfiguration(const std::vector<DeviceConfig>& devices);
bool SaveConfiguration(const std::string& path, const std::vector<DeviceConfig>& devices);

// Copies the file to "<path>.broken-YYYYMMDD-HHMMSS". True with an empty backup path when there
// is no file. Either out parameter may be null.
bool BackupConfigFile(std::string* backupPath, std::string* error);
bool BackupConfigFile(const std::string& path, std::string* backupPath, std::string* error);

// Backs the file up and replaces it with an empty configuration.
bool ResetConfigFile(std::string* error, std::string* backupPath);
bool ResetConfigFile(const std::string& path, std::string* error, std::string* backupPath);

}  // namespace velmora
