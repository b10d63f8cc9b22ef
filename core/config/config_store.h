#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/station_settings.h"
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

// The same for the content of a configuration file held in memory: the content check of the
// pre-check, then the reading of every section.
bool LoadConfigurationBytes(std::string_view bytes, std::string& message, std::vector<DeviceConfig>& devices,
                            LoadStatus& status);

// The raw-file pre-check: true when the file may be parsed (also when it does not exist).
bool CheckConfigFile(const std::string& path, std::string& message);

// The content part of the pre-check over the file size and its first bytes (at most 65,536):
// refuses byte-order marks of unsupported encodings, binary content and long text without any "[".
bool CheckConfigContent(std::uint64_t fileSize, std::string_view bytes, std::string& message);

// Limits of a configuration file.
inline constexpr std::uint64_t kMaxConfigFileBytes = 1048576;
inline constexpr std::size_t kConfigCheckBytes = 65536;
// Room for the names of all sections, each with its terminator, counted in UTF-16 code units.
inline constexpr std::size_t kSectionNamesRoom = 32768;

// The section holds at least one of Id, Name, Model, Interface, Slave, ComPort, Ip, Enabled.
bool HasDeviceKeys(const std::string& path, const std::string& section);

// Reads and normalises one device section; false when its Model is unknown.
bool ReadDeviceSection(const std::string& section, DeviceConfig& device, const std::string& path);

// Replaces the file with the given list through a temporary file; true when the file now holds
// exactly the list. A configuration file without write permission is left untouched and the
// save fails; so does a list of more than 256 devices. A configuration file that is a symbolic
// link stays one: the file it names is replaced. A new file gets the mode the umask allows, a
// replaced one keeps its mode. Temporary files of saves killed earlier are removed.
// When the file cannot be replaced by a rename (a bind-mounted file) its content is rewritten in
// place; if that fails, the old content is written back, and where even that fails the complete
// new content stays in "<path>.unsaved-YYYYMMDD-HHMMSS", whose path is given in keptCopy.
// The station settings sections are kept as the file on disk has them.
bool SaveConfiguration(const std::vector<DeviceConfig>& devices);
bool SaveConfiguration(const std::string& path, const std::vector<DeviceConfig>& devices);
// The same with the given station settings written after the devices.
bool SaveConfiguration(const std::string& path, const std::vector<DeviceConfig>& devices,
                       const StationSettings& settings, std::string* keptCopy = nullptr);

// Copies the file to "<path>.broken-YYYYMMDD-HHMMSS" through a temporary file and a rename, so a
// backup is always complete and never written through a symbolic link. True with an empty
// backup path when there is no file. Either out parameter may be null.
bool BackupConfigFile(std::string* backupPath, std::string* error);
bool BackupConfigFile(const std::string& path, std::string* backupPath, std::string* error);

// Backs the file up and replaces it with an empty configuration.
bool ResetConfigFile(std::string* error, std::string* backupPath);
bool ResetConfigFile(const std::string& path, std::string* error, std::string* backupPath);

}  // namespace velmora
