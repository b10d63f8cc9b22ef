// Feeds arbitrary bytes to the ingest's MQTT packet reader as a broker's stream would arrive:
// packet after packet, under a packet size limit taken from the first two bytes. A packet read
// whole lies within the bytes and reads back the same once written again; one above the limit
// is announced so, never read; a PUBLISH head, once readable, lies within its body, and the
// reader gives the same answer on a prefix of the stream until the packet is complete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "mqtt_packet.h"

using velmora::fuzz::Require;
namespace mqtt = velmora::ingest::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = 2 + ((static_cast<std::size_t>(data[0]) << 8) | data[1]);
  std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  while (!stream.empty()) {
    const mqtt::ReadResult r = mqtt::ReadPacket(stream, limit);
    // A prefix of the stream never reads as a different packet: it is incomplete or the same.
    const mqtt::ReadResult prefix = mqtt::ReadPacket(stream.substr(0, stream.size() / 2), limit);
    if (prefix.status == mqtt::ReadStatus::Complete) {
      Require(r.status == mqtt::ReadStatus::Complete && r.Size() == prefix.Size(), "a prefix read otherwise");
    }
    if (r.status != mqtt::ReadStatus::Complete) {
      if (r.status == mqtt::ReadStatus::TooLarge) {
        Require(r.Size() > limit && r.headerBytes >= 2 && r.headerBytes <= 5, "a packet over the limit");
        Require(r.remainingLength <= mqtt::kMaxRemainingLength, "a length beyond four bytes");
        if (static_cast<mqtt::PacketType>(r.type) == mqtt::PacketType::Publish) {
          const std::string_view held = stream.substr(r.headerBytes);
          const auto p = mqtt::ParsePublish(r.flags, held, r.remainingLength);
          if (p) {
            Require(p->topic.data() >= held.data() && p->topic.data() + p->topic.size() <= held.data() + held.size(),
                    "a topic outside the bytes");
          }
        }
      }
      break;
    }
    Require(r.Size() <= stream.size() && r.Size() <= limit, "a packet beyond the bytes or the limit");
    Require(r.body.data() == stream.data() + r.headerBytes && r.body.size() == r.remainingLength,
            "a body not where the header says");
    // Written again (with the shortest length), it reads back the same.
    std::string again;
    mqtt::PutPacket(again, static_cast<mqtt::PacketType>(r.type), r.flags, r.body);
    const mqtt::ReadResult back = mqtt::ReadPacket(again);
    Require(back.status == mqtt::ReadStatus::Complete && back.type == r.type && back.flags == r.flags &&
                back.body == r.body && back.Size() == again.size(),
            "a packet that does not read back");
    if (static_cast<mqtt::PacketType>(r.type) == mqtt::PacketType::Publish) {
      const auto p = mqtt::ParsePublish(r.flags, r.body, r.body.size());
      if (p) {
        Require(mqtt::FlagsValid(r.type, r.flags), "a PUBLISH with QoS 3");
        Require(2 + p->topic.size() + (p->qos > 0 ? 2 : 0) + p->payload.size() == r.body.size(),
                "a PUBLISH whose parts do not add up");
        std::string rebuilt;
        mqtt::PutPublish(rebuilt, p->topic, p->payload, p->qos, p->packetId, p->retain);
        const mqtt::ReadResult b = mqtt::ReadPacket(rebuilt);
        Require(b.status == mqtt::ReadStatus::Complete && b.body == r.body, "a PUBLISH that does not rebuild");
      }
    }
    stream.remove_prefix(r.Size());
  }
  return 0;
}
