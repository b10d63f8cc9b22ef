#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ingest_rows.h"

struct pg_conn;
struct pg_result;

namespace velmora::ingest {

struct StoreOptions {
  int retentionDays = 730;    // TimescaleDB: readings older than this are dropped
  int compressAfterDays = 7;  // TimescaleDB: readings older than this are compressed
  // The server ends a statement that runs (or waits for a lock) longer than this.
  int statementTimeoutMs = 30000;
};

// What one batch added (rows already present are not counted).
struct WriteCounts {
  std::int64_t readings = 0;
  std::int64_t states = 0;
  std::int64_t alarms = 0;
  std::int64_t deviceLists = 0;
  std::int64_t rejected = 0;  // messages put into velmora.rejected
};

// The PostgreSQL side of the ingest, through libpq. It creates its schema "velmora" on first use:
// with the timescaledb extension available the readings table becomes a hypertable with a
// compression and a retention policy, otherwise plain tables with time indexes. A batch goes in
// one transaction: COPY into temporary staging tables, then INSERT ... ON CONFLICT DO NOTHING,
// so a message delivered twice (MQTT QoS 1) never doubles a row. Readings, the bulk, are first
// copied (in COPY's binary format) straight into their table; only a batch that holds a reading
// already stored takes the staging path. Rejected messages go into velmora.rejected in the same
// transaction.
class PgStore {
 public:
  PgStore() = default;
  ~PgStore();
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // Connects and makes sure the schema exists. False with the reason (without the password).
  bool Connect(const std::string& conninfo, const StoreOptions& options, std::string& message);
  void Close();
  bool Connected() const;
  // Whether the readings table is a TimescaleDB hypertable.
  bool UsesTimescale() const { return timescale_; }

  // Writes the batch. False with the reason; Connected() then tells whether the connection broke
  // (the batch should be kept and written again) or the data was refused.
  bool Write(const IngestBatch& batch, WriteCounts& counts, std::string& message);
  // The SQLSTATE of the last refusal ("" when the server gave none, as for a broken connection).
  const std::string& LastSqlState() const { return lastState_; }

  // From any thread: since when (SteadyNowMs) the statement under way waits for the server's
  // answer; 0 when none is under way.
  std::int64_t WaitingSinceMs() const { return waitingSinceMs_.load(); }
  // From any thread: breaks off the connection (the socket is shut down), so that a statement
  // waiting for a server that does not answer returns at once with the connection lost.
  void Abort();

 private:
  // Marks a statement under way for WaitingSinceMs.
  class Waiting {
   public:
    explicit Waiting(PgStore& store);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    PgStore& store_;
  };
  pg_result* ExecParams(const char* sql, int count, const char* const* values);
  bool Exec(const char* sql, std::string& message);
  void NoteFailure(const pg_result* result, std::string& message);
  bool EnsureSchema(const StoreOptions& options, std::string& message);
  bool Copy(const char* table, const std::string& rows, std::string& message, bool binary = false);
  bool WriteOnce(const IngestBatch& batch, WriteCounts& counts, std::string& message, bool binary);
  std::int64_t InsertFromStaging(const char* sql, std::string& message, bool& ok);

  pg_conn* conn_ = nullptr;
  bool timescale_ = false;
  bool binaryReadings_ = true;  // readings go in COPY's binary format (text once that was refused)
  std::string lastState_;
  std::atomic<std::int64_t> waitingSinceMs_{0};
  std::mutex socketLock_;  // guards socket_ between the writer and Abort
  int socket_ = -1;
};

// COPY text format helpers, exposed for tests: a text value with backslash, tab, newline and
// carriage return escaped; an array of numbers as "{1.5,2}"; a time as ISO 8601 UTC.
void AppendCopyText(std::string& out, std::string_view text);
void AppendCopyArray(std::string& out, const std::vector<double>& values);
// Rows of velmora.readings in COPY's text format.
std::string ReadingsCopyText(const std::vector<ReadingRow>& rows);

}  // namespace velmora::ingest
