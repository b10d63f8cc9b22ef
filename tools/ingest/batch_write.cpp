#include "batch_write.h"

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

// Whether the single message is refused (not for its values) on its own.
bool RefusedAlone(PgStore& store, const SourceMessage& m, WriteCounts& counts, std::string& message,
                  bool& lost) {
  const IngestBatch one = BatchOf(&m, &m + 1);
  std::string reason;
  WriteCounts part;
  if (store.Write(one, part, reason)) {
    Add(counts, part);
    return false;
  }
  lost = !store.Connected();
  if (lost || IsValueRefusal(store.LastSqlState())) return false;
  message = reason;
  return true;
}

}  // namespace

bool IsValueRefusal(const std::string& sqlState) {
  // Class 22: data exception (out of range, invalid text, bad encoding, a time out of range);
  // class 54: a program limit (a row or value too large).
  return sqlState.rfind("22", 0) == 0 || sqlState.rfind("54", 0) == 0;
}

WriteOutcome WriteSplitting(PgStore& store, const IngestBatch& batch, WriteCounts& counts, std::string& message) {
  counts = WriteCounts();
  if (store.Write(batch, counts, message)) return WriteOutcome::Written;
  if (!store.Connected()) return WriteOutcome::ConnectionLost;
  if (batch.sources.empty()) return WriteOutcome::RefusedAll;
  const std::string firstMessage = message;
  if (!IsValueRefusal(store.LastSqlState())) {
    // A database that refuses any write is told apart from a refused row by two probes.
    bool lost = false;
    WriteCounts probed;
    std::string probeMessage;
    const bool firstRefused = RefusedAlone(store, batch.sources.front(), probed, probeMessage, lost);
    if (lost) return WriteOutcome::ConnectionLost;
    const bool lastRefused = firstRefused && (batch.sources.size() == 1 ||
                                              RefusedAlone(store, batch.sources.back(), probed, probeMessage, lost));
    if (lost) return WriteOutcome::ConnectionLost;
    if (lastRefused) {
      message = firstMessage;
      return WriteOutcome::RefusedAll;
    }
    // Rows the probes stored are written again below and count as nothing new then; the
    // counts of the probes stand for them.
    Add(counts, probed);
  }
  std::vector<RejectedRow> refused;
  const SourceMessage* begin = batch.sources.data();
  if (!WriteHalving(store, begin, begin + batch.sources.size(), counts, refused, message)) {
    return WriteOutcome::ConnectionLost;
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
