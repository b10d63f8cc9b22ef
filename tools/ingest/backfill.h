#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pg_store.h"

namespace velmora::ingest {

struct BackfillOptions {
  std::string historyPath;  // the station's history database
  std::string station;      // the station level of its topics
  std::string prefix = "velmora";
  std::int64_t fromMs = 0;  // [fromMs, toMs) in UTC milliseconds
  std::int64_t toMs = 0;
  std::string conninfo;
  StoreOptions store;
};

struct BackfillCounts {
  std::int64_t messages = 0;  // the station's recorded readings, state changes and alarm events read
  WriteCounts added;          // rows that were not in the plant database yet
};

// Writes a station's recorded readings, device states (online/offline events) and alarm events
// (raised, cleared, acknowledged, from its alarm journal) into the plant database. Each record
// is turned into the message the station publishes for it and written as the ingest writes
// messages, with the same keys and ON CONFLICT DO NOTHING: what the ingest already wrote is
// skipped, a second run adds nothing. Readings are the recorded ones (one per record interval).
// False with a Chinese message when the history or the database cannot be used.
bool Backfill(const BackfillOptions& options, BackfillCounts& counts, std::string& message);

}  // namespace velmora::ingest
