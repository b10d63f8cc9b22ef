// velmora-cli modbus-map: writes the register map of the station's Modbus server for a
// configuration as CSV, one line per value of every served device (unit id, device, address,
// registers, type, meaning), for the engineer who sets up the DCS, PLC or SCADA that reads it.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli_command.h"
#include "config/config_store.h"
#include "history_output.h"
#include "l10n/message_patterns.h"
#include "model/device_config.h"
#include "platform/file_ops.h"
#include "upstream/register_map.h"

namespace velmora::cli {

namespace {

std::string MapCsv(const std::vector<RegisterMapRow>& rows) {
  std::string text = "unit,device_id,device_name,address,registers,type,meaning\n";
  for (const RegisterMapRow& row : rows) {
    text += std::to_string(row.unit) + "," + CsvField(row.deviceId) + "," + CsvField(row.deviceName) + "," +
            std::to_string(row.address) + "," + std::to_string(row.words) + "," + row.type + "," +
            CsvField(TranslateMessage(row.meaning)) + "\n";
  }
  return text;
}

// Writes the file under a temporary name and renames it over the target, so a reader never sees
// half a map.
bool WriteWhole(const std::string& path, const std::string& text, std::string& message) {
  const std::string temp = TemporaryFileName(path);
  RemoveFile(temp);
  if (WriteNewFile(temp, text, std::nullopt) != 0 || RenamePath(temp, path) != 0) {
    RemoveFile(temp);
    message = "无法写入寄存器表文件：" + path;
    return false;
  }
  SyncParentDirectory(path);
  return true;
}

class ModbusMapCommand : public CliCommand {
 public:
  std::string Usage() const override { return "modbus-map CONFIG.ini -o MAP.csv"; }

  std::string Help() const override {
    return TranslateMessage(
        "把 CONFIG.ini 的 Modbus 服务寄存器表写成 CSV：每台提供服务的设备的每个值一行"
        "（单元标识、设备、地址、寄存器数、类型、含义）；-o - 写到标准输出。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("寄存器表已写出")},
            {kExitFailed, TranslateMessage("配置无法载入或文件无法写入")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("CONFIG.ini", path_, TranslateMessage("站点的配置文件"))->required();
    app.add_option("-o,--output", output_, TranslateMessage("CSV 文件（- 为标准输出）"))->required();
  }

  bool Check(std::string& reason) override {
    if (path_.empty() || output_.empty()) {
      reason = "CONFIG.ini and -o need a file name";
      return false;
    }
    return true;
  }

  int Run() override {
    std::vector<DeviceConfig> devices;
    std::string message;
    LoadStatus status = LoadFailed;
    if (!LoadConfiguration(path_, message, devices, status)) {
      std::cerr << TranslateMessage(message) << "\n";
      return kExitFailed;
    }
    if (status == LoadPartial) std::cerr << TranslateMessage(message) << "\n";
    const std::string text = MapCsv(RegisterMapRows(devices));
    if (output_ == "-") {
      std::cout << text;
      return kExitOk;
    }
    if (!WriteWhole(output_, text, message)) {
      std::cerr << TranslateMessage(message) << "\n";
      return kExitFailed;
    }
    return kExitOk;
  }

 private:
  std::string path_;
  std::string output_;
};

const CommandRegistration cmdModbusMapRegistration(RegisterCommand<ModbusMapCommand>("modbus-map"));

}  // namespace

}  // namespace velmora::cli
