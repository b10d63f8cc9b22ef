/*
 * Reads and writes MQTT fixed headers and the packet bodies the ingest handles. ReadPacket looks
 * at the start of a buffer and reports whether a whole packet is there. FlagsValid and
 * ParsePublish check and split what it returned, and the Put functions append wire bytes to a
 * caller's string. Read results are views into the caller's bytes, so they last only as long as
 * those bytes do.
 */
#include "mqtt_packet.h"

namespace velmora::ingest::mqtt {

std::string PacketTypeName(std::uint8_t type) {
  static constexpr const char* kNames[] = {"",         "CONNECT",     "CONNACK",  "PUBLISH", "PUBACK",
                                           "PUBREC",   "PUBREL",      "PUBCOMP",  "SUBSCRIBE",
                                           "SUBACK",   "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP",
                                           "DISCONNECT"};
  // Index 0 is an empty entry that is never returned; types 0 and 15 fall through to the text
  // below.
  if (type >= 1 && type <= 14) return kNames[type];
  return "reserved type " + std::to_string(type);
}

ReadResult ReadPacket(std::string_view bytes, std::size_t maxPacketBytes) {
  ReadResult result;
  if (bytes.empty()) return result;
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  result.type = static_cast<std::uint8_t>(first >> 4);
  result.flags = static_cast<std::uint8_t>(first & 0x0F);
  std::size_t length = 0;
  std::size_t at = 1;
  // Each length byte carries seven bits, lowest group first, and a set top bit means another byte
  // follows. For 0xC1 0x02 the length is 0x41 + (2 << 7) = 321 and headerBytes is 3.
  for (int shift = 0;; shift += 7, ++at) {
    // A fifth length byte (shift 28) makes the result Malformed.
    if (shift > 21) {
      result.status = ReadStatus::Malformed;
      return result;
    }
    // Incomplete is the default status, so an early return here means more bytes are needed.
    if (at >= bytes.size()) return result;  // Incomplete
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  result.headerBytes = at + 1;
  result.remainingLength = length;
  // The limit is checked before the body has arrived, so an oversized packet is reported as soon
  // as its header can be read.
  if (result.Size() > maxPacketBytes) {
    result.status = ReadStatus::TooLarge;
    return result;
  }
  if (bytes.size() - result.headerBytes < length) return result;  // Incomplete
  result.body = bytes.substr(result.headerBytes, length);
  result.status = ReadStatus::Complete;
  return result;
}

bool FlagsValid(std::uint8_t type, std::uint8_t flags) {
  switch (static_cast<PacketType>(type)) {
    case PacketType::Publish:
      // A PUBLISH may carry any DUP and RETAIN bits; only QoS 3 (both QoS bits set) is refused.
      return ((flags >> 1) & 3) != 3;
    case PacketType::Pubrel:
    case PacketType::Subscribe:
    case PacketType::Unsubscribe:
      return flags == 0x02;
    default:
      return flags == 0;
  }
}

std::uint16_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

std::optional<Publish> ParsePublish(std::uint8_t flags, std::string_view body, std::size_t bodyLength) {
  Publish p;
  p.qos = (flags >> 1) & 3;
  p.retain = (flags & 1) != 0;
  p.dup = (flags & 8) != 0;
  // body may hold only the start of the body, while bodyLength is its full length, as
  // TakeOversized passes them; both must cover the head.
  if (p.qos == 3 || body.size() < 2 || bodyLength < 2) return std::nullopt;
  const std::size_t topicLength = Get16(body, 0);
  // For topic "a/b" at QoS 1 the head is 2 + 3 + 2 = 7 bytes, and the payload starts at offset 7.
  const std::size_t head = 2 + topicLength + (p.qos > 0 ? 2 : 0);
  if (body.size() < head || bodyLength < head) return std::nullopt;
  p.topic = body.substr(2, topicLength);
  if (p.qos > 0) p.packetId = Get16(body, 2 + topicLength);
  p.payload = body.substr(head);
  return p;
}

// Encodes what ReadPacket decodes: for 321, 321 % 128 = 65 is written with the continue bit as
// 0xC1, then 2.
void PutLength(std::string& out, std::size_t length) {
  do {
    auto byte = static_cast<std::uint8_t>(length % 128);
    length /= 128;
    if (length > 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (length > 0);
}

void Put16(std::string& out, std::size_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

void PutString(std::string& out, std::string_view text) {
  Put16(out, text.size());
  out += text;
}

void PutPacket(std::string& out, PacketType type, std::uint8_t flags, std::string_view body) {
  out += static_cast<char>((static_cast<std::uint8_t>(type) << 4) | (flags & 0x0F));
  PutLength(out, body.size());
  out += body;
}

void PutIdPacket(std::string& out, PacketType type, std::uint16_t packetId) {
  // PUBREL carries flags 0x02, as FlagsValid demands, and the other id-only packets carry 0. The
  // remaining length is the 2 bytes of the id.
  out += static_cast<char>((static_cast<std::uint8_t>(type) << 4) | (type == PacketType::Pubrel ? 0x02 : 0));
  out += '\x02';
  Put16(out, packetId);
}

void PutPublish(std::string& out, std::string_view topic, std::string_view payload, int qos,
                std::uint16_t packetId, bool retain) {
  // The remaining length is the topic's length prefix, the topic, a packet id for QoS above 0, and
  // the payload.
  const std::size_t length = 2 + topic.size() + (qos > 0 ? 2 : 0) + payload.size();
  // 0x30 puts PUBLISH (type 3) in the high four bits; QoS goes in bits 1 and 2 and RETAIN in bit
  // 0.
  out += static_cast<char>(0x30 | ((qos & 3) << 1) | (retain ? 1 : 0));
  PutLength(out, length);
  PutString(out, topic);
  if (qos > 0) Put16(out, packetId);
  out += payload;
}

}  // namespace velmora::ingest::mqtt
