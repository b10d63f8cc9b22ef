/*
 * Turns the argument list into SimSettings in one pass. --tcp, --pty and --serial each append an
 * endpoint, while --alias, --baud, --format and --unit change the latest one, so their meaning
 * depends on order. Each helper checks one value and writes a message on failure. The first
 * failure ends parsing and leaves the settings partly filled. Unless --help was seen, at least one
 * endpoint must exist at the end.
 */
#include "sim_settings.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "model/model_catalogue.h"

namespace velmora::sim {
namespace {

// The only baud rates --baud accepts; any other number is refused.
constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// from_chars must consume the whole text: '12x', '', '+5' and values outside int give nullopt,
// while '-3' parses and is left to the callers' range checks.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool ParseModel(std::string_view text, int& modelId, std::string& error) {
  // id=N must match an id present in the catalogue; any other text is looked up as a model name,
  // and a failed lookup lists every catalogue name.
  if (text.starts_with("id=")) {
    const auto id = ParseInt(text.substr(3));
    const bool known = id && std::any_of(ModelCatalogue().begin(), ModelCatalogue().end(),
                                         [&](const ModelInfo& model) { return model.modelId == *id; });
    if (!known) {
      error = "no catalogue model has " + std::string(text);
      return false;
    }
    modelId = *id;
    return true;
  }
  const auto model = FindModelByName(text);
  if (!model) {
    std::string names;
    for (const ModelInfo& row : ModelCatalogue()) {
      names += (names.empty() ? "" : ", ") + std::string(row.modelName);
    }
    error = "unknown model '" + std::string(text) + "' (" + names + ", or id=N)";
    return false;
  }
  modelId = model->modelId;
  return true;
}

bool ParseUnit(std::string_view text, EndpointKind kind, UnitSettings& unit, std::string& error) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) {
    error = "--unit needs ID:MODEL[:OPTIONS], not '" + std::string(text) + "'";
    return false;
  }
  const auto second = text.find(':', first + 1);
  const std::string_view idText = text.substr(0, first);
  // For '3:QX:fault=silent', first is 1 and second is 4, giving id '3', model 'QX' and options
  // 'fault=silent'; without a second colon the model runs to the end and the options are empty.
  const std::string_view modelText = text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  const std::string_view optionText = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);

  // TCP accepts 0 to 255; RTU accepts 1 to 247 and so leaves out 0, which the RTU line treats as
  // broadcast.
  const int lowest = kind == EndpointKind::kTcp ? 0 : 1;
  const int highest = kind == EndpointKind::kTcp ? 255 : 247;
  const auto id = ParseInt(idText);
  if (!id || *id < lowest || *id > highest) {
    error = "unit id '" + std::string(idText) + "' must be " + std::to_string(lowest) + " to " +
            std::to_string(highest) + (kind == EndpointKind::kTcp ? " on TCP" : " on RTU");
    return false;
  }
  unit.id = *id;
  if (!ParseModel(modelText, unit.modelId, error)) {
    return false;
  }
  UnitOptions options;
  if (!ParseUnitOptions(optionText, options, error)) {
    // Prefixes the whole argument so the message says which --unit it comes from.
    error = "--unit " + std::string(text) + ": " + error;
    return false;
  }
  // Value options are applied over the defaults in unit.values; the fault changes only when the
  // options name one.
  ApplyValueOptions(options, unit.values);
  if (options.fault) {
    unit.fault = *options.fault;
  }
  return true;
}

bool ParseHostPort(std::string_view text, EndpointSettings& endpoint, std::string& error) {
  // rfind takes the last colon, so in '::1:502' the host is '::1'; an empty host (':502') or a
  // port outside 0 to 65535 fails.
  const auto colon = text.rfind(':');
  const auto port = colon == std::string_view::npos ? std::nullopt : ParseInt(text.substr(colon + 1));
  if (colon == std::string_view::npos || colon == 0 || !port || *port < 0 || *port > 65535) {
    error = "--tcp needs HOST:PORT with a port from 0 to 65535, not '" + std::string(text) + "'";
    return false;
  }
  endpoint.host = std::string(text.substr(0, colon));
  endpoint.port = *port;
  return true;
}

bool ParseFormat(std::string_view text, EndpointSettings& endpoint, std::string& error) {
  // Only four fixed strings pass, so text[0] is always the parity letter and text[4] the stop-bit
  // digit; 'E,8,1' gives 'E' and 1.
  if (text == "N,8,1" || text == "E,8,1" || text == "O,8,1" || text == "N,8,2") {
    endpoint.parity = text[0];
    endpoint.stopBits = text[4] - '0';
    return true;
  }
  error = "--format must be N,8,1, E,8,1, O,8,1 or N,8,2, not '" + std::string(text) + "'";
  return false;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, SimSettings& settings, std::string& error) {
  // Starts from defaults so nothing from an earlier call survives.
  settings = SimSettings{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help ends parsing at once: later arguments are not checked and no endpoint is required.
    if (arg == "--help" || arg == "-h") {
      settings.help = true;
      return true;
    }
    const bool takesValue = arg == "--tcp" || arg == "--serial" || arg == "--alias" || arg == "--unit" ||
                            arg == "--baud" || arg == "--format";
    // Checked before any ++i, so reading the value never runs past the end.
    if (takesValue && i + 1 >= args.size()) {
      error = arg + " needs a value";
      return false;
    }
    // Taken before this argument is handled; the branches that push a new endpoint never use it,
    // and the others change the endpoint that was last when the argument began.
    EndpointSettings* latest = settings.endpoints.empty() ? nullptr : &settings.endpoints.back();
    // Pty and serial endpoints both count as serial for --baud and --format.
    const bool serialSide = latest != nullptr && latest->kind != EndpointKind::kTcp;
    if (arg == "--tcp") {
      EndpointSettings endpoint;
      endpoint.kind = EndpointKind::kTcp;
      if (!ParseHostPort(args[++i], endpoint, error)) {
        return false;
      }
      settings.endpoints.push_back(endpoint);
    } else if (arg == "--pty") {
      EndpointSettings endpoint;
      endpoint.kind = EndpointKind::kPty;
      settings.endpoints.push_back(endpoint);
    } else if (arg == "--serial") {
      EndpointSettings endpoint;
      endpoint.kind = EndpointKind::kSerial;
      endpoint.device = args[++i];
      settings.endpoints.push_back(endpoint);
    } else if (arg == "--alias") {
      // The latest endpoint must be a pty without an alias, so a second --alias, or one after
      // --tcp or --serial, fails.
      if (latest == nullptr || latest->kind != EndpointKind::kPty || !latest->alias.empty()) {
        error = "--alias must follow --pty (once)";
        return false;
      }
      latest->alias = args[++i];
      if (latest->alias.empty()) {
        error = "--alias needs a path";
        return false;
      }
    } else if (arg == "--baud") {
      // The value is consumed before the checks, so the error below can quote args[i].
      const auto baud = ParseInt(args[++i]);
      if (!serialSide) {
        error = "--baud must follow --pty or --serial";
        return false;
      }
      if (!baud || std::find(std::begin(kBaudRates), std::end(kBaudRates), *baud) == std::end(kBaudRates)) {
        error = "unsupported baud rate '" + args[i] + "'";
        return false;
      }
      latest->baud = *baud;
    } else if (arg == "--format") {
      if (!serialSide) {
        error = "--format must follow --pty or --serial";
        return false;
      }
      if (!ParseFormat(args[++i], *latest, error)) {
        return false;
      }
    } else if (arg == "--unit") {
      if (latest == nullptr) {
        error = "--unit must follow an endpoint (--tcp, --pty or --serial)";
        return false;
      }
      UnitSettings unit;
      if (!ParseUnit(args[++i], latest->kind, unit, error)) {
        return false;
      }
      // Unit ids must differ within one endpoint; the same id on two endpoints is allowed.
      const bool taken = std::any_of(latest->units.begin(), latest->units.end(),
                                     [&](const UnitSettings& other) { return other.id == unit.id; });
      if (taken) {
        error = "unit id " + std::to_string(unit.id) + " is used twice on one endpoint";
        return false;
      }
      latest->units.push_back(unit);
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // Reached only without --help, which returned earlier.
  if (settings.endpoints.empty()) {
    error = "no endpoint given (--tcp, --pty or --serial)";
    return false;
  }
  return true;
}

std::string UsageText() {
  return R"(Usage: velmora-sim [ENDPOINT [UNIT...]]...
Simulates current/voltage acquisition modules over Modbus TCP and Modbus RTU.

Endpoints:
  --tcp HOST:PORT            Modbus TCP server (PORT 0 picks a free port); several
                             units behind one port, like a gateway
  --pty [--alias PATH]       RTU slave on a new pseudo-terminal; --alias makes the
                             symlink PATH (e.g. /tmp/devdir/COM3) to it
  --serial DEVICE            RTU slave on an existing serial device
    --baud B                 after --pty/--serial: 1200 ... 115200 (default 9600)
    --format F               after --pty/--serial: N,8,1 E,8,1 O,8,1 N,8,2 (default N,8,1)
Units (belong to the latest endpoint):
  --unit ID:MODEL[:OPTIONS]  MODEL is a catalogue model name (e.g. QX-16C-R1) or id=N
    OPTIONS, comma-separated:
      values=ramp|sine|fixed   moving values (default ramp) or fixed ones
      current=1.5/2.0/...      amperes per channel (implies fixed; the last repeats)
      voltage=220.1/221.0/...  volts per channel (implies fixed; the last repeats)
      fault=FAULT              misbehaviour, see below
  -h, --help                 show this help and exit

FAULT: none | silent | delay:MS | bad-crc | truncate | extra | wrong-slave |
       wrong-tid | exception:K | close | garbage | drip:MS
  bad-crc is RTU only; wrong-tid and close are TCP only (close is silent on RTU);
  truncate drops the last 7 bytes; extra appends 3 bytes; wrong-slave answers
  with the id + 1; garbage sends random bytes; drip sends one byte every MS ms.
  FAULT/N (N 2 to 10000, e.g. bad-crc/3) hits only every N-th request of the
  unit, counted since the start; the others are answered normally.

Fixed values without lists: channel i carries i + 1 A, 220.0 V per phase and
380.0 V between phases. Registers hold amperes x 100 and volts x 10 from register 8.
Requests for a unit id that no unit has get no answer.

On start one line per endpoint is printed, then "ready":
  tcp INDEX HOST PORT | pty INDEX PATH [ALIAS] | serial INDEX PATH
Commands on standard input, each answered by "ok" or "error: ...":
  fault EP UNIT FAULT        switch the fault of unit UNIT on endpoint EP
  values EP UNIT OPTIONS     e.g. values 0 1 current=1.5/2,voltage=220
  stats EP UNIT              answers "ok requests=N"
  quit                       exit
End of input, SIGTERM and SIGINT exit as well, removing the aliases made.
)";
}

}  // namespace velmora::sim
