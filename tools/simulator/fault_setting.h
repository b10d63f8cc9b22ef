#pragma once

#include <string>
#include <string_view>

namespace velmora::sim {

// The misbehaviour a simulated unit shows when it is asked for its registers.
enum class FaultKind {
  kNone,         // normal reply
  kSilent,       // no reply at all
  kDelay,        // normal reply after param milliseconds
  kBadCrc,       // RTU: reply with a wrong CRC (TCP has no CRC: normal reply)
  kTruncate,     // the reply without its last 7 bytes (at least 1 byte is sent)
  kExtra,        // the reply followed by 3 surplus bytes
  kWrongSlave,   // a well-formed reply carrying slave/unit id + 1
  kWrongTid,     // TCP: reply with transaction id + 1 (RTU: normal reply)
  kException,    // exception response with code param
  kClose,        // TCP: close the connection instead of replying (RTU: no reply)
  kGarbage,      // random bytes of the reply's length instead of the reply
  kDrip,         // the normal reply, one byte every param milliseconds
};

struct FaultSetting {
  FaultKind kind = FaultKind::kNone;
  int param = 0;
  int every = 0;  // 2 or more: only every such request (the every-th, 2·every-th, ...) gets the fault

  friend bool operator==(const FaultSetting&, const FaultSetting&) = default;
};

// Parses "none", "silent", "delay:MS", "bad-crc", "truncate", "extra", "wrong-slave", "wrong-tid",
// "exception:K", "close", "garbage" or "drip:MS", each optionally followed by "/N" (2 to 10000):
// the fault then hits only every N-th request, the others are answered normally. On failure error
// says why.
bool ParseFaultSetting(std::string_view text, FaultSetting& setting, std::string& error);

// The text ParseFaultSetting reads back into the same setting.
std::string FaultSettingText(const FaultSetting& setting);

}  // namespace velmora::sim
