// velmora-cli read: reads one module once, the way the device editor's communication test does,
// and prints the same listing of its channels.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_command.h"
#include "json_text.h"
#include "l10n/message_patterns.h"
#include "modbus/device_read.h"
#include "modbus/device_reading.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"

namespace velmora::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

constexpr const char* kUsage =
    "read (--tcp HOST:PORT | --com N [--baud B] [--format N,8,1|E,8,1|O,8,1|N,8,2]) --slave N "
    "(--model NAME | --model-id N) [--json]";

constexpr int kMinSlave = 1;
constexpr int kMaxSlave = 247;

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

int BadArguments(const std::string& reason) {
  std::cerr << "velmora-cli read: " << reason << "\n"
            << "usage: velmora-cli " << kUsage << "\n";
  return kExitBadArguments;
}

struct ReadRequest {
  DeviceConfig device;
  bool json = false;
};

// Fills the request from the arguments; on failure reason says what is wrong.
bool ParseArguments(const std::vector<std::string>& args, ReadRequest& request, std::string& reason) {
  DeviceConfig& device = request.device;
  std::optional<std::string> tcp;
  std::optional<int> com;
  std::optional<int> baud;
  std::optional<std::string> format;
  std::optional<int> slave;
  std::optional<int> modelId;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--json") {
      request.json = true;
      continue;
    }
    const bool known = arg == "--tcp" || arg == "--com" || arg == "--baud" || arg == "--format" ||
                       arg == "--slave" || arg == "--model" || arg == "--model-id";
    if (!known) {
      reason = "unknown argument '" + arg + "'";
      return false;
    }
    if (i + 1 >= args.size()) {
      reason = arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    auto number = [&](std::optional<int>& target) {
      if (target) {
        reason = arg + " is given twice";
        return false;
      }
      target = ParseInt(value);
      if (!target) {
        reason = arg + " needs a number, not '" + value + "'";
        return false;
      }
      return true;
    };
    if (arg == "--tcp") {
      if (tcp) {
        reason = "--tcp is given twice";
        return false;
      }
      tcp = value;
    } else if (arg == "--format") {
      if (format) {
        reason = "--format is given twice";
        return false;
      }
      format = value;
    } else if (arg == "--model") {
      if (modelId) {
        reason = "give the model once, by --model or --model-id";
        return false;
      }
      const auto model = FindModelByName(value);
      if (!model) {
        reason = "unknown model '" + value + "'";
        return false;
      }
      modelId = model->modelId;
    } else if (arg == "--model-id") {
      if (modelId) {
        reason = "give the model once, by --model or --model-id";
        return false;
      }
      if (!number(modelId)) {
        return false;
      }
      const bool inCatalogue = std::any_of(ModelCatalogue().begin(), ModelCatalogue().end(),
                                           [&](const ModelInfo& model) { return model.modelId == *modelId; });
      if (!inCatalogue) {
        reason = "no catalogue model has id " + value;
        return false;
      }
    } else if (!number(arg == "--com" ? com : arg == "--baud" ? baud : slave)) {
      return false;
    }
  }

  if (tcp.has_value() == com.has_value()) {
    reason = "give either --tcp HOST:PORT or --com N";
    return false;
  }
  if (!slave) {
    reason = "--slave is missing";
    return false;
  }
  if (*slave < kMinSlave || *slave > kMaxSlave) {
    reason = "--slave must be 1 to 247";
    return false;
  }
  if (!modelId) {
    reason = "--model or --model-id is missing";
    return false;
  }
  device.Slave = *slave;
  device.Model = *modelId;
  if (tcp) {
    if (baud || format) {
      reason = "--baud and --format belong to --com";
      return false;
    }
    const auto colon = tcp->rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt : ParseInt(std::string_view(*tcp).substr(colon + 1));
    if (colon == std::string::npos || colon == 0 || !port) {
      reason = "--tcp needs HOST:PORT, not '" + *tcp + "'";
      return false;
    }
    device.Interface = kInterfaceEthernet;
    device.Ip = tcp->substr(0, colon);
    device.TcpPort = *port;
    return true;
  }
  device.Interface = kInterfaceRs485;
  device.ComPort = *com;
  if (baud) {
    if (std::find(kBaudRates.begin(), kBaudRates.end(), *baud) == kBaudRates.end()) {
      reason = "unsupported baud rate " + std::to_string(*baud);
      return false;
    }
    device.Baud = *baud;
  }
  if (format) {
    struct LineFormat {
      std::string_view text;
      int parity;
      int stopBits;
    };
    constexpr LineFormat kFormats[] = {{"N,8,1", 0, 0}, {"O,8,1", 1, 0}, {"E,8,1", 2, 0}, {"N,8,2", 0, 2}};
    const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                    [&](const LineFormat& entry) { return entry.text == *format; });
    if (found == std::end(kFormats)) {
      reason = "--format must be N,8,1, E,8,1, O,8,1 or N,8,2, not '" + *format + "'";
      return false;
    }
    device.Parity = found->parity;
    device.StopBits = found->stopBits;
  }
  return true;
}

// The number of channel lines: the reading's channel count, or the model's when it reports none.
int ListedChannels(const ModelInfo& model, const DeviceReading& reading) {
  const int count = reading.channelCount > 0 ? reading.channelCount : model.channels;
  return std::min(count, kMaxChannels);
}

// The listing of the communication test, with "\n" line ends.
std::string FormatListing(const ModelInfo& model, const DeviceReading& reading) {
  std::string text = TranslateMessage("通讯正常，已一次读取全部通道：") + "\n";
  const int count = ListedChannels(model, reading);
  for (int k = 1; k <= count; ++k) {
    const bool showCurrent = !(model.layoutKind == kLayoutThreePhase && k > 3);
    const bool showVoltage = model.layoutKind == kLayoutCurrentVoltage || model.layoutKind == kLayoutThreePhase;
    const double current = reading.current[static_cast<std::size_t>(k - 1)];
    const double voltage = reading.voltage[static_cast<std::size_t>(k - 1)];
    char line[128];
    if (showCurrent && showVoltage) {
      std::snprintf(line, sizeof line, "通道%02d  电流=%06.2fA  电压=%05.1fV", k, current, voltage);
    } else if (showCurrent) {
      std::snprintf(line, sizeof line, "通道%02d  电流=%06.2fA", k, current);
    } else if (showVoltage) {
      std::snprintf(line, sizeof line, "通道%02d  电压=%05.1fV", k, voltage);
    } else {
      continue;
    }
    text += TranslateMessage(line) + "\n";
  }
  return text;
}

std::string FormatJson(bool ok, const std::string& message, const ModelInfo& model, const DeviceReading& reading) {
  const int count = ok ? ListedChannels(model, reading) : 0;
  return std::string("{\"ok\":") + (ok ? "true" : "false") +
         ",\"message\":" + JsonString(TranslateMessage(message)) +
         ",\"channelCount\":" + std::to_string(reading.channelCount) +
         ",\"hasVoltage\":" + std::to_string(reading.hasVoltage) +
         ",\"current\":" + JsonNumbers(reading.current.data(), count) +
         ",\"voltage\":" + JsonNumbers(reading.voltage.data(), count) + "}\n";
}

int RunRead(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: velmora-cli " << kUsage << "\n"
              << "Reads every channel of one module once and lists the values.\n"
              << "Exit status: 0 read, 1 the read failed (message on stderr), 2 bad arguments.\n";
    return kExitOk;
  }
  ReadRequest request;
  std::string reason;
  if (!ParseArguments(args, request, reason)) {
    return BadArguments(reason);
  }

  DeviceReading reading;
  std::string message;
  const bool ok = TestReadDevice(request.device, reading, message);
  const ModelInfo& model = FindModelById(request.device.Model);
  if (request.json) {
    std::cout << FormatJson(ok, message, model, reading) << std::flush;
    return ok ? kExitOk : kExitFailed;
  }
  if (!ok) {
    std::cerr << TranslateMessage(message) << "\n";
    return kExitFailed;
  }
  std::cout << FormatListing(model, reading) << std::flush;
  return kExitOk;
}

const CommandRegistration registration({"read", kUsage, &RunRead});

}  // namespace
}  // namespace velmora::cli
