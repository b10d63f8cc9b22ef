#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "broker_link.h"
#include "ingest_rows.h"
#include "log_limiter.h"
#include "pg_store.h"
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"
#include "publish/outbox.h"

namespace velmora::ingest {

struct IngestOptions {
  BrokerLogin broker;  // host, port, client id, login, TLS
  std::string topic = "velmora/#";
  std::string shareGroup;  // subscribe as "$share/<group>/<topic>" when set
  std::string conninfo;    // libpq connection string
  StoreOptions store;
  std::size_t batchRows = 20000;  // a batch is written when it holds this many rows ...
  int flushMs = 200;              // ... or its first row waited this long and the writer is idle
  // The local spool: messages wait there while PostgreSQL cannot be written. Without a path,
  // they wait at the broker (the ingest stops taking them).
  std::string spoolPath;
  std::int64_t spoolCapacity = 2000000;  // messages
  int statusIntervalMs = 10000;          // the status is reported this often while it changes
};

struct IngestTotals {
  std::int64_t messages = 0;   // received from the broker
  std::int64_t malformed = 0;  // refused by the parser
  std::int64_t readings = 0;   // new rows written (duplicates not counted)
  std::int64_t states = 0;
  std::int64_t alarms = 0;
  std::int64_t deviceLists = 0;
  std::int64_t rejected = 0;         // messages put into velmora.rejected
  std::int64_t spooled = 0;          // messages in the spool now
  std::int64_t spoolOverflow = 0;    // messages spooled beyond its capacity (received before the pause)
  std::int64_t lost = 0;             // messages neither written nor kept
  std::int64_t newestReadingMs = 0;  // the time of the newest reading written (0: none yet)

  std::int64_t Written() const { return readings + states + alarms + deviceLists; }
};

// Subscribes to the stations' topics with a persistent session at QoS 1 and writes what arrives
// into PostgreSQL in batches. Two threads share the work: the calling thread takes messages from
// the broker and parses them into batches; a writer thread writes the batches, so that reading
// and writing overlap. At most two batches wait for the writer; beyond that the broker is not
// read, so it holds the rest.
//
// A batch the database refuses is split to find the messages it refuses; those go into
// velmora.rejected, the rest is written. While PostgreSQL cannot be reached or refuses every
// write, batches go into the spool (a SQLite file, written before the batch is let go, so a
// kill -9 keeps it) and are written from there, oldest first, when it accepts again; while the
// spool holds messages, new batches join its end, so that the order is kept. When the spool
// reaches its capacity (or there is none) the broker connection is closed, so the broker keeps
// the session's messages until there is room; what was already received still goes into the
// spool, which so grows beyond its capacity by at most the batches in memory.
class IngestRunner : public MqttConnectionListener {
 public:
  using LogSink = std::function<void(const std::string&)>;                  // called from both threads
  using StatusSink = std::function<void(const IngestTotals&, bool final)>;  // the calling thread

  IngestRunner(IngestOptions options, LogSink log, StatusSink status = nullptr);
  ~IngestRunner() override;

  // Runs until stop becomes true (looked at every 200 ms at least) or stopFd (when not -1, for
  // example a signalfd) becomes readable; then writes (or spools) what was received and leaves.
  // When statusFd (not -1) becomes readable, it is drained and the status reported at once.
  // False when the spool cannot be opened.
  bool Run(const std::atomic<bool>& stop, int stopFd = -1, int statusFd = -1);

  // The totals so far; from any thread.
  IngestTotals Totals() const;

  // MqttConnectionListener
  void OnConnected(bool sessionPresent) override;
  void OnMessage(std::string_view topic, std::string_view payload, int qos, bool retain) override;

 private:
  void ConnectBroker();
  void BrokerLost();
  void HandOver();
  void ReportStatus(bool force, bool final);
  // The writer thread.
  void WriteBatches();
  bool ConnectDatabase();
  // Writes the batch into the database; false when it must wait (the reason is logged).
  bool WriteToDatabase(const IngestBatch& batch);
  bool SpoolBatch(const IngestBatch& batch);
  bool SpoolFull() const;
  // Whether messages can be taken from the broker now (no batch waiting to be kept).
  bool Accepting() const;
  void DrainSpool();
  void Account(const IngestBatch& batch, const WriteCounts& counts);
  bool CanWrite() const;

  IngestOptions options_;
  LogSink log_;
  StatusSink status_;
  LogLimiter limited_;

  // Taken by the calling thread only.
  std::unique_ptr<BrokerLink> connection_;
  bool justConnected_ = false;
  bool sessionPresent_ = false;
  IngestBatch batch_;
  std::int64_t firstPendingMs_ = 0;
  std::int64_t nextBrokerAttemptMs_ = 0;
  int brokerFailures_ = 0;
  std::string lastBrokerError_;
  bool brokerWasUp_ = false;
  std::int64_t lastReportMs_ = 0;
  std::int64_t reportedMessages_ = -1;
  std::int64_t reportedWritten_ = -1;

  // Shared with the writer thread under lock_.
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<IngestBatch> pending_;
  bool finishing_ = false;
  bool writing_ = false;               // the writer is writing the first pending batch
  std::atomic<bool> accepting_{true};  // false: the writer cannot keep what arrives
  IngestTotals totals_;

  // Taken by the writer thread only (the spool is opened by Run before the thread starts).
  PgStore store_;
  Outbox spool_;
  int dbFailures_ = 0;
  std::int64_t nextDbAttemptMs_ = 0;
  std::int64_t refusingUntilMs_ = 0;
  int refusals_ = 0;
  std::string lastDbError_;
};

}  // namespace velmora::ingest
