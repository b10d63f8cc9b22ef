// velmora-cli check-config: loads a configuration file the way the program does at start-up and
// reports what it found. The file is only read.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_command.h"
#include "config/config_store.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "model/text_units.h"

namespace velmora::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitPartial = 3;

constexpr const char* kUsage = "check-config CONFIG.ini [--json]";

std::string JsonLimit(const AlarmLimit& limit) {
  return std::string("{\"set\":") + (limit.set ? "true" : "false") + ",\"value\":" + JsonNumber(limit.value) + "}";
}

std::string JsonDevice(const DeviceConfig& device) {
  std::string out = "{";
  auto field = [&out](std::string_view key, const std::string& value) {
    if (out.size() > 1) {
      out += ',';
    }
    out += JsonString(key);
    out += ':';
    out += value;
  };
  field("Id", JsonString(device.Id));
  field("Name", JsonString(device.Name));
  field("Model", std::to_string(device.Model));
  field("Interface", std::to_string(device.Interface));
  field("Enabled", std::to_string(device.Enabled));
  field("Slave", std::to_string(device.Slave));
  field("Interval", std::to_string(device.Interval));
  field("ComPort", std::to_string(device.ComPort));
  field("Baud", std::to_string(device.Baud));
  field("Parity", std::to_string(device.Parity));
  field("StopBits", std::to_string(device.StopBits));
  field("Ip", JsonString(device.Ip));
  field("TcpPort", std::to_string(device.TcpPort));
  std::string channels = "[";
  for (std::size_t i = 0; i < device.Channels.size(); ++i) {
    const ChannelConfig& channel = device.Channels[i];
    if (i > 0) {
      channels += ',';
    }
    channels += "{\"ChName\":" + JsonString(channel.ChName) + ",\"IMin\":" + JsonLimit(channel.IMin) +
                ",\"IMax\":" + JsonLimit(channel.IMax) + ",\"UMin\":" + JsonLimit(channel.UMin) +
                ",\"UMax\":" + JsonLimit(channel.UMax) + "}";
  }
  channels += ']';
  field("channels", channels);
  out += '}';
  return out;
}

std::string DeviceLine(const DeviceConfig& device) {
  std::string line = device.Id + "  " + device.Name + "  " + std::string(FindModelById(device.Model).modelName) +
                     "  " + InterfaceText(device.Interface);
  if (device.Interface == kInterfaceEthernet) {
    line += " " + device.Ip + ":" + std::to_string(device.TcpPort);
  } else {
    line += " COM" + std::to_string(device.ComPort) + " " + std::to_string(device.Baud) + " " +
            LineFormatText(device.Parity, device.StopBits);
  }
  line += "  slave " + std::to_string(device.Slave) + "  interval " + std::to_string(device.Interval) + " ms  " +
          (device.Enabled != 0 ? "enabled" : "disabled");
  return line;
}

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

int RunCheckConfig(const std::vector<std::string>& args) {
  std::string path;
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg.empty() || arg.front() == '-' || !path.empty()) {
      path.clear();
      break;
    } else {
      path = arg;
    }
  }
  if (path.empty()) {
    std::cerr << "usage: velmora-cli " << kUsage << "\n";
    return kExitBadArguments;
  }

  std::string message;
  std::vector<DeviceConfig> devices;
  LoadStatus status = LoadFailed;
  LoadConfiguration(path, message, devices, status);

  if (json) {
    std::string out = "{\"status\":" + JsonString(LoadStatusName(status)) +
                      ",\"message\":" + JsonString(TranslateMessage(message)) + ",\"devices\":[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      out += JsonDevice(devices[i]);
    }
    out += "]}\n";
    std::cout << out;
  } else {
    std::cout << "status: " << LoadStatusName(status) << "\n";
    std::cout << "message: " << TranslateMessage(message) << "\n";
    std::cout << "devices: " << devices.size() << "\n";
    for (const DeviceConfig& device : devices) {
      std::cout << DeviceLine(device) << "\n";
    }
  }
  std::cout.flush();
  return ExitCodeOf(status);
}

const CommandRegistration registration({"check-config", kUsage, &RunCheckConfig});

}  // namespace

}  // namespace velmora::cli
