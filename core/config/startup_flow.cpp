#include "config/startup_flow.h"

#include "config/config_store.h"
#include "config/station_settings.h"
#include "platform/display_path.h"

namespace velmora {

namespace {

std::string WithBackupPath(std::string line, const std::string& backupPath) {
  if (!backupPath.empty()) {
    line += "，原文件备份为: ";
    line += DisplayPath(backupPath);
  }
  return line;
}

// A file that cannot be read reliably: reset it (after a backup) or start empty and leave it alone.
// True when the file stays as it was, without a backup.
bool RepairFailedLoad(const std::string& path, const std::string& reason, StartupFlowHost& host) {
  const std::string question = "配置文件异常或已损坏，无法可靠读取。\n\n文件：" + DisplayPath(path) + "\n原因：" + reason +
                               "\n\n是否将损坏文件备份并重置为空配置？\n选择“否”将以空白配置启动，并保留原文件。";
  if (!host.AskYesNo(question)) {
    host.AppendLog("配置文件损坏，已跳过加载并保留原文件");
    return true;
  }
  std::string error;
  std::string backupPath;
  if (!ResetConfigFile(path, &error, &backupPath)) {
    host.ShowError(error);
    host.AppendLog("重置配置文件失败");
    // A reset whose backup was made failed only in writing the empty configuration.
    return backupPath.empty();
  }
  host.AppendLog(WithBackupPath("已重置配置文件", backupPath));
  if (!backupPath.empty()) {
    host.ShowInformation("已备份原文件并重置配置。\n\n备份位置：\n" + DisplayPath(backupPath));
  }
  return false;
}

// A file of which only some devices could be read: rewrite it with them (after a backup) or keep it.
// True when the file stays as it was, without a backup.
bool RepairPartialLoad(const std::string& path, const std::string& reason,
                       const std::vector<DeviceConfig>& devices, StartupFlowHost& host) {
  const std::string question = "配置文件部分内容异常。\n\n原因：" + reason + "\n已恢复 " +
                               std::to_string(devices.size()) + " 台设备。\n\n是否备份原文件并保存当前有效配置？";
  if (!host.AskYesNo(question)) {
    host.AppendLog("已加载部分有效配置，原文件未改动");
    return true;
  }
  std::string backupPath;
  std::string error;
  if (!BackupConfigFile(path, &backupPath, &error)) {
    host.ShowError(error);
    return true;
  }
  if (!SaveConfiguration(path, devices)) {
    host.ShowError("保存有效配置失败，请检查磁盘空间或文件是否被占用");
    return false;
  }
  host.AppendLog(WithBackupPath("已保存修复后的配置", backupPath));
  return false;
}

}  // namespace

StartupOutcome RunStartupFlow(const std::string& path, StartupFlowHost& host) {
  std::string message;
  StartupOutcome outcome;
  LoadStatus status = LoadOk;
  LoadConfiguration(path, message, outcome.devices, status);
  if (status == LoadFailed) {
    outcome.backupBeforeSave = RepairFailedLoad(path, message, host);
    outcome.devices.clear();
  } else if (status == LoadPartial) {
    outcome.backupBeforeSave = RepairPartialLoad(path, message, outcome.devices, host);
  }
  if (status != LoadOk) {
    outcome.loadProblem = message;
    outcome.rewritten = !outcome.backupBeforeSave;
  }
  return outcome;
}

std::vector<DeviceConfig> LoadAtStartup(StartupFlowHost& host) { return LoadAtStartup(ConfigFilePath(), host); }

std::vector<DeviceConfig> LoadAtStartup(const std::string& path, StartupFlowHost& host) {
  return RunStartupFlow(path, host).devices;
}

bool SaveDeviceList(const std::string& path, const std::vector<DeviceConfig>& devices, bool& backupBeforeSave,
                    StartupFlowHost& host) {
  if (backupBeforeSave) {
    // The operator chose to keep this file although it was not loaded completely: the save
    // would replace what was not loaded, so a copy of it is kept first.
    std::string backupPath;
    std::string error;
    if (!BackupConfigFile(path, &backupPath, &error)) {
      host.AppendLog("原配置文件未完整加载，保存前备份失败: " + error);
      return false;
    }
    backupBeforeSave = false;
    if (!backupPath.empty()) {
      host.AppendLog("原配置文件未完整加载，保存前已备份为: " + DisplayPath(backupPath));
    }
  }
  std::string keptCopy;
  if (!SaveConfiguration(path, devices, ReadStationSettings(path), &keptCopy)) {
    if (!keptCopy.empty()) {
      host.AppendLog("新配置未能写入配置文件，完整内容已另存为: " + keptCopy);
    }
    return false;
  }
  return true;
}

}  // namespace velmora
