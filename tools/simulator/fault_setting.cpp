/*
 * Turns fault text such as "delay:100/5" into a FaultSetting and back again. ParseFaultSetting
 * splits off an optional "/N" at the first slash, then hands the rest to ParseSingleFault, which
 * looks up the name before the first colon in kFaultNames and reads the value that entry's maximum
 * allows. FaultSettingText walks the same table, so both directions share one list of names, value
 * flags and limits.
 */
#include "fault_setting.h"

#include <array>
#include <charconv>

namespace velmora::sim {
namespace {

// Upper bounds for the value after the colon and for N after the slash; every lower bound is 0,
// except 2 for N.
constexpr int kMaxDelayMs = 600000;
constexpr int kMaxDripMs = 10000;
constexpr int kMaxExceptionCode = 255;
constexpr int kMaxEvery = 10000;

struct FaultName {
  std::string_view name;
  FaultKind kind;
  bool hasParam;
  int maxParam;
};

// Names must be unique: the parser takes the first match by name, and the writer takes the first
// match by kind.
constexpr std::array<FaultName, 12> kFaultNames = {{
    {"none", FaultKind::kNone, false, 0},
    {"silent", FaultKind::kSilent, false, 0},
    {"delay", FaultKind::kDelay, true, kMaxDelayMs},
    {"bad-crc", FaultKind::kBadCrc, false, 0},
    {"truncate", FaultKind::kTruncate, false, 0},
    {"extra", FaultKind::kExtra, false, 0},
    {"wrong-slave", FaultKind::kWrongSlave, false, 0},
    {"wrong-tid", FaultKind::kWrongTid, false, 0},
    {"exception", FaultKind::kException, true, kMaxExceptionCode},
    {"close", FaultKind::kClose, false, 0},
    {"garbage", FaultKind::kGarbage, false, 0},
    {"drip", FaultKind::kDrip, true, kMaxDripMs},
}};

// The whole text must be digits and within range: "", "+5", " 5", "5x" and "-1" all fail. On
// failure, value may already hold a parsed number.
bool ParseNumber(std::string_view digits, int lowest, int highest, int& value) {
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && value >= lowest &&
         value <= highest;
}

// Only the first colon splits the text, so "delay:1:2" fails on the digits "1:2". A setting made
// here keeps every at 0, and setting is assigned only on success.
bool ParseSingleFault(std::string_view text, FaultSetting& setting, std::string& error) {
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  for (const FaultName& entry : kFaultNames) {
    if (entry.name != name) {
      continue;
    }
    // A name without a value refuses even an empty one, so "silent:" fails.
    if (!entry.hasParam) {
      if (colon != std::string_view::npos) {
        error = "fault '" + std::string(name) + "' takes no value";
        return false;
      }
      setting = FaultSetting{entry.kind, 0};
      return true;
    }
    if (colon == std::string_view::npos) {
      error = "fault '" + std::string(name) + "' needs a value, e.g. " + std::string(name) + ":" +
              (entry.kind == FaultKind::kException ? "2" : "100");
      return false;
    }
    const std::string_view digits = text.substr(colon + 1);
    int value = 0;
    if (!ParseNumber(digits, 0, entry.maxParam, value)) {
      error = "fault '" + std::string(name) + "' needs a number from 0 to " + std::to_string(entry.maxParam) +
              ", not '" + std::string(digits) + "'";
      return false;
    }
    setting = FaultSetting{entry.kind, value};
    return true;
  }
  error = "unknown fault '" + std::string(text) +
          "' (none, silent, delay:MS, bad-crc, truncate, extra, wrong-slave, wrong-tid, exception:K, close, "
          "garbage, drip:MS; each optionally /N)";
  return false;
}

}  // namespace

// Trace of "delay:100/5": every becomes 5, "delay:100" gives {kDelay, 100}, and the result is
// {kDelay, 100, 5}. Only the first slash counts, so "delay:100/5/2" fails.
bool ParseFaultSetting(std::string_view text, FaultSetting& setting, std::string& error) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return ParseSingleFault(text, setting, error);
  }
  int every = 0;
  if (!ParseNumber(text.substr(slash + 1), 2, kMaxEvery, every)) {
    error = "'" + std::string(text) + "': after '/' a number from 2 to " + std::to_string(kMaxEvery) +
            " must follow (the fault hits every N-th request)";
    return false;
  }
  // The result is built in a temporary, so setting stays untouched when the fault part fails.
  FaultSetting parsed;
  if (!ParseSingleFault(text.substr(0, slash), parsed, error)) {
    return false;
  }
  parsed.every = every;
  setting = parsed;
  return true;
}

std::string FaultSettingText(const FaultSetting& setting) {
  // An every of 0 or 1 prints no suffix. For {kDelay, 100, 5} the text is "delay:100/5".
  const std::string every = setting.every > 1 ? "/" + std::to_string(setting.every) : std::string();
  for (const FaultName& entry : kFaultNames) {
    if (entry.kind == setting.kind) {
      return (entry.hasParam ? std::string(entry.name) + ":" + std::to_string(setting.param)
                             : std::string(entry.name)) +
             every;
    }
  }
  // A kind missing from the table is written as "none".
  return "none";
}

}  // namespace velmora::sim
