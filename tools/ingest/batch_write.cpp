#include "batch_write.h"

#include <map>
#include <string_view>
#include <vector>

namespace velmora::ingest {

namespace {

void Add(WriteCounts& total, const WriteCounts& part) {
  total.readings += part.readings;
  total.states += part.states;
  total.alarms += part.alarms;
  total.deviceLists += part.deviceLists;
  total.rejected += part.rejected;
}

// The messages of [begin, end) written, halved while refused; refused single messages collect in
// refused. False when the connection broke.
bool WriteHalving(PgStore& store, const SourceMessage* begin, const SourceMessage* end, WriteCounts& counts,
                  std::vector<RejectedRow>& refused, std::string& message) {
  const IngestBatch batch = BatchOf(begin, end);
  WriteCounts part;
  if (store.Write(batch, part, message)) {
    Add(counts, part);
    return true;
  }
  if (!store.Connected()) return false;
  if (end - begin == 1) {
    refused.push_back({begin->topic, begin->payload, "PostgreSQL: " + message});
    return true;
  }
  const SourceMessage* middle = begin + (end - begin) / 2;
  return WriteHalving(store, begin, middle, counts, refused, message) &&
         WriteHalving(store, middle, end, counts, refused, message);
}

// The device a message speaks for: its topic without the last level ("velmora/line3/M1" for a
// reading, "velmora/line3" for a station's status or device list).
std::string_view DeviceOf(const std::string& topic) {
  const std::size_t slash = topic.rfind('/');
  return slash == std::string::npos ? std::string_view(topic) : std::string_view(topic).substr(0, slash);
}

// The kinds of rows a batch holds, one bit each.
unsigned KindsOf(const IngestBatch& batch) {
  return (batch.readings.empty() ? 0u : 1u) | (batch.states.empty() ? 0u : 2u) | (batch.alarms.empty() ? 0u : 4u) |
         (batch.deviceLists.empty() ? 0u : 8u) | (batch.statuses.empty() ? 0u : 16u);
}

// A batch refused for a row: each device's messages are written on their own, so that the
// devices PostgreSQL takes are written. A refused device is at fault itself only when another
// device's rows of the same kind were taken; its messages are then halved to find the ones
// refused. Otherwise (every device refused, or only rows of another kind taken, as when a rule
// refuses every reading) the database is taken as refusing everything and nothing is
// dead-lettered.
WriteOutcome WriteByDevice(PgStore& store, const IngestBatch& batch, WriteCounts& counts,
                           std::vector<RejectedRow>& refused, std::string& message) {
  std::map<std::string_view, std::vector<SourceMessage>> devices;
  for (const SourceMessage& m : batch.sources) devices[DeviceOf(m.topic)].push_back(m);
  if (devices.size() < 2) return WriteOutcome::RefusedAll;
  struct Refused {
    const std::vector<SourceMessage>* messages;
    unsigned kinds;
  };
  std::vector<Refused> refusedDevices;
  unsigned writtenKinds = 0;
  std::string refusal;
  for (const auto& [device, messages] : devices) {
    const IngestBatch part = BatchOf(messages.data(), messages.data() + messages.size());
    WriteCounts written;
    if (store.Write(part, written, message)) {
      Add(counts, written);
      writtenKinds |= KindsOf(part);
      continue;
    }
    if (!store.Connected()) return WriteOutcome::ConnectionLost;
    if (!IsValueRefusal(store.LastSqlState()) && !IsRowRefusal(store.LastSqlState())) {
      return WriteOutcome::RefusedAll;
    }
    refusal = message;
    refusedDevices.push_back({&messages, KindsOf(part)});
  }
  for (const Refused& device : refusedDevices) {
    if ((device.kinds & writtenKinds) == 0) {
      message = refusal;
      counts = WriteCounts();
      return WriteOutcome::RefusedAll;
    }
  }
  for (const Refused& device : refusedDevices) {
    const SourceMessage* begin = device.messages->data();
    if (!WriteHalving(store, begin, begin + device.messages->size(), counts, refused, message)) {
      return WriteOutcome::ConnectionLost;
    }
  }
  return WriteOutcome::Written;
}

}  // namespace

bool IsRowRefusal(const std::string& sqlState) {
  // Class 23: integrity constraint violation (a check, a foreign key, not null, ...); P0001: an
  // exception raised by a trigger or function (RAISE EXCEPTION).
  return sqlState.rfind("23", 0) == 0 || sqlState == "P0001";
}

bool IsValueRefusal(const std::string& sqlState) {
  // Class 22: data exception (out of range, invalid text, bad encoding, a time out of range);
  // class 54: a program limit (a row or value too large).
  return sqlState.rfind("22", 0) == 0 || sqlState.rfind("54", 0) == 0;
}

WriteOutcome WriteSplitting(PgStore& store, const IngestBatch& batch, WriteCounts& counts,
                            std::string& message) {
  counts = WriteCounts();
  if (store.Write(batch, counts, message)) return WriteOutcome::Written;
  if (!store.Connected()) return WriteOutcome::ConnectionLost;
  if (batch.sources.empty()) return WriteOutcome::RefusedAll;
  std::vector<RejectedRow> refused;
  if (IsValueRefusal(store.LastSqlState())) {
    const SourceMessage* begin = batch.sources.data();
    if (!WriteHalving(store, begin, begin + batch.sources.size(), counts, refused, message)) {
      return WriteOutcome::ConnectionLost;
    }
  } else if (IsRowRefusal(store.LastSqlState())) {
    const WriteOutcome outcome = WriteByDevice(store, batch, counts, refused, message);
    if (outcome != WriteOutcome::Written) return outcome;
  } else {
    // Any other refusal (a permission, a full disk, a read-only server, a time-out) is the
    // database's, not the message's: the batch is written again later.
    return WriteOutcome::RefusedAll;
  }
  if (refused.empty()) return WriteOutcome::Written;
  IngestBatch deadLetters;
  deadLetters.rejected = std::move(refused);
  WriteCounts part;
  if (!store.Write(deadLetters, part, message)) {
    return store.Connected() ? WriteOutcome::RefusedAll : WriteOutcome::ConnectionLost;
  }
  Add(counts, part);
  return WriteOutcome::Written;
}

}  // namespace velmora::ingest
