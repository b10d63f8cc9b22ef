#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ingest {

// The rows one station message turns into. Station and device come from the topic
// ("<prefix>/<station>/<device>/reading"), everything else from the payload; times are
// milliseconds since 1970-01-01 UTC.

struct ReadingRow {
  std::string station;
  std::string device;
  std::int64_t timeMs = 0;
  std::string status;  // "Ok", "ReadFailed", "LinkUnavailable"
  std::string model;
  std::vector<double> current;
  std::optional<std::vector<double>> voltage;  // only for models that measure it

  friend bool operator==(const ReadingRow&, const ReadingRow&) = default;
};

struct StateRow {
  std::string station;
  std::string device;
  std::int64_t timeMs = 0;
  bool online = false;
  std::string message;

  friend bool operator==(const StateRow&, const StateRow&) = default;
};

struct AlarmRow {
  std::string station;
  std::string device;
  std::int64_t timeMs = 0;
  std::string event;  // "raised", "cleared", "acknowledged"
  int channel = 0;    // -1: the device-offline alarm
  std::string channelName;
  std::string quantity;  // "current", "voltage"; "" for the device-offline alarm
  std::string side;      // "low", "high"; "" for the device-offline alarm
  std::optional<double> value;
  std::optional<double> limit;
  std::optional<std::int64_t> raisedMs;  // acknowledgements
  std::string by;                        // acknowledgements
  std::string message;

  friend bool operator==(const AlarmRow&, const AlarmRow&) = default;
};

struct DeviceListRow {
  std::string station;
  std::int64_t timeMs = 0;
  std::string devicesJson;  // the "devices" array as sent

  friend bool operator==(const DeviceListRow&, const DeviceListRow&) = default;
};

struct StationStatusRow {
  std::string station;
  std::string status;  // "online" or "offline"

  friend bool operator==(const StationStatusRow&, const StationStatusRow&) = default;
};

// One message as it came from the broker.
struct SourceMessage {
  std::string topic;
  std::string payload;

  friend bool operator==(const SourceMessage&, const SourceMessage&) = default;
};

// A message that cannot be stored as rows, kept in the dead-letter table with the reason.
struct RejectedRow {
  std::string topic;
  std::string payload;
  std::string reason;

  friend bool operator==(const RejectedRow&, const RejectedRow&) = default;
};

// Everything waiting to be written in one transaction. The rows come from the messages in
// sources (in order), so that a batch can be split, kept in the spool or written again.
struct IngestBatch {
  std::vector<ReadingRow> readings;
  std::vector<StateRow> states;
  std::vector<AlarmRow> alarms;
  std::vector<DeviceListRow> deviceLists;
  std::vector<StationStatusRow> statuses;
  std::vector<RejectedRow> rejected;
  std::vector<SourceMessage> sources;

  std::size_t Size() const {
    return readings.size() + states.size() + alarms.size() + deviceLists.size() + statuses.size() +
           rejected.size();
  }
  bool Empty() const { return Size() == 0; }
  void Clear() { *this = IngestBatch(); }
};

// Largest values a row may carry; bigger ones are refused as malformed.
inline constexpr std::size_t kMaxChannelValues = 16;
inline constexpr std::size_t kMaxTextBytes = 1024;
// Deepest nesting of arrays and objects a payload may have. The parser recurses once per level,
// so a deeper payload is refused before it is parsed.
inline constexpr int kMaxJsonDepth = 32;
// Earliest and latest times a row may carry: years 1 to 9999, the range PostgreSQL takes and
// the wire format writes.
inline constexpr std::int64_t kMinTimeMs = -62135596800000;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kMaxTimeMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

// Whether the JSON text nests arrays and objects at most maxDepth deep (brackets inside strings
// do not count). Looks at the bytes only, without recursion.
bool JsonDepthWithin(std::string_view text, int maxDepth);

// Whether the text is UTF-8 without a NUL character: what a PostgreSQL text column takes.
bool IsStorableText(std::string_view text);

// Whether the value fits PostgreSQL's real (single precision) column: finite, within its range,
// and not so small that it would become zero.
bool FitsReal(double value);

// Adds the rows of one message to the batch. False with the reason for a topic that is not a
// station topic or a payload that does not have the documented form; the batch is unchanged then.
bool AddStationMessage(std::string_view topic, std::string_view payload, IngestBatch& batch,
                       std::string& reason);

// Adds one message from the broker: its rows when it has the documented form, a rejected row
// with the reason otherwise; the message itself goes to sources either way. False (with the
// reason) for a rejected message.
bool AddSourceMessage(std::string topic, std::string payload, IngestBatch& batch, std::string& reason);

// The batch of the messages in [begin, end).
IngestBatch BatchOf(const SourceMessage* begin, const SourceMessage* end);

}  // namespace velmora::ingest
