#include "pg_store.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>

#include "copy_binary.h"
#include "log_text.h"
#include "publish/iso_time.h"
#include "publish/mqtt_connection.h"

namespace velmora::ingest {

namespace {

// Taken while the schema is made, so that several ingest processes starting together do not
// collide; any constant the ingest alone uses will do.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7350412298)";

constexpr const char* kSchema[] = {
    "CREATE SCHEMA IF NOT EXISTS velmora",
    "CREATE TABLE IF NOT EXISTS velmora.readings ("
    " station text NOT NULL, device text NOT NULL, t timestamptz NOT NULL,"
    " status text NOT NULL, model text NOT NULL, current real[] NOT NULL, voltage real[],"
    " PRIMARY KEY (station, device, t))",
    "CREATE INDEX IF NOT EXISTS readings_t ON velmora.readings (t)",
    "CREATE TABLE IF NOT EXISTS velmora.device_states ("
    " station text NOT NULL, device text NOT NULL, t timestamptz NOT NULL,"
    " online boolean NOT NULL, message text NOT NULL DEFAULT '',"
    " PRIMARY KEY (station, device, t))",
    "CREATE TABLE IF NOT EXISTS velmora.alarm_events ("
    " station text NOT NULL, device text NOT NULL, t timestamptz NOT NULL, event text NOT NULL,"
    " channel integer NOT NULL, channel_name text NOT NULL DEFAULT '',"
    " quantity text NOT NULL DEFAULT '', side text NOT NULL DEFAULT '',"
    " value double precision, \"limit\" double precision, raised timestamptz,"
    " acknowledged_by text NOT NULL DEFAULT '', message text NOT NULL DEFAULT '',"
    " PRIMARY KEY (station, device, t, event, channel, quantity, side))",
    "CREATE INDEX IF NOT EXISTS alarm_events_t ON velmora.alarm_events (t)",
    "CREATE TABLE IF NOT EXISTS velmora.device_lists ("
    " station text NOT NULL, t timestamptz NOT NULL, devices jsonb NOT NULL, PRIMARY KEY (station, t))",
    "CREATE TABLE IF NOT EXISTS velmora.stations ("
    " station text PRIMARY KEY, status text NOT NULL, changed timestamptz NOT NULL DEFAULT now())",
    // Messages that could not be stored as rows: the topic, the payload as received, why, and
    // when the ingest gave up on it.
    "CREATE TABLE IF NOT EXISTS velmora.rejected ("
    " topic text NOT NULL, payload bytea NOT NULL, reason text NOT NULL,"
    " t timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX IF NOT EXISTS rejected_t ON velmora.rejected (t)",
};

// Staging tables live for the connection and empty themselves at every commit.
constexpr const char* kStaging[] = {
    "CREATE TEMP TABLE IF NOT EXISTS stage_readings (LIKE velmora.readings) ON COMMIT DELETE ROWS",
    "CREATE TEMP TABLE IF NOT EXISTS stage_states (LIKE velmora.device_states) ON COMMIT DELETE ROWS",
    "CREATE TEMP TABLE IF NOT EXISTS stage_alarms (LIKE velmora.alarm_events) ON COMMIT DELETE ROWS",
    "CREATE TEMP TABLE IF NOT EXISTS stage_lists (LIKE velmora.device_lists) ON COMMIT DELETE ROWS",
};

constexpr const char* kInsertReadings =
    "INSERT INTO velmora.readings SELECT * FROM stage_readings ON CONFLICT DO NOTHING";
constexpr const char* kInsertStates =
    "INSERT INTO velmora.device_states SELECT * FROM stage_states ON CONFLICT DO NOTHING";
constexpr const char* kInsertAlarms =
    "INSERT INTO velmora.alarm_events SELECT * FROM stage_alarms ON CONFLICT DO NOTHING";
constexpr const char* kInsertLists =
    "INSERT INTO velmora.device_lists SELECT * FROM stage_lists ON CONFLICT DO NOTHING";

// A text column takes UTF-8 without NUL: anything else becomes U+FFFD, byte by byte.
std::string StorableCopy(std::string_view text) {
  if (IsStorableText(text)) return std::string(text);
  std::string out;
  for (const char c : text) {
    if (c != '\0' && static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// The server's error, its DETAIL and HINT lines kept on one line.
std::string ErrorText(pg_conn* conn) {
  std::string text = conn != nullptr ? PQerrorMessage(conn) : "no connection";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return LogText(text);
}

void AppendNumber(std::string& out, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

void AppendTime(std::string& out, std::int64_t ms) { out += FormatUtcIsoMs(ms); }

void Tab(std::string& out) { out += '\t'; }

}  // namespace

// COPY's text format of velmora.readings: what a plant whose columns were changed still takes.
std::string ReadingsCopyText(const std::vector<ReadingRow>& rows) {
  std::string readings;
  readings.reserve(rows.size() * 160);
  for (const ReadingRow& r : rows) {
    AppendCopyText(readings, r.station);
    Tab(readings);
    AppendCopyText(readings, r.device);
    Tab(readings);
    AppendTime(readings, r.timeMs);
    Tab(readings);
    AppendCopyText(readings, r.status);
    Tab(readings);
    AppendCopyText(readings, r.model);
    Tab(readings);
    AppendCopyArray(readings, r.current);
    Tab(readings);
    if (r.voltage) {
      AppendCopyArray(readings, *r.voltage);
    } else {
      readings += "\\N";
    }
    readings += '\n';
  }
  return readings;
}

void AppendCopyText(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

void AppendCopyArray(std::string& out, const std::vector<double>& values) {
  // The columns are real: each value goes as the single-precision number the column will hold,
  // so the server reads exactly what the parser checked.
  out += '{';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(values[i]));
    out.append(buffer, result.ptr);
  }
  out += '}';
}

PgStore::~PgStore() { Close(); }

PgStore::Waiting::Waiting(PgStore& store) : store_(store) { store_.waitingSinceMs_.store(SteadyNowMs()); }

PgStore::Waiting::~Waiting() { store_.waitingSinceMs_.store(0); }

void PgStore::Close() {
  {
    std::lock_guard<std::mutex> lock(socketLock_);
    socket_ = -1;
  }
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

void PgStore::Abort() {
  std::lock_guard<std::mutex> lock(socketLock_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

pg_result* PgStore::ExecParams(const char* sql, int count, const char* const* values) {
  Waiting waiting(*this);
  return PQexecParams(conn_, sql, count, nullptr, values, nullptr, nullptr, 0);
}

bool PgStore::Connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

void PgStore::NoteFailure(const pg_result* result, std::string& message) {
  message = ErrorText(conn_);
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  lastState_ = state != nullptr ? state : "";
}

bool PgStore::Exec(const char* sql, std::string& message) {
  Waiting waiting(*this);
  PGresult* result = PQexec(conn_, sql);
  const ExecStatusType status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) NoteFailure(result, message);
  PQclear(result);
  return ok;
}

bool PgStore::Connect(const std::string& conninfo, const StoreOptions& options, std::string& message) {
  Close();
  // A server that does not answer is given up after ten seconds, and a connection whose peer has
  // gone is noticed by TCP keep-alives within about a minute, and sent data not acknowledged
  // within 30 s breaks it, unless the connection string says otherwise (its own values come
  // later and win).
  const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {"10", "1", "30", "10", "3", "30000", conninfo.c_str(), nullptr};
  {
    Waiting waiting(*this);
    conn_ = PQconnectdbParams(keywords, values, 1);
  }
  binaryReadings_ = true;
  if (PQstatus(conn_) != CONNECTION_OK) {
    message = "无法连接到 PostgreSQL：" + ErrorText(conn_);
    Close();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(socketLock_);
    socket_ = PQsocket(conn_);
  }
  // Notices (for example "relation already exists, skipping") are not for the operator.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // Every statement of this connection is bounded (a held lock, a server that stopped working).
  const std::string timeout = std::to_string(options.statementTimeoutMs);
  const char* timeoutValue[] = {timeout.c_str()};
  PGresult* set = ExecParams("SELECT set_config('statement_timeout', $1, false)", 1, timeoutValue);
  const bool timeoutSet = PQresultStatus(set) == PGRES_TUPLES_OK;
  if (!timeoutSet) NoteFailure(set, message);
  PQclear(set);
  if (!timeoutSet) {
    message = "无法连接到 PostgreSQL：" + message;
    Close();
    return false;
  }
  if (!EnsureSchema(options, message)) {
    message = "无法建立 PostgreSQL 数据表：" + message;
    Close();
    return false;
  }
  for (const char* sql : kStaging) {
    if (!Exec(sql, message)) {
      Close();
      return false;
    }
  }
  return true;
}

bool PgStore::EnsureSchema(const StoreOptions& options, std::string& message) {
  if (!Exec("BEGIN", message)) return false;
  bool ok = Exec(kSchemaLock, message);
  for (const char* sql : kSchema) ok = ok && Exec(sql, message);
  if (!ok || !Exec("COMMIT", message)) {
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
  }

  // TimescaleDB when the server offers it; a failure to set it up leaves the plain tables.
  timescale_ = false;
  PGresult* available = ExecParams("SELECT 1 FROM pg_available_extensions WHERE name = 'timescaledb'", 0, nullptr);
  const bool offered = PQresultStatus(available) == PGRES_TUPLES_OK && PQntuples(available) > 0;
  PQclear(available);
  if (!offered) return true;
  const std::string retention = std::to_string(options.retentionDays) + " days";
  const std::string compress = std::to_string(options.compressAfterDays) + " days";
  std::string ignored;
  if (!Exec("BEGIN", message)) return false;
  ok = Exec(kSchemaLock, ignored) && Exec("CREATE EXTENSION IF NOT EXISTS timescaledb", ignored) &&
       Exec(
           "SELECT create_hypertable('velmora.readings', 't', chunk_time_interval => INTERVAL '1 day',"
           " if_not_exists => TRUE, migrate_data => TRUE)",
           ignored) &&
       Exec(
           "ALTER TABLE velmora.readings SET (timescaledb.compress,"
           " timescaledb.compress_segmentby = 'station, device', timescaledb.compress_orderby = 't')",
           ignored);
  if (ok) {
    const char* params[2] = {compress.c_str(), retention.c_str()};
    PGresult* policies =
        ExecParams("SELECT add_compression_policy('velmora.readings', $1::interval, if_not_exists => TRUE),"
                   " add_retention_policy('velmora.readings', $2::interval, if_not_exists => TRUE)",
                   2, params);
    ok = PQresultStatus(policies) == PGRES_TUPLES_OK;
    PQclear(policies);
  }
  if (ok && Exec("COMMIT", ignored)) {
    timescale_ = true;
  } else {
    Exec("ROLLBACK", ignored);
  }
  return true;
}

bool PgStore::Copy(const char* table, const std::string& rows, std::string& message, bool binary) {
  const std::string sql = std::string("COPY ") + table + " FROM STDIN" + (binary ? " (FORMAT binary)" : "");
  Waiting waiting(*this);
  PGresult* result = PQexec(conn_, sql.c_str());
  const bool started = PQresultStatus(result) == PGRES_COPY_IN;
  if (!started) {
    NoteFailure(result, message);
    PQclear(result);
    return false;
  }
  PQclear(result);
  bool ok = PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) == 1;
  ok = PQputCopyEnd(conn_, ok ? nullptr : "write failed") == 1 && ok;
  if (!ok) NoteFailure(nullptr, message);
  while ((result = PQgetResult(conn_)) != nullptr) {
    if (PQresultStatus(result) != PGRES_COMMAND_OK && ok) {
      NoteFailure(result, message);
      ok = false;
    }
    PQclear(result);
  }
  return ok;
}

std::int64_t PgStore::InsertFromStaging(const char* sql, std::string& message, bool& ok) {
  if (!ok) return 0;
  Waiting waiting(*this);
  PGresult* result = PQexec(conn_, sql);
  std::int64_t rows = 0;
  if (PQresultStatus(result) == PGRES_COMMAND_OK) {
    rows = std::atoll(PQcmdTuples(result));
  } else {
    NoteFailure(result, message);
    ok = false;
  }
  PQclear(result);
  return rows;
}

bool PgStore::Write(const IngestBatch& batch, WriteCounts& counts, std::string& message) {
  if (WriteOnce(batch, counts, message, binaryReadings_)) return true;
  // Readings go in binary, which needs the column types of the ingest's own schema. A plant that
  // changed them gets a refusal about the format, not about a value: from then on this
  // connection sends text, which the server converts to whatever the columns are.
  const bool formatRefused = lastState_ == "42804" || lastState_ == "22P03" || lastState_ == "08P01";
  if (!binaryReadings_ || batch.readings.empty() || !formatRefused || !Connected()) return false;
  binaryReadings_ = false;
  return WriteOnce(batch, counts, message, false);
}

bool PgStore::WriteOnce(const IngestBatch& batch, WriteCounts& counts, std::string& message, bool binary) {
  counts = WriteCounts();
  lastState_.clear();
  if (!Connected()) {
    message = "没有 PostgreSQL 连接";
    return false;
  }
  std::string readings;
  if (!batch.readings.empty())
    readings = binary ? ReadingsCopyBinary(batch.readings) : ReadingsCopyText(batch.readings);
  std::string states;
  for (const StateRow& s : batch.states) {
    AppendCopyText(states, s.station);
    Tab(states);
    AppendCopyText(states, s.device);
    Tab(states);
    AppendTime(states, s.timeMs);
    Tab(states);
    states += s.online ? "t" : "f";
    Tab(states);
    AppendCopyText(states, s.message);
    states += '\n';
  }
  std::string alarms;
  for (const AlarmRow& a : batch.alarms) {
    AppendCopyText(alarms, a.station);
    Tab(alarms);
    AppendCopyText(alarms, a.device);
    Tab(alarms);
    AppendTime(alarms, a.timeMs);
    Tab(alarms);
    AppendCopyText(alarms, a.event);
    Tab(alarms);
    alarms += std::to_string(a.channel);
    Tab(alarms);
    AppendCopyText(alarms, a.channelName);
    Tab(alarms);
    AppendCopyText(alarms, a.quantity);
    Tab(alarms);
    AppendCopyText(alarms, a.side);
    Tab(alarms);
    if (a.value) {
      AppendNumber(alarms, *a.value);
    } else {
      alarms += "\\N";
    }
    Tab(alarms);
    if (a.limit) {
      AppendNumber(alarms, *a.limit);
    } else {
      alarms += "\\N";
    }
    Tab(alarms);
    if (a.raisedMs) {
      AppendTime(alarms, *a.raisedMs);
    } else {
      alarms += "\\N";
    }
    Tab(alarms);
    AppendCopyText(alarms, a.by);
    Tab(alarms);
    AppendCopyText(alarms, a.message);
    alarms += '\n';
  }
  std::string rejected;
  for (const RejectedRow& m : batch.rejected) {
    AppendCopyText(rejected, StorableCopy(m.topic));
    Tab(rejected);
    rejected += "\\\\x";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : m.payload) {
      rejected += kHex[static_cast<unsigned char>(c) >> 4];
      rejected += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    Tab(rejected);
    AppendCopyText(rejected, StorableCopy(m.reason));
    rejected += '\n';
  }
  std::string lists;
  for (const DeviceListRow& l : batch.deviceLists) {
    AppendCopyText(lists, l.station);
    Tab(lists);
    AppendTime(lists, l.timeMs);
    Tab(lists);
    AppendCopyText(lists, l.devicesJson);
    lists += '\n';
  }

  if (!Exec("BEGIN", message)) return false;
  bool ok = true;
  if (!readings.empty()) {
    // Readings are nearly always new: they are copied straight into their table, which costs
    // what a plain COPY costs. A batch holding one already there (a redelivery) fails that copy;
    // it is then undone and the batch goes through the staging table, where the insert skips
    // the rows already present.
    std::string ignored;
    bool direct =
        Exec("SAVEPOINT direct_copy", message) && Copy("velmora.readings", readings, ignored, binary);
    if (direct) {
      counts.readings = static_cast<std::int64_t>(batch.readings.size());
      ok = Exec("RELEASE SAVEPOINT direct_copy", message);
    } else if (Connected()) {
      ok = Exec("ROLLBACK TO SAVEPOINT direct_copy", message) &&
           Copy("stage_readings", readings, message, binary);
      counts.readings = InsertFromStaging(kInsertReadings, message, ok);
    } else {
      ok = false;
      message = ignored;
    }
  }
  if (ok && !states.empty()) {
    ok = Copy("stage_states", states, message);
    counts.states = InsertFromStaging(kInsertStates, message, ok);
  }
  if (ok && !alarms.empty()) {
    ok = Copy("stage_alarms", alarms, message);
    counts.alarms = InsertFromStaging(kInsertAlarms, message, ok);
  }
  if (ok && !lists.empty()) {
    ok = Copy("stage_lists", lists, message);
    counts.deviceLists = InsertFromStaging(kInsertLists, message, ok);
  }
  if (ok && !rejected.empty()) {
    ok = Copy("velmora.rejected (topic, payload, reason)", rejected, message);
    if (ok) counts.rejected = static_cast<std::int64_t>(batch.rejected.size());
  }
  // The station status is a small table of the latest word of each station, with bound values.
  // Its time is when the word changed: the same word again (a retained status sent anew on every
  // subscription, a message delivered twice) leaves the row alone.
  for (std::size_t i = 0; ok && i < batch.statuses.size(); ++i) {
    const StationStatusRow& s = batch.statuses[i];
    const char* params[2] = {s.station.c_str(), s.status.c_str()};
    PGresult* result = ExecParams(
        "INSERT INTO velmora.stations (station, status, changed) VALUES ($1, $2, now())"
        " ON CONFLICT (station) DO UPDATE SET status = EXCLUDED.status, changed = EXCLUDED.changed"
        " WHERE velmora.stations.status IS DISTINCT FROM EXCLUDED.status",
        2, params);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
      NoteFailure(result, message);
      ok = false;
    }
    PQclear(result);
  }
  if (!ok || !Exec("COMMIT", message)) {
    std::string ignored;
    const std::string state = lastState_;
    if (Connected()) Exec("ROLLBACK", ignored);
    lastState_ = state;
    counts = WriteCounts();
    return false;
  }
  return true;
}

}  // namespace velmora::ingest
