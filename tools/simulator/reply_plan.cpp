/*
 * Decides what one request gets. It counts the request on the unit, works out whether the unit's
 * fault applies this time, and builds a well-formed reply or exception through ReplyBuilder. It
 * then spoils that reply or sets its timing as the fault demands. Silent and close faults return
 * before anything is built. Wrong-slave and wrong-tid alter a copy of the request, so that
 * libmodbus echoes the altered identifier.
 */
#include "reply_plan.h"

#include <algorithm>

namespace velmora::sim {
namespace {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr int kIllegalFunction = 0x01;
constexpr int kIllegalDataValue = 0x03;
constexpr int kMaxReadRegisters = 125;
constexpr std::size_t kTruncatedBytes = 7;
constexpr std::uint8_t kExtraBytes[] = {0x00, 0x5A, 0xA5};

// Bytes before the function code: the RTU address, or the 7-byte MBAP header whose last byte is
// the unit id.
std::size_t HeaderLength(Transport transport) { return transport == Transport::kRtu ? 1 : 7; }

// PDU length without the header and the RTU CRC; a read request (function, start and count) gives
// 5.
std::size_t BodyLength(Transport transport, const std::vector<std::uint8_t>& request) {
  const std::size_t header = HeaderLength(transport);
  const std::size_t trailer = transport == Transport::kRtu ? 2 : 0;
  return request.size() - header - trailer;
}

}  // namespace

ReplyPlan PlanReply(Transport transport, const std::vector<std::uint8_t>& request, SimUnit& unit, double seconds,
                    ReplyBuilder& builder, std::minstd_rand& random) {
  const long requestNumber = unit.CountRequest();
  FaultSetting fault = unit.fault();
  // Only request numbers divisible by every keep the fault; with every 3 that is 3, 6, 9 and so
  // on.
  if (fault.every > 1 && requestNumber % fault.every != 0) {
    fault = FaultSetting{};  // between the hits of a periodic fault: a normal reply
  }
  ReplyPlan plan;
  switch (fault.kind) {
    case FaultKind::kSilent:
      return plan;
    case FaultKind::kClose:
      // On RTU, close has no connection to drop, so the action stays kNone, the same as silent.
      if (transport == Transport::kTcp) {
        plan.action = ReplyPlan::Action::kClose;
      }
      return plan;
    default:
      break;
  }

  // A reply from the wrong unit or to another transaction is still well formed: libmodbus builds it
  // for a request that carries the wrong identifier.
  std::vector<std::uint8_t> asked = request;
  if (fault.kind == FaultKind::kWrongSlave) {
    const std::size_t idOffset = HeaderLength(transport) - 1;
    asked[idOffset] = static_cast<std::uint8_t>(asked[idOffset] + 1);
  } else if (fault.kind == FaultKind::kWrongTid && transport == Transport::kTcp) {
    // The transaction id is the first two MBAP bytes, big-endian; 0xFFFF + 1 wraps to 0 through
    // the uint16_t cast.
    const auto tid = static_cast<std::uint16_t>(((asked[0] << 8) | asked[1]) + 1);
    asked[0] = static_cast<std::uint8_t>(tid >> 8);
    asked[1] = static_cast<std::uint8_t>(tid & 0xFF);
  }

  const std::size_t header = HeaderLength(transport);
  const std::uint8_t function = asked[header];
  // Count is read from the last two body bytes only when the body has the 5 bytes of a read
  // request; e.g. body 03 00 08 00 0C gives 12.
  const int count = BodyLength(transport, asked) == 5 ? (asked[header + 3] << 8) | asked[header + 4] : 0;
  if (function != kReadHoldingRegisters) {
    plan.bytes = builder.Exception(asked, kIllegalFunction);
  } else if (count < 1 || count > kMaxReadRegisters) {
    plan.bytes = builder.Exception(asked, kIllegalDataValue);
  } else if (fault.kind == FaultKind::kException) {
    plan.bytes = builder.Exception(asked, fault.param);
  } else {
    plan.bytes = builder.Reply(asked, unit.model().startRegister, unit.Registers(seconds));
  }
  // Empty bytes mean libmodbus built nothing, so the plan stays kNone and no fault is applied.
  if (plan.bytes.empty()) {
    return plan;
  }
  plan.action = ReplyPlan::Action::kSend;

  switch (fault.kind) {
    case FaultKind::kDelay:
      plan.delayMs = fault.param;
      break;
    case FaultKind::kDrip:
      plan.dripMs = fault.param;
      break;
    case FaultKind::kBadCrc:
      if (transport == Transport::kRtu) {
        plan.bytes.back() ^= 0xFF;
      }
      break;
    case FaultKind::kTruncate:
      // Replies of 7 bytes or fewer keep only their first byte, so a truncated frame is never
      // empty.
      plan.bytes.resize(plan.bytes.size() > kTruncatedBytes ? plan.bytes.size() - kTruncatedBytes : 1);
      break;
    case FaultKind::kExtra:
      plan.bytes.insert(plan.bytes.end(), std::begin(kExtraBytes), std::end(kExtraBytes));
      break;
    case FaultKind::kGarbage:
      // The frame keeps its length, and every byte comes from the endpoint's generator.
      std::generate(plan.bytes.begin(), plan.bytes.end(), [&random] { return static_cast<std::uint8_t>(random()); });
      break;
    default:
      break;
  }
  return plan;
}

}  // namespace velmora::sim
