#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ingest::mqtt {

// The MQTT 3.1.1 framing: a fixed header (type and flags in one byte, then the remaining length
// in one to four bytes of seven bits each) and a body. One reader and one writer of it, shared by
// the ingest's subscriber, the loopback brokers of its tests and the benchmark's replay server.

enum class PacketType : std::uint8_t {
  Connect = 1,
  Connack = 2,
  Publish = 3,
  Puback = 4,
  Pubrec = 5,
  Pubrel = 6,
  Pubcomp = 7,
  Subscribe = 8,
  Suback = 9,
  Unsubscribe = 10,
  Unsuback = 11,
  Pingreq = 12,
  Pingresp = 13,
  Disconnect = 14,
};

// "PUBLISH", "CONNACK", ...; "reserved type N" for 0 and 15.
std::string PacketTypeName(std::uint8_t type);

// The largest remaining length four length bytes can carry.
inline constexpr std::size_t kMaxRemainingLength = 268435455;

enum class ReadStatus {
  Complete,    // a whole packet: header and body are in the bytes
  Incomplete,  // more bytes are needed
  Malformed,   // a length of more than four bytes: the stream cannot be followed
  TooLarge,    // the header is complete and announces a packet above the limit
};

struct ReadResult {
  ReadStatus status = ReadStatus::Incomplete;
  std::uint8_t type = 0;            // the four high bits of the first byte
  std::uint8_t flags = 0;           // the four low bits
  std::size_t headerBytes = 0;      // the fixed header (Complete and TooLarge)
  std::size_t remainingLength = 0;  // the body's length (Complete and TooLarge)
  std::string_view body;            // Complete only
  std::size_t Size() const { return headerBytes + remainingLength; }
};

// Reads the packet at the start of bytes. A function of its arguments alone: nothing is kept
// between calls. maxPacketBytes bounds the whole packet (header and body).
ReadResult ReadPacket(std::string_view bytes, std::size_t maxPacketBytes = kMaxRemainingLength + 5);

// The fixed flags each packet type must carry ([MQTT-2.2.2-1]); PUBLISH has its own.
bool FlagsValid(std::uint8_t type, std::uint8_t flags);

// The parts of a PUBLISH packet's body. For QoS 0 the packet id is 0.
struct Publish {
  std::string_view topic;
  std::uint16_t packetId = 0;
  int qos = 0;
  bool retain = false;
  bool dup = false;
  std::string_view payload;
};

// The head of a PUBLISH (topic and packet id) from the first bytes of its body: nullopt when
// they are not all there yet (or never can be in bodyLength), or the flags are invalid (QoS 3).
// The payload is what of it the given bytes hold.
std::optional<Publish> ParsePublish(std::uint8_t flags, std::string_view body, std::size_t bodyLength);

std::uint16_t Get16(std::string_view bytes, std::size_t at);

// Builders of packets.
void PutLength(std::string& out, std::size_t length);
void Put16(std::string& out, std::size_t value);
void PutString(std::string& out, std::string_view text);
// A whole packet: the fixed header for type, flags and the body's length, then the body.
void PutPacket(std::string& out, PacketType type, std::uint8_t flags, std::string_view body);
// A packet of a type and a packet id only (PUBACK, PUBREL, UNSUBACK, ...).
void PutIdPacket(std::string& out, PacketType type, std::uint16_t packetId);
// A PUBLISH with the given QoS (a packet id only for QoS above 0).
void PutPublish(std::string& out, std::string_view topic, std::string_view payload, int qos,
                std::uint16_t packetId, bool retain = false);

}  // namespace velmora::ingest::mqtt
