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

#include "ingest_rows.h"
#include "pg_store.h"
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"

namespace velmora::ingest {

struct IngestOptions {
  BrokerLogin broker;  // host, port, client id, login, TLS
  std::string topic = "velmora/#";
  std::string shareGroup;  // subscribe as "$share/<group>/<topic>" when set
  std::string conninfo;    // libpq connection string
  StoreOptions store;
  std::size_t batchRows = 20000;  // a batch is written when it holds this many rows ...
  int flushMs = 200;              // ... or its first row waited this long and the writer is idle
};

struct IngestTotals {
  std::int64_t messages = 0;   // received from the broker
  std::int64_t malformed = 0;  // refused by the parser
  std::int64_t readings = 0;   // new rows written (duplicates not counted)
  std::int64_t states = 0;
  std::int64_t alarms = 0;
  std::int64_t deviceLists = 0;
  std::int64_t lost = 0;  // rows dropped because PostgreSQL refused them
};

// Subscribes to the stations' topics with a persistent session at QoS 1 and writes what arrives
// into PostgreSQL in batches. Two threads share the work: the calling thread takes messages from
// the broker and parses them into batches; a writer thread writes the batches, so that reading
// and writing overlap. At most two batches wait for the writer; beyond that the broker is not
// read, so it holds the rest. While PostgreSQL cannot be reached the broker connection is closed,
// so the broker keeps the session's messages until the database is back; what was already
// received stays in memory and is written first.
class IngestRunner : public MqttConnectionListener {
 public:
  using LogSink = std::function<void(const std::string&)>;  // called from both threads

  IngestRunner(IngestOptions options, LogSink log);
  ~IngestRunner() override;

  // Runs until stop becomes true (looked at every 200 ms at least) or stopFd (when not -1, for
  // example a signalfd) becomes readable; then writes what was received and leaves.
  void Run(const std::atomic<bool>& stop, int stopFd = -1);

  // The totals; read them after Run returned.
  const IngestTotals& Totals() const { return totals_; }

  // MqttConnectionListener
  void OnConnected(bool sessionPresent) override;
  void OnMessage(std::string_view topic, std::string_view payload, int qos, bool retain) override;

 private:
  void ConnectBroker();
  void BrokerLost();
  void HandOver();
  void ReportTotals(bool force);
  // The writer thread.
  void WriteBatches();
  bool ConnectDatabase();

  IngestOptions options_;
  LogSink log_;

  // Taken by the calling thread only.
  std::unique_ptr<MqttConnection> connection_;
  bool justConnected_ = false;
  bool sessionPresent_ = false;
  IngestBatch batch_;
  std::int64_t firstPendingMs_ = 0;
  std::int64_t nextBrokerAttemptMs_ = 0;
  int brokerFailures_ = 0;
  std::string lastBrokerError_;
  bool brokerWasUp_ = false;
  bool paused_ = false;  // the broker connection was closed because the database is down
  std::int64_t lastReportMs_ = 0;
  std::int64_t lastMalformedLogMs_ = 0;
  std::int64_t reportedMessages_ = -1;

  // Shared with the writer thread under lock_.
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<IngestBatch> pending_;
  bool finishing_ = false;
  bool writing_ = false;  // the writer is writing the first pending batch
  std::atomic<bool> databaseUp_{false};
  IngestTotals totals_;

  // Taken by the writer thread only.
  PgStore store_;
  int dbFailures_ = 0;
  std::string lastDbError_;
};

}  // namespace velmora::ingest
