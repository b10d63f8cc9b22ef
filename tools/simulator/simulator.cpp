/*
 * Builds one endpoint per configured entry, each owning the units made from its settings, and
 * drives them all from a single command loop. Open binds the endpoints; Run then starts every one
 * of them with the shared stop signal and one common time origin, prints their descriptions and
 * "ready", and answers each input line through Execute. A command finds its unit through Unit,
 * which checks the endpoint index and asks that endpoint for the unit id. Stop triggers the signal
 * before it finishes the endpoints, and it runs both at the end of Run and from the destructor.
 */
#include "simulator.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

#include "model/model_catalogue.h"
#include "rtu_endpoint.h"
#include "tcp_endpoint.h"

namespace velmora::sim {
namespace {

// Each unit gets the model looked up by its configured model id, plus its own starting values and
// fault, in the order the settings list them.
std::vector<std::unique_ptr<SimUnit>> MakeUnits(const EndpointSettings& endpoint) {
  std::vector<std::unique_ptr<SimUnit>> units;
  for (const UnitSettings& unit : endpoint.units) {
    units.push_back(std::make_unique<SimUnit>(unit.id, FindModelById(unit.modelId), unit.values, unit.fault));
  }
  return units;
}

// Accepts only a string that is wholly a decimal integer fitting in int: "2" gives 2, while "",
// "2x", " 2" and "+2" fail. Negative numbers parse here and are rejected by the caller.
bool ParseIndex(const std::string& text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Simulator::Simulator(const SimSettings& settings) {
  for (const EndpointSettings& endpoint : settings.endpoints) {
    // Any kind other than TCP becomes a serial RTU endpoint, which takes the whole settings entry
    // rather than just host and port.
    if (endpoint.kind == EndpointKind::kTcp) {
      endpoints_.push_back(std::make_unique<TcpEndpoint>(endpoint.host, endpoint.port, MakeUnits(endpoint)));
    } else {
      endpoints_.push_back(std::make_unique<RtuEndpoint>(endpoint, MakeUnits(endpoint)));
    }
  }
}

Simulator::~Simulator() { Stop(); }

// Stops at the first endpoint that fails and prefixes its index, so a failure of the third
// endpoint reads "endpoint 2: ..."; endpoints opened before it stay as they are until the
// Simulator is destroyed.
bool Simulator::Open(std::string& error) {
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    if (!endpoints_[i]->Open(error)) {
      error = "endpoint " + std::to_string(i) + ": " + error;
      return false;
    }
  }
  return true;
}

std::vector<std::string> Simulator::Descriptions() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    lines.push_back(endpoints_[i]->Description(static_cast<int>(i)));
  }
  return lines;
}

void Simulator::Run(int inputFd, int signalFd, void (*writeLine)(const std::string& line)) {
  // One epoch is shared by all endpoints, so every unit's generated values count from the same
  // start.
  const auto epoch = SimClock::now();
  for (const auto& endpoint : endpoints_) {
    endpoint->Start(stop_, epoch);
  }
  started_ = true;
  for (const std::string& line : Descriptions()) {
    writeLine(line);
  }
  writeLine("ready");

  std::string buffer;
  bool quit = false;
  while (!quit) {
    pollfd entries[2] = {{inputFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    // Without a signal descriptor only the input is polled; the timeout of -1 blocks until
    // something arrives.
    const int ready = poll(entries, signalFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    // A readable signal descriptor ends the loop before any pending input is read.
    if (signalFd >= 0 && entries[1].revents != 0) {
      break;
    }
    char chunk[512];
    const ssize_t n = read(inputFd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // Zero bytes means the writer closed the input; any other read error also ends the loop.
    if (n <= 0) {
      break;  // end of input
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    // Complete lines are taken one at a time, and a trailing partial line waits for the next read.
    // Once quit is set, lines still in the buffer are left unrun.
    while (!quit && (newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      // Lines holding only spaces and tabs get no answer at all, not even an error.
      if (line.find_first_not_of(" \t") == std::string::npos) {
        continue;
      }
      writeLine(Execute(line, quit));
    }
  }
  Stop();
}

std::string Simulator::Execute(const std::string& line, bool& quit) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  if (words.empty()) {
    return "error: empty command";
  }
  const std::string& command = words.front();
  std::string error;
  if (command == "quit") {
    quit = true;
    return "ok";
  }
  if (command == "fault" || command == "values" || command == "stats") {
    // stats takes EP and UNIT only (for example "stats 0 5"), while fault and values take one more
    // word. That last word cannot hold spaces, because the line was split on whitespace.
    const std::size_t expected = command == "stats" ? 3 : 4;
    if (words.size() != expected) {
      return "error: usage: " + command + " EP UNIT" +
             (command == "fault" ? " FAULT" : command == "values" ? " OPTIONS" : "");
    }
    SimUnit* unit = Unit(words[1], words[2], error);
    if (unit == nullptr) {
      return "error: " + error;
    }
    if (command == "stats") {
      return "ok requests=" + std::to_string(unit->requests());
    }
    if (command == "fault") {
      FaultSetting setting;
      if (!ParseFaultSetting(words[3], setting, error)) {
        return "error: " + error;
      }
      unit->SetFault(setting);
      return "ok";
    }
    UnitOptions options;
    if (!ParseUnitOptions(words[3], options, error)) {
      return "error: " + error;
    }
    // The unit receives every option that was parsed, a fault= option among them.
    unit->ApplyOptions(options);
    return "ok";
  }
  return "error: unknown command '" + command + "' (fault, values, stats, quit)";
}

SimUnit* Simulator::Unit(const std::string& endpointText, const std::string& unitText, std::string& error) const {
  int endpoint = 0;
  int unitId = 0;
  // The endpoint index is the position in declaration order that Descriptions prints, not a port
  // number.
  if (!ParseIndex(endpointText, endpoint) || endpoint < 0 || endpoint >= static_cast<int>(endpoints_.size())) {
    error = "no endpoint " + endpointText;
    return nullptr;
  }
  // Unit text that does not parse skips the lookup and gets the same "has no unit" error as an
  // unknown id.
  SimUnit* unit = ParseIndex(unitText, unitId) ? endpoints_[static_cast<std::size_t>(endpoint)]->FindUnit(unitId)
                                               : nullptr;
  if (unit == nullptr) {
    error = "endpoint " + endpointText + " has no unit " + unitText;
  }
  return unit;
}

void Simulator::Stop() {
  // The trigger comes first, so threads blocked on their poll wake and return before Finish joins
  // them.
  stop_.Trigger();
  for (const auto& endpoint : endpoints_) {
    endpoint->Finish();
  }
  // Clearing destroys the endpoints and their units, so the second call from the destructor has
  // nothing left to finish.
  endpoints_.clear();
}

}  // namespace velmora::sim
