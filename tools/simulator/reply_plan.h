#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "reply_builder.h"
#include "sim_unit.h"

namespace velmora::sim {

// What a serving thread does about one request.
struct ReplyPlan {
  enum class Action { kNone, kSend, kClose };
  Action action = Action::kNone;
  std::vector<std::uint8_t> bytes;
  int delayMs = 0;  // pause before the first byte
  int dripMs = 0;   // pause between bytes; 0 sends the frame in one write

  friend bool operator==(const ReplyPlan&, const ReplyPlan&) = default;
};

// Plans the answer of the unit to a complete request frame (RTU: address, PDU and CRC; TCP: MBAP
// header and PDU) addressed to it, with the unit's present fault applied, and counts the request.
// Only function 0x03 with a 4-byte body is served; other requests get the exception a module gives.
ReplyPlan PlanReply(Transport transport, const std::vector<std::uint8_t>& request, SimUnit& unit, double seconds,
                    ReplyBuilder& builder, std::minstd_rand& random);

}  // namespace velmora::sim
