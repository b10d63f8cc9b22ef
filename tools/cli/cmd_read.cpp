// velmora-cli read: reads one module once, the way the device editor's communication test does,
// and prints the same listing of its channels.

#include <CLI/CLI.hpp>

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
#include "platform/ipv4_text.h"
#include "platform/tcp_link.h"

namespace velmora::cli {
namespace {

// Slave addresses 1 to 247 are the Modbus unicast range; 0 and 248 are rejected by BuildDevice.
constexpr int kMinSlave = 1;
constexpr int kMaxSlave = 247;
constexpr int kMaxTcpPort = 65535;

// The whole text must be one decimal int: "" , "12a" or a value beyond int all give nullopt, while
// "-3" parses as -3, so callers check ranges themselves.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A dotted IPv4 address, or a host name (letters, digits, '-' and '.', as DNS names are). Text
// of digits and dots only is an address: it is never looked up as a name.
bool IsHostText(const std::string& host) {
  // 253 characters is the longest DNS name; empty text is never a host.
  if (host.empty() || host.size() > 253) return false;
  const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
  if (numeric) {
    std::uint32_t address = 0;
    return ParseDottedIpv4(host, address);
  }
  // A name may use only letters, digits, '-' and '.', and must not start with '-' or '.':
  // "plc-1.local" passes, "-plc" and "plc_1" fail.
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
             std::string::npos &&
         host.front() != '-' && host.front() != '.';
}

// The IPv4 address of a host name as the system resolves it (the hosts file, DNS); a dotted
// address stays as it is. False with the reason when the name has no IPv4 address.
bool ResolveIpv4(const std::string& host, std::string& address, std::string& reason) {
  std::uint32_t parsed = 0;
  // A dotted address is copied through without a lookup.
  if (ParseDottedIpv4(host, parsed)) {
    address = host;
    return true;
  }
  std::string why;
  if (!ResolveHostIpv4(host, address, why)) {
    reason = TranslateMessage("无法解析主机名 " + host + "：" + why);
    return false;
  }
  return true;
}

// The options as given; CLI11 checks names, values present and repeats, the rest is checked here.
struct ReadOptions {
  // Values are kept as text so BuildDevice can quote exactly what the user typed when it rejects
  // one.
  std::string tcp;
  std::string com;
  std::string baud;
  std::string format;
  std::string slave;
  std::string model;
  std::string modelId;
  bool json = false;
  // Define stores these pointers; Given() uses their counts to tell a supplied option from an
  // empty default.
  CLI::Option* tcpOption = nullptr;
  CLI::Option* comOption = nullptr;
  CLI::Option* baudOption = nullptr;
  CLI::Option* formatOption = nullptr;
  CLI::Option* slaveOption = nullptr;
  CLI::Option* modelOption = nullptr;
  CLI::Option* modelIdOption = nullptr;
};

// A null option pointer counts as not given.
bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

// Fills the device from the options; on failure reason says what is wrong.
bool BuildDevice(const ReadOptions& options, DeviceConfig& device, std::string& reason) {
  // Leaves target empty when the option is absent; a given but unparsable value fails with the
  // option's name in the reason.
  const auto number = [&reason](const CLI::Option* option, const std::string& value, std::optional<int>& target) {
    if (!Given(option)) {
      return true;
    }
    target = ParseInt(value);
    if (!target) {
      reason = option->get_name() + " needs a number, not '" + value + "'";
      return false;
    }
    return true;
  };
  std::optional<int> com;
  std::optional<int> baud;
  std::optional<int> slave;
  std::optional<int> modelId;
  if (!number(options.comOption, options.com, com) || !number(options.baudOption, options.baud, baud) ||
      !number(options.slaveOption, options.slave, slave)) {
    return false;
  }
  // Giving both --model and --model-id is refused even when they name the same model.
  if (Given(options.modelOption) && Given(options.modelIdOption)) {
    reason = "give the model once, by --model or --model-id";
    return false;
  }
  if (Given(options.modelOption)) {
    const auto model = FindModelByName(options.model);
    if (!model) {
      std::string names;
      for (const ModelInfo& model : ModelCatalogue()) {
        names += (names.empty() ? "" : ", ") + std::string(model.modelName);
      }
      // The reason lists every catalogue name, comma-separated, to show what is accepted.
      reason = TranslateMessage("未知型号“" + options.model + "”，可用的型号：" + names);
      return false;
    }
    modelId = model->modelId;
  } else if (Given(options.modelIdOption)) {
    if (!number(options.modelIdOption, options.modelId, modelId)) {
      return false;
    }
    // The id must match a catalogue entry, so a well-formed but unknown number is refused here
    // rather than at read time.
    const bool inCatalogue = std::any_of(ModelCatalogue().begin(), ModelCatalogue().end(),
                                         [&](const ModelInfo& model) { return model.modelId == *modelId; });
    if (!inCatalogue) {
      reason = "no catalogue model has id " + options.modelId;
      return false;
    }
  }

  const bool tcp = Given(options.tcpOption);
  // Exactly one interface: --tcp with --com, or neither, fails; for example only --com 3 gives tcp
  // false and com set, which passes.
  if (tcp == com.has_value()) {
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
  // Fields not set below keep DeviceConfig's defaults, such as the baud rate when --baud is
  // absent.
  device.Slave = *slave;
  device.Model = *modelId;
  if (tcp) {
    // --baud and --format have no meaning on TCP, so giving either with --tcp is an error.
    if (baud || Given(options.formatOption)) {
      reason = "--baud and --format belong to --com";
      return false;
    }
    const std::string& address = options.tcp;
    // The last ':' splits host from port: "plc:502" gives host "plc" and port 502, while "plc:"
    // fails because ParseInt("") is empty.
    const auto colon = address.rfind(':');
    const auto port =
        colon == std::string::npos ? std::nullopt : ParseInt(std::string_view(address).substr(colon + 1));
    const std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
    if (colon == std::string::npos || !port || !IsHostText(host)) {
      reason = TranslateMessage("--tcp 需要 主机:端口（IPv4 地址或主机名），而不是“" + address + "”");
      return false;
    }
    // The port parses as any int, so "plc:70000" or "plc:0" reach this range check and fail here.
    if (*port < 1 || *port > kMaxTcpPort) {
      reason = TranslateMessage("--tcp 的端口必须是 1 到 65535，而不是 " + std::to_string(*port));
      return false;
    }
    device.Interface = kInterfaceEthernet;
    // The host is stored as typed; Run resolves a name to its IPv4 address just before reading.
    device.Ip = host;
    device.TcpPort = *port;
    return true;
  }
  device.Interface = kInterfaceRs485;
  device.ComPort = *com;
  if (baud) {
    // Only rates listed in kBaudRates are accepted.
    if (std::find(kBaudRates.begin(), kBaudRates.end(), *baud) == kBaudRates.end()) {
      reason = "unsupported baud rate " + std::to_string(*baud);
      return false;
    }
    device.Baud = *baud;
  }
  if (Given(options.formatOption)) {
    struct LineFormat {
      std::string_view text;
      int parity;
      int stopBits;
    };
    // Matching is exact and case-sensitive ("n,8,1" fails); parity 0, 1, 2 come from N, O, E and
    // stopBits is 0 for the one-stop-bit formats and 2 for "N,8,2".
    constexpr LineFormat kFormats[] = {{"N,8,1", 0, 0}, {"O,8,1", 1, 0}, {"E,8,1", 2, 0}, {"N,8,2", 0, 2}};
    const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                    [&](const LineFormat& entry) { return entry.text == options.format; });
    if (found == std::end(kFormats)) {
      reason = "--format must be N,8,1, E,8,1, O,8,1 or N,8,2, not '" + options.format + "'";
      return false;
    }
    device.Parity = found->parity;
    device.StopBits = found->stopBits;
  }
  return true;
}

// The number of channel lines: the reading's channel count, or the model's when it reports none.
int ListedChannels(const ModelInfo& model, const DeviceReading& reading) {
  // A reading that reports no channels falls back to the model's count, e.g. 0 and a 16-channel
  // model give 16 lines; either way the count is capped at kMaxChannels.
  const int count = reading.channelCount > 0 ? reading.channelCount : model.channels;
  return std::min(count, kMaxChannels);
}

// The listing of the communication test, with "\n" line ends.
std::string FormatListing(const ModelInfo& model, const DeviceReading& reading) {
  std::string text = TranslateMessage("通讯正常，已一次读取全部通道：") + "\n";
  const int count = ListedChannels(model, reading);
  for (int k = 1; k <= count; ++k) {
    // Three-phase layouts list current only for channels 1 to 3, so channel 4 and up show voltage
    // alone; current-voltage layouts show both, other layouts current only.
    const bool showCurrent = !(model.layoutKind == kLayoutThreePhase && k > 3);
    const bool showVoltage = model.layoutKind == kLayoutCurrentVoltage || model.layoutKind == kLayoutThreePhase;
    const double current = reading.current[static_cast<std::size_t>(k - 1)];
    const double voltage = reading.voltage[static_cast<std::size_t>(k - 1)];
    char line[128];
    if (showCurrent && showVoltage) {
      // Zero-padded widths keep columns aligned: 5.3 A prints as "005.30A" and 5 V as "005.0V".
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

Json FormatJson(bool ok, const std::string& message, const ModelInfo& model, const DeviceReading& reading) {
  // On failure the arrays are empty, but channelCount and hasVoltage still carry whatever the
  // reading holds; the voltage array has the same length as current whatever hasVoltage says.
  const int count = ok ? ListedChannels(model, reading) : 0;
  Json out;
  out["ok"] = ok;
  out["message"] = TranslateMessage(message);
  out["channelCount"] = reading.channelCount;
  out["hasVoltage"] = reading.hasVoltage;
  out["current"] = JsonNumbers(reading.current.data(), count);
  out["voltage"] = JsonNumbers(reading.voltage.data(), count);
  return out;
}

// CLI11 fills options_ through Define, Check turns them into device_ (failing before any I/O on
// bad input), and Run reads the device once.
class ReadCommand : public CliCommand {
 public:
  std::string Usage() const override {
    return "read (--tcp HOST:PORT | --com N [--baud B] [--format N,8,1|E,8,1|O,8,1|N,8,2]) --slave N "
           "(--model NAME | --model-id N) [--json]";
  }

  std::string Help() const override {
    return TranslateMessage("读取一台模块的全部通道一次并列出数值，如同设备编辑器的通讯测试。\n");
  }

  std::vector<ExitStatus> ExitStatuses() const override {
    return {{kExitOk, TranslateMessage("已读取")},
            {kExitFailed, TranslateMessage("读取失败（消息在标准错误上；--json 时在输出的 message 里）")}};
  }

  void Define(CLI::App& app) override {
    options_.tcpOption =
        app.add_option("--tcp", options_.tcp,
                       TranslateMessage("以太网模块或网关：IPv4 地址或主机名，端口 1 到 65535"))
            ->type_name("HOST:PORT");
    options_.comOption =
        app.add_option("--com", options_.com, TranslateMessage("RS485 串口号（COMn，1 到 256）"))
            ->type_name("N");
    options_.baudOption =
        app.add_option("--baud", options_.baud, TranslateMessage("串口波特率（默认 9600）"))->type_name("B");
    options_.formatOption =
        app.add_option("--format", options_.format,
                       TranslateMessage("串口数据格式：N,8,1（默认）、E,8,1、O,8,1 或 N,8,2"))
            ->type_name("FORMAT");
    options_.slaveOption =
        app.add_option("--slave", options_.slave, TranslateMessage("从站地址，1 到 247"))->type_name("N");
    options_.modelOption =
        app.add_option("--model", options_.model, TranslateMessage("型号名称（不分大小写，如 QX-16C-R1）"))
            ->type_name("NAME");
    options_.modelIdOption =
        app.add_option("--model-id", options_.modelId, TranslateMessage("型号编号（0 到 15）"))
            ->type_name("N");
    app.add_flag("--json", options_.json, TranslateMessage("输出一个 JSON 对象"));
  }

  // All validation happens here, so Run can assume device_ is complete.
  bool Check(std::string& reason) override { return BuildDevice(options_, device_, reason); }

  int Run() override {
    if (device_.Interface == kInterfaceEthernet) {
      std::string reason;
      // Only Ethernet devices need a host name resolved; device_.Ip is overwritten with the dotted
      // address.
      if (!ResolveIpv4(device_.Ip, device_.Ip, reason)) {
        std::cerr << reason << "\n";
        return kExitFailed;
      }
    }
    DeviceReading reading;
    std::string message;
    const bool ok = TestReadDevice(device_, reading, message);
    // The model id was confirmed against the catalogue in Check, so the lookup is expected to find
    // an entry.
    const ModelInfo& model = FindModelById(device_.Model);
    if (options_.json) {
      // In JSON mode a failed read is still printed on stdout with its message, and only the exit
      // status tells failure.
      std::cout << JsonText(FormatJson(ok, message, model, reading)) << "\n" << std::flush;
      return ok ? kExitOk : kExitFailed;
    }
    if (!ok) {
      std::cerr << TranslateMessage(message) << "\n";
      return kExitFailed;
    }
    std::cout << FormatListing(model, reading) << std::flush;
    return kExitOk;
  }

 private:
  ReadOptions options_;
  DeviceConfig device_;
};

// Registers the command under the name "read" during static initialisation.
const CommandRegistration cmdReadRegistration(RegisterCommand<ReadCommand>("read"));

}  // namespace
}  // namespace velmora::cli
