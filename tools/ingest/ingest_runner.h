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
  std::size_t maxPacketBytes = kDefaultMaxPacketBytes;  // larger PUBLISH packets are skipped
  // On stop, what was received is written for at most this long; then the write under way is
  // broken off and what is not kept stays with the broker (unacknowledged).
  int stopGraceMs = 5000;
  // A statement PostgreSQL has not answered for this long is broken off on the client side (the
  // server's own statement_timeout ends a statement that waits for a lock before).
  int answerBoundMs = 45000;
  int silenceLogMs = 10000;  // a statement not answered is logged this often
};

struct IngestTotals {
  std::int64_t messages = 0;   // received from the broker
  std::int64_t malformed = 0;  // refused by the parser
  std::int64_t readings = 0;   // new rows written (duplicates not counted)
  std::int64_t states = 0;
  std::int64_t alarms = 0;
  std::int64_t deviceLists = 0;
  std::int64_t rejected = 0;         // messages put into velmora.rejected
  std::int64_t oversized = 0;        // PUBLISH packets above the largest size (skipped, in velmora.rejected)
  std::int64_t spooled = 0;          // messages in the spool now
  std::int64_t spoolOverflow = 0;    // messages spooled beyond its capacity (the last batch taken)
  std::int64_t lost = 0;             // messages acknowledged but neither written nor kept (none)
  std::int64_t newestReadingMs = 0;  // the time of the newest reading written (0: none yet)

  std::int64_t Written() const { return readings + states + alarms + deviceLists; }
};

// Subscribes to the stations' topics with a persistent session at QoS 1 and writes what arrives
// into PostgreSQL in batches. Two threads share the work: the calling thread takes messages from
// the broker and parses them into batches; a writer thread writes the batches, so that reading
// and writing overlap. At most two batches wait for the writer; beyond that the broker is not
// read, so it holds the rest.
//
// A message is acknowledged to the broker only once the batch holding it is committed (rows and
// dead letters) or in the spool, in the order the messages came; until then the broker keeps it
// for the session and sends it again after a kill or a broken connection (rows already written
// are not doubled). With the TLS link (libmosquitto) messages are acknowledged as they arrive.
//
// A batch the database refuses for a value is halved to find the messages it refuses; one
// refused by a constraint or a trigger (SQLSTATE class 23, P0001) is split by device first, so
// one device's refused rows do not hold the others': the messages PostgreSQL refuses one by one
// go into velmora.rejected, the rest is written. While PostgreSQL cannot be reached, refuses
// every write or every device, or does not answer, batches go into the spool (a SQLite file,
// written before the batch is acknowledged) and are written from there, oldest first, when it
// accepts again; while the spool holds messages, new batches join its end, so that the order is
// kept. The spool takes a batch only while it holds fewer messages than its capacity and never
// drops one; when it is full (or there is none) the broker connection is closed, so the broker
// keeps the session's messages until there is room.
//
// Every statement is bounded: by the server's statement_timeout, by TCP keep-alives, and by the
// client breaking off a statement not answered within answerBoundMs; the silence is logged
// every silenceLogMs. On stop, the batches in memory get stopGraceMs to be kept before the write
// under way is broken off and the rest is left to the broker.
class IngestRunner : public IngestLinkListener {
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
  void OnOversized(std::string_view topic, std::size_t packetBytes, std::size_t limit) override;

 private:
  // A batch handed to the writer, with what acknowledges its messages once it is kept: the
  // messages delivered on the link of that generation up to and including its last.
  struct PendingBatch {
    IngestBatch batch;
    std::uint64_t link = 0;
    std::uint64_t delivered = 0;
  };

  void ConnectBroker();
  void BrokerLost();
  void ServiceBroker(short revents);
  void Acknowledge();
  void HandOver();
  void WatchDatabase();
  // Stops reading, lets the writer keep what it can within the grace time, acknowledges it and
  // disconnects.
  void Finish();
  void Wake();
  void ReportStatus(bool force, bool final);
  // The writer thread.
  void WriteBatches();
  bool ConnectDatabase();
  // Writes the batch into the database; false when it must wait (the reason is logged).
  bool WriteToDatabase(const IngestBatch& batch);
  // Writes the batch or puts it into the spool; false when neither can take it now.
  bool KeepBatch(const IngestBatch& batch, bool spoolHolds);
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
  std::uint64_t link_ = 0;          // generation of connection_ (one more for each connection)
  std::uint64_t acknowledged_ = 0;  // messages of this link acknowledged so far
  bool justConnected_ = false;
  bool sessionPresent_ = false;
  std::int64_t connectedAtMs_ = 0;  // when the broker accepted the connection (0: not yet)
  IngestBatch batch_;
  std::uint64_t batchLink_ = 0;
  std::uint64_t batchDelivered_ = 0;
  std::int64_t firstPendingMs_ = 0;
  std::int64_t lastMessageMs_ = 0;
  std::int64_t silenceLogged_ = 0;  // how many times the current silence was logged
  bool silenceBroken_ = false;      // the current silence was broken off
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
  std::deque<PendingBatch> pending_;
  bool finishing_ = false;
  bool writing_ = false;               // the writer is writing the first pending batch
  std::uint64_t keptLink_ = 0;         // the link generation and the count of its messages ...
  std::uint64_t keptDelivered_ = 0;    // ... that are kept (written, dead-lettered or spooled)
  std::atomic<bool> accepting_{true};  // false: the writer cannot keep what arrives
  std::atomic<bool> abandoning_{false};  // on stop: the database is not to be waited for any more
  IngestTotals totals_;
  int wakeRead_ = -1;  // the writer wakes the calling thread through this pipe
  int wakeWrite_ = -1;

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
