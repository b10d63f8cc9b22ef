#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ingest_rows.h"
#include "pg_store.h"
#include "publish/broker_login.h"
#include "publish/mqtt_connection.h"

namespace velmora::ingest {

struct IngestOptions {
  BrokerLogin broker;             // host, port, client id, login, TLS
  std::string topic = "velmora/#";
  std::string shareGroup;         // subscribe as "$share/<group>/<topic>" when set
  std::string conninfo;           // libpq connection string
  StoreOptions store;
  std::size_t batchRows = 5000;   // a batch is written when it holds this many rows ...
  int flushMs = 200;              // ... or its first row waited this long
};

struct IngestTotals {
  std::int64_t messages = 0;   // received from the broker
  std::int64_t malformed = 0;  // refused by the parser
  std::int64_t readings = 0;   // new rows written (duplicates not counted)
  std::int64_t states = 0;
  std::int64_t alarms = 0;
  std::int64_t deviceLists = 0;
  std::int64_t lost = 0;       // rows dropped because PostgreSQL refused them
};

// Subscribes to the stations' topics with a persistent session at QoS 1 and writes what arrives
// into PostgreSQL in batches. While PostgreSQL cannot be reached the broker connection is closed,
// so the broker keeps the messages of the session until the database is back; what was already
// received stays in memory and is written first. Runs on the calling thread until stop is set.
class IngestRunner : public MqttConnectionListener {
 public:
  using LogSink = std::function<void(const std::string&)>;

  IngestRunner(IngestOptions options, LogSink log);
  ~IngestRunner() override;

  // Runs until stop becomes true (looked at every 200 ms at least) or stopFd (when not -1, for
  // example a signalfd) becomes readable; then writes what was received and leaves.
  void Run(const std::atomic<bool>& stop, int stopFd = -1);

  const IngestTotals& Totals() const { return totals_; }

  // MqttConnectionListener
  void OnConnected(bool sessionPresent) override;
  void OnMessage(std::string_view topic, std::string_view payload, int qos, bool retain) override;

 private:
  void ConnectDatabase();
  void ConnectBroker();
  void BrokerLost();
  void Flush();
  void ReportTotals(bool force);

  IngestOptions options_;
  LogSink log_;
  PgStore store_;
  std::unique_ptr<MqttConnection> connection_;
  bool justConnected_ = false;
  bool sessionPresent_ = false;
  IngestBatch batch_;
  std::int64_t firstPendingMs_ = 0;
  std::int64_t nextDbAttemptMs_ = 0;
  std::int64_t nextBrokerAttemptMs_ = 0;
  int dbFailures_ = 0;
  int brokerFailures_ = 0;
  std::string lastDbError_;
  std::string lastBrokerError_;
  bool dbWasUp_ = false;
  bool brokerWasUp_ = false;
  IngestTotals totals_;
  IngestTotals reported_;
  std::int64_t lastReportMs_ = 0;
  std::int64_t lastMalformedLogMs_ = 0;
};

}  // namespace velmora::ingest
