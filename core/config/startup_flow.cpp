#include "config/startup_flow.h"

#include "config/config_store.h"

namespace velmora {

namespace {

std::string WithBackupPath(std::string line, const std::string& backupPath) {
  if (!backupPath.empty()) {
    line += "，原文件备份为: ";
    line += backupPath;
  }
  return line;
}

// A file that cannot be read reliably: reset it (after a backup) or start empty and leave it alone.
void RepairFailedLoad(const std::string& path, const std::string& reason, StartupFlowHost& host) {
  const std::string question = "配置文件异常或已损坏，无法可靠读取。\n\n文件：" + path + "\n原因：" + reason +
                               "\n\n是否将损坏文件备份并重置为空配置？\n选择“否”将以空白配置启动，并保留原文件。";
  if (!host.AskYesNo(question)) {
    host.AppendLog("配置文件损坏，已跳过加载并保留原文件");
    return;
  }
  std::string error;
  std::string backupPath;
  if (!ResetConfigFile(path, &error, &backupPath)) {
    host.ShowError(error);
    host.AppendLog("重置配置文件失败");
    return;
  }
  host.AppendLog(WithBackupPath("已重置配置文件", backupPath));
  if (!backupPath.empty()) {
    host.ShowInformation("已备份原文件并重置配置。\n\n备份位置：\n" + backupPath);
  }
}

// A file of which only some devices could be read: rewrite it with them (after a backup) or keep it.
void RepairPartialLoad(const std::string& path, const std::string& reason,
                       const std::vector<DeviceConfig>& devices, StartupFlowHost& host) {
  const std::string question = "配置文件部分内容异常。\n\n原因：" + reason + "\n已恢复 " +
                               std::to_string(devices.size()) + " 台设备。\n\n是否备份原文件并保存当前有效配置？";
  if (!host.AskYesNo(question)) {
    host.AppendLog("已加载部分有效配置，原文件未改动");
    return;
  }
  std::string backupPath;
  std::string error;
  if (!BackupConfigFile(path, &backupPath, &error)) {
    host.ShowError(error);
    return;
  }
  if (!SaveConfiguration(path, devices)) {
    host.ShowError("保存有效配置失败，请检查磁盘空间或文件是否被占用");
    return;
  }
  host.AppendLog(WithBackupPath("已保存修复后的配置", backupPath));
}

}  // namespace

std::vector<DeviceConfig> LoadAtStartup(StartupFlowHost& host) { return LoadAtStartup(ConfigFilePath(), host); }

std::vector<DeviceConfig> LoadAtStartup(const std::string& path, StartupFlowHost& host) {
  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadOk;
  LoadConfiguration(path, message, devices, status);
  if (status == LoadFailed) {
    RepairFailedLoad(path, message, host);
    devices.clear();
  } else if (status == LoadPartial) {
    RepairPartialLoad(path, message, devices, host);
  }
  return devices;
}

}  // namespace velmora
