// velmora-cli check-config: loads a configuration file the way the program does at start-up and
// reports what it found. The file is only read.

#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli_command.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "model/text_units.h"
#include "platform/file_ops.h"
#if VELMORA_WITH_REPORTS
#include "report/report_schedule.h"
#endif

namespace velmora::cli {

namespace {

// Each limit becomes an object with its set flag and its value. The value goes through JsonNumber
// rather than being assigned directly.
Json JsonLimit(const AlarmLimit& limit) {
  Json out;
  out["set"] = limit.set;
  out["value"] = JsonNumber(limit.value);
  return out;
}

// The keys repeat the DeviceConfig member names, so the JSON follows the configuration's own field
// names. Each channel carries its four limits IMin, IMax, UMin and UMax.
Json JsonDevice(const DeviceConfig& device) {
  Json out;
  out["Id"] = device.Id;
  out["Name"] = device.Name;
  out["Model"] = device.Model;
  out["Interface"] = device.Interface;
  out["Enabled"] = device.Enabled;
  out["Slave"] = device.Slave;
  out["Interval"] = device.Interval;
  out["ComPort"] = device.ComPort;
  out["Baud"] = device.Baud;
  out["Parity"] = device.Parity;
  out["StopBits"] = device.StopBits;
  out["Ip"] = device.Ip;
  out["TcpPort"] = device.TcpPort;
  Json channels = Json::array();
  for (const ChannelConfig& channel : device.Channels) {
    Json entry;
    entry["ChName"] = channel.ChName;
    entry["IMin"] = JsonLimit(channel.IMin);
    entry["IMax"] = JsonLimit(channel.IMax);
    entry["UMin"] = JsonLimit(channel.UMin);
    entry["UMax"] = JsonLimit(channel.UMax);
    channels.push_back(std::move(entry));
  }
  out["channels"] = std::move(channels);
  return out;
}

std::string DeviceLine(const DeviceConfig& device) {
  std::string line = device.Id + "  " + device.Name + "  " + std::string(FindModelById(device.Model).modelName) +
                     "  " + InterfaceText(device.Interface);
  // Any interface other than kInterfaceEthernet is printed with the serial fields.
  if (device.Interface == kInterfaceEthernet) {
    line += " " + device.Ip + ":" + std::to_string(device.TcpPort);
  } else {
    line += " COM" + std::to_string(device.ComPort) + " " + std::to_string(device.Baud) + " " +
            LineFormatText(device.Parity, device.StopBits);
  }
  // Enabled is numeric; any nonzero value prints as enabled.
  line += "  slave " + std::to_string(device.Slave) + "  interval " + std::to_string(device.Interval) + " ms  " +
          (device.Enabled != 0 ? "enabled" : "disabled");
  return line;
}

// LoadFailed, and any value outside the three named cases, falls out of the switch to kExitFailed.
int ExitCodeOf(LoadStatus status) {
  switch (status) {
    case LoadOk:
      return kExitOk;
    case LoadPartial:
      return kExitPartial;
    case LoadFailed:
      break;
  }
  return kExitFailed;
}

class CheckConfigCommand : public CliCommand {
 public:
  std::string Usage() const override { return "check-config CONFIG.ini [--json]"; }

  std::string Help() const override {
    return TranslateMessage(
        "按程序启动时的方式载入配置文件并报告结果（状态、消息、设备）；文件只读不写。\n"
        "文件不存在是错误（窗口启动时则以空配置开始）。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("LoadOk：配置完好")},
            {kExitFailed, TranslateMessage("LoadFailed：文件不存在、无法读取或已损坏")},
            {kExitPartial, TranslateMessage("LoadPartial：载入了，但跳过了部分内容或修复了重复的编号")}};
  }

  void Define(CLI::App& app) override {
    app.add_option("CONFIG.ini", path_, TranslateMessage("要检查的配置文件"))->required();
    app.add_flag("--json", json_, TranslateMessage("输出一个 JSON 对象（status、message、devices）"));
  }

  // CLI11 already requires the argument; this check also refuses an explicitly empty one such as
  // "".
  bool Check(std::string& reason) override {
    if (path_.empty()) {
      reason = "CONFIG.ini is empty";
      return false;
    }
    return true;
  }

  int Run() override {
    std::string message;
    std::vector<DeviceConfig> devices;
    // Starts as LoadFailed, so a path that cannot be queried reports failure without
    // LoadConfiguration ever running.
    LoadStatus status = LoadFailed;
    // The window starts empty on a missing file; a check of a named file that is not there fails.
    // Through the platform layer: on Windows the path is UTF-8 and must reach the UTF-16 calls.
    PathInfo info;
    // QueryPath returns an errno-style code. A missing file gets its own message; any other error
    // is reported with strerror's text.
    if (const int error = QueryPath(path_, info); error != 0) {
      message = IsMissingPathError(error)
                    ? "配置文件不存在：" + path_
                    : "配置文件无法打开：" + path_ + "（" + std::strerror(error) + "）";
    } else {
      // LoadConfiguration sets message, devices and status itself.
      LoadConfiguration(path_, message, devices, status);
    }
    // Settings that load but do not do what they say, named (the rest of the station runs): an
    // Events name that is no event's, a report format the station does not write.
    std::vector<std::string> problems;
    // Settings are read only for a file that loaded, so a missing or broken file reports just its
    // load failure.
    if (status != LoadFailed) {
      const StationSettings settings = ReadStationSettings(path_);
      problems = settings.notify.eventsProblems;
#if VELMORA_WITH_REPORTS
#ifdef VELMORA_CLI_PDF
      // Chosen at compile time from whether this tool is built with VELMORA_CLI_PDF, and passed to
      // the report-format check.
      constexpr bool kWithPdf = true;
#else
      constexpr bool kWithPdf = false;
#endif
      for (std::string& problem : report::ScheduledReportFormatProblems(settings.report, kWithPdf)) {
        problems.push_back(std::move(problem));
      }
#endif
    }
    // Problems only lower LoadOk to LoadPartial. LoadPartial stays as it is, and LoadFailed never
    // has problems because the settings were not read.
    if (!problems.empty() && status == LoadOk) status = LoadPartial;

    if (json_) {
      Json out;
      out["status"] = LoadStatusName(status);
      // The message is translated in both outputs, so "message" holds the translated text, as
      // "problems" does.
      out["message"] = TranslateMessage(message);
      out["devices"] = Json::array();
      for (const DeviceConfig& device : devices) {
        out["devices"].push_back(JsonDevice(device));
      }
      // Only where there are any, so a sound file's answer stays as it was.
      for (const std::string& problem : problems) {
        out["problems"].push_back(TranslateMessage(problem));
      }
      std::cout << JsonText(out) << "\n";
    } else {
      std::cout << "status: " << LoadStatusName(status) << "\n";
      std::cout << "message: " << TranslateMessage(message) << "\n";
      for (const std::string& problem : problems) {
        std::cout << "problem: " << TranslateMessage(problem) << "\n";
      }
      // The count comes before the device lines, one line per device, so a reader knows how many
      // lines follow.
      std::cout << "devices: " << devices.size() << "\n";
      for (const DeviceConfig& device : devices) {
        std::cout << DeviceLine(device) << "\n";
      }
    }
    std::cout.flush();
    // The exit code follows the final status, so problems in an otherwise sound file give
    // kExitPartial.
    return ExitCodeOf(status);
  }

 private:
  // Set from the required positional argument; Check refuses it when empty.
  std::string path_;
  // Chooses one JSON object instead of the "name: value" text lines.
  bool json_ = false;
};

// Registers the command under the name check-config through the initialisation of this
// namespace-scope object.
const CommandRegistration cmdCheckConfigRegistration(RegisterCommand<CheckConfigCommand>("check-config"));

}  // namespace

}  // namespace velmora::cli
