#include "config/config_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unordered_set>

#include "config/device_section.h"
#include "config/ini_file.h"
#include "config/storage_location.h"
#include "config/text_encoding.h"
#include "model/text_units.h"
#include "platform/file_ops.h"

namespace velmora {

namespace {

// A file this small without any known section is taken as empty rather than foreign.
constexpr std::uint64_t kSmallFileBytes = 40;

// Text longer than this many units may hold one control character per eight units.
constexpr std::size_t kControlCheckMinUnits = 16;

void SetIfWanted(std::string* target, const std::string& value) {
  if (target != nullptr) {
    *target = value;
  }
}

std::string StampedFileName(const std::string& path, const char* kind, const std::tm& time) {
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), ".%s-%04d%02d%02d-%02d%02d%02d", kind, time.tm_year + 1900, time.tm_mon + 1,
                time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return path + stamp;
}

std::string BackupFileName(const std::string& path, const std::tm& time) {
  return StampedFileName(path, "broken", time);
}

// Writes the bytes to the path through the temporary file of configPath (created exclusively,
// synced) and a rename, so the path holds either what it held before or all of the bytes.
int WriteFileThroughTemporary(const std::string& configPath, const std::string& path, std::string_view bytes,
                              std::optional<unsigned> mode) {
  RemoveTemporaryFilesOfEndedProcesses(configPath);
  const std::string temp = TemporaryFileName(configPath);
  // A temporary file of this process id can only be left over from an earlier run.
  if (const int error = RemoveFile(temp); error != 0) {
    return error;
  }
  if (const int error = WriteNewFile(temp, bytes, mode); error != 0) {
    return error;
  }
  if (const int error = RenamePath(temp, path); error != 0) {
    RemoveFile(temp);
    return error;
  }
  SyncParentDirectory(path);
  return 0;
}

bool Fail(std::string& message, LoadStatus& status, const char* text) {
  message = text;
  status = LoadFailed;
  return false;
}

}  // namespace

const char* LoadStatusName(LoadStatus status) {
  switch (status) {
    case LoadOk:
      return "LoadOk";
    case LoadFailed:
      return "LoadFailed";
    case LoadPartial:
      return "LoadPartial";
  }
  return "LoadFailed";
}

std::string ConfigFilePath() { return CurrentStorageLocation().configPath; }

bool CheckConfigContent(std::uint64_t fileSize, std::string_view bytes, std::string& message) {
  if (fileSize == 0 || bytes.empty()) {
    return true;
  }
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
    message = "配置文件编码不受支持（UTF-16 BE）";
    return false;
  }
  const bool wide = bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE;
  const std::size_t unitCount = wide ? (bytes.size() - 2) / 2 : bytes.size();
  if (unitCount == 0) {
    return true;
  }
  bool content = false;
  bool bracket = false;
  std::size_t controlCount = 0;
  for (std::size_t i = 0; i < unitCount; ++i) {
    const unsigned unit = wide ? byteAt(2 + 2 * i) | (byteAt(3 + 2 * i) << 8) : byteAt(i);
    if (unit == '[') {
      bracket = true;
      content = true;
    } else if (unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n') {
      // Blanks and line breaks say nothing about the content.
    } else {
      content = true;
      if (unit < 0x20) {
        // A zero byte is the surest sign of binary data in 8-bit text.
        controlCount += (!wide && unit == 0) ? 8 : 1;
      }
    }
  }
  if (!content) {
    return true;
  }
  if (unitCount > kControlCheckMinUnits && controlCount * 8 > unitCount) {
    message = "配置文件为二进制或已损坏";
    return false;
  }
  if (fileSize > kSmallFileBytes && !bracket) {
    message = "配置文件不是有效的 INI 格式";
    return false;
  }
  return true;
}

bool CheckConfigFile(const std::string& path, std::string& message) {
  PathInfo info;
  if (const int error = QueryPath(path, info); error != 0) {
    if (IsMissingPathError(error)) {
      return true;
    }
    message = "配置文件无法访问";
    return false;
  }
  if (info.isDirectory) {
    message = "配置路径不是文件";
    return false;
  }
  ReadOnlyFile file;
  if (file.Open(path) != 0) {
    message = "配置文件无法打开";
    return false;
  }
  std::uint64_t size = 0;
  if (file.Size(size) != 0 || size > kMaxConfigFileBytes) {
    message = "配置文件过大或已损坏";
    return false;
  }
  std::string bytes;
  if (file.ReadPrefix(static_cast<std::size_t>(std::min<std::uint64_t>(size, kConfigCheckBytes)), bytes) != 0) {
    message = "配置文件读取失败";
    return false;
  }
  file.Close();
  return CheckConfigContent(size, bytes, message);
}

bool HasDeviceKeys(const std::string& path, const std::string& section) {
  ReadOnlyFile file;
  std::string bytes;
  if (file.Open(path) != 0 || file.ReadPrefix(kMaxConfigFileBytes, bytes) != 0) {
    return false;
  }
  return HasDeviceKeys(IniDocument::Parse(DecodeConfigText(bytes)), section);
}

bool ReadDeviceSection(const std::string& section, DeviceConfig& device, const std::string& path) {
  ReadOnlyFile file;
  std::string bytes;
  if (file.Open(path) != 0 || file.ReadPrefix(kMaxConfigFileBytes, bytes) != 0) {
    bytes.clear();
  }
  return ReadDeviceSection(IniDocument::Parse(DecodeConfigText(bytes)), section, device);
}

bool LoadConfiguration(std::string& message, std::vector<DeviceConfig>& devices, LoadStatus& status) {
  return LoadConfiguration(ConfigFilePath(), message, devices, status);
}

bool LoadConfiguration(const std::string& path, std::string& message, std::vector<DeviceConfig>& devices,
                       LoadStatus& status) {
  devices.clear();
  message.clear();
  if (!CheckConfigFile(path, message)) {
    status = LoadFailed;
    return false;
  }

  // The whole file is read once; every section is then looked up in memory.
  ReadOnlyFile file;
  if (const int error = file.Open(path); error != 0) {
    if (IsMissingPathError(error)) {
      status = LoadOk;
      return true;
    }
    return Fail(message, status, "配置文件无法打开");
  }
  std::string bytes;
  if (file.ReadPrefix(kMaxConfigFileBytes + 1, bytes) != 0) {
    return Fail(message, status, "配置文件读取失败");
  }
  file.Close();
  // The content is checked again: the file may have changed since the pre-check.
  return LoadConfigurationBytes(bytes, message, devices, status);
}

bool LoadConfigurationBytes(std::string_view bytes, std::string& message, std::vector<DeviceConfig>& devices,
                            LoadStatus& status) {
  devices.clear();
  message.clear();
  if (bytes.size() > kMaxConfigFileBytes) {
    return Fail(message, status, "配置文件过大或已损坏");
  }
  if (!CheckConfigContent(bytes.size(), bytes.substr(0, kConfigCheckBytes), message)) {
    status = LoadFailed;
    return false;
  }
  const IniDocument document = IniDocument::Parse(DecodeConfigText(bytes));

  std::size_t namesLength = 0;
  for (const std::string& name : document.SectionNames()) {
    namesLength += Utf16Length(name) + 1;
  }
  // The names, each with its terminator, and a final terminator must fit with room to spare.
  if (namesLength >= kSectionNamesRoom - 2) {
    return Fail(message, status, "配置节数量超出读取上限");
  }

  bool appSeen = false;
  int deviceSections = 0;
  int ignored = 0;
  std::unordered_set<std::string> deviceSectionNames;
  for (const std::string& name : document.SectionNames()) {
    if (EqualsIgnoreAsciiCase(name, "App")) {
      appSeen = true;
      continue;
    }
    if (name.size() < 6 || !EqualsIgnoreAsciiCase(std::string_view(name).substr(0, 6), "Device")) {
      continue;
    }
    ++deviceSections;
    const bool repeated = !deviceSectionNames.insert(FoldAsciiCase(name)).second;
    DeviceConfig device;
    if (devices.size() >= static_cast<std::size_t>(kMaxDevices)) {
      ++ignored;
    } else if (repeated) {
      // A second section of the same name cannot be read on its own (look-ups find the first),
      // so it is skipped and reported rather than read as a copy of the first.
      ++ignored;
    } else if (!HasDeviceKeys(document, name)) {
      ++ignored;
    } else if (!ReadDeviceSection(document, name, device)) {
      ++ignored;
    } else {
      devices.push_back(std::move(device));
    }
  }

  if (bytes.size() > kSmallFileBytes && !appSeen && deviceSections == 0) {
    devices.clear();
    return Fail(message, status, "未找到有效的应用配置节");
  }

  bool renumbered = false;
  for (std::size_t i = 1; i < devices.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (EqualsIgnoreAsciiCase(devices[i].Id, devices[j].Id)) {
        devices[i].Id = AllocateDeviceId(devices);
        renumbered = true;
        break;
      }
    }
  }

  if (ignored > 0 || renumbered) {
    if (ignored > 0) {
      message = "已忽略 " + std::to_string(ignored) + " 个无效或未知型号的设备节";
    }
    if (renumbered) {
      if (!message.empty()) {
        message += "；";
      }
      message += "存在重复设备 ID，已自动重新编号";
    }
    status = LoadPartial;
    return true;
  }
  status = LoadOk;
  return true;
}

bool SaveConfiguration(const std::vector<DeviceConfig>& devices) {
  return SaveConfiguration(ConfigFilePath(), devices);
}

bool SaveConfiguration(const std::string& path, const std::vector<DeviceConfig>& devices) {
  return SaveConfiguration(path, devices, ReadStationSettings(path), nullptr);
}

bool SaveConfiguration(const std::string& path, const std::vector<DeviceConfig>& devices,
                       const StationSettings& settings, std::string* keptCopy) {
  SetIfWanted(keptCopy, "");
  if (devices.size() > static_cast<std::size_t>(kMaxDevices)) {
    return false;
  }
  // A configuration file that is a symbolic link stays one: the save goes to the file it names.
  const std::string target = ResolveFileLinks(path);
  if (target.empty()) {
    return false;
  }
  RemoveTemporaryFilesOfEndedProcesses(target);
  const std::string temp = TemporaryFileName(target);
  // A temporary file of this process id can only be left over from an earlier run.
  if (RemoveFile(temp) != 0) {
    return false;
  }

  std::optional<unsigned> mode;  // a new file gets what the umask allows
  // A new file is written the way this system writes text; an existing one keeps the encoding
  // and line ends it was read with (a GBK file stays GBK, CR LF stays CR LF).
  ConfigTextFormat format = SystemConfigTextFormat();
  PathInfo info;
  if (QueryPath(target, info) == 0) {
    // rename() would replace a read-only file without asking: refuse, as the file's owner meant.
    if (info.isDirectory || !IsWritableFile(target, info)) {
      return false;
    }
    mode = info.mode & 0777;
    std::string old;
    unsigned oldMode = 0;
    // A file the pre-check refuses (damaged, an unsupported encoding) was never read: it gets
    // the system's format.
    std::string refusal;
    if (ReadWholeFile(target, old, oldMode) == 0 &&
        CheckConfigContent(old.size(), std::string_view(old).substr(0, kConfigCheckBytes), refusal)) {
      format = DetectConfigTextFormat(old);
    }
  }

  const std::string text = EncodeConfigText(FormatConfiguration(devices, settings), format);
  if (WriteNewFile(temp, text, mode) != 0) {
    RemoveFile(temp);
    return false;
  }
  const int renameError = RenamePath(temp, target);
  if (renameError == 0) {
    SyncParentDirectory(target);
    return true;
  }
  if (!IsRenameImpossibleError(renameError)) {
    RemoveFile(temp);
    return false;
  }

  // The file cannot be replaced by a rename (it is bind-mounted, for example): its content is
  // written in place. Meanwhile the complete new content waits under a name that no clean-up
  // removes, so that it survives even a kill during the overwrite.
  const std::string pending = StampedFileName(target, "unsaved", LocalTimeNow());
  const std::string& copy = RenamePath(temp, pending) == 0 ? pending : temp;
  bool restored = true;
  const int error = OverwriteFileInPlace(target, text, restored);
  if (error == 0 || restored) {
    // Saved, or the old file is intact again: the copy is not needed.
    RemoveFile(copy);
    return error == 0;
  }
  SetIfWanted(keptCopy, copy);
  return false;
}

bool BackupConfigFile(std::string* backupPath, std::string* error) {
  return BackupConfigFile(ConfigFilePath(), backupPath, error);
}

bool BackupConfigFile(const std::string& path, std::string* backupPath, std::string* error) {
  PathInfo info;
  if (QueryPath(path, info) != 0) {
    SetIfWanted(backupPath, "");
    return true;
  }
  const std::string backup = BackupFileName(path, LocalTimeNow());
  std::string bytes;
  unsigned mode = 0;
  int copyError = ReadWholeFile(path, bytes, mode);
  if (copyError == 0) {
    // Never written in place: a backup cut short by a kill would look like a good one, and a
    // symbolic link at the backup name must not lead the copy onto another file.
    copyError = WriteFileThroughTemporary(path, backup, bytes, mode);
  }
  if (copyError != 0) {
    SetIfWanted(error, "无法备份原配置文件（错误 " + std::to_string(static_cast<unsigned>(copyError)) + "）");
    return false;
  }
  SetIfWanted(backupPath, backup);
  return true;
}

bool ResetConfigFile(std::string* error, std::string* backupPath) {
  return ResetConfigFile(ConfigFilePath(), error, backupPath);
}

bool ResetConfigFile(const std::string& path, std::string* error, std::string* backupPath) {
  std::string backup;
  if (!BackupConfigFile(path, &backup, error)) {
    return false;
  }
  SetIfWanted(backupPath, backup);
  if (!SaveConfiguration(path, {})) {
    SetIfWanted(error, "无法写入空配置文件");
    return false;
  }
  return true;
}

}  // namespace velmora
