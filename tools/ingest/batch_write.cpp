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

}  // namespace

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
  // A refusal not about the values (a constraint, a permission, a full disk, a read-only
  // server) is the database's, not the message's: the batch is written again later.
  if (!IsValueRefusal(store.LastSqlState())) return WriteOutcome::RefusedAll;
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
