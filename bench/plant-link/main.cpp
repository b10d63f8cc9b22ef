// Figures of the plant link:
//  - the publisher's cost at 256 devices every 80 ms (3,200 updates a second, posted by a pacing
//    thread as the workers would): extra CPU share of one core against the same load posted to a
//    receiver that drops everything, with a Mosquitto broker taking the messages (its own CPU is not
//    counted) and with the broker unreachable (everything goes to the queue file);
//  - the ingest's rate into PostgreSQL: readings queued by the broker for the ingest's session are
//    taken and written by the ingest loop; against psql \copy of the same rows from a file into the
//    same (emptied) table.
//
// Usage: plant-link [seconds per cost run (default 20; 0 skips)] [readings for the ingest run
// (default 200000; 0 skips)]
#include <sys/resource.h>

#include <libpq-fe.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ingest_runner.h"
#include "pg_store.h"
#include "process_cpu.h"
#include "publish/iso_time.h"
#include "publish/mqtt_messages.h"
#include "publish/publisher.h"
#include "replay_server.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevices = 256;
constexpr int kPeriodMs = 80;
constexpr std::int64_t kT0 = 1741941000000;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<DeviceConfig> Devices() {
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kDevices; ++i) {
    DeviceConfig d;
    d.Id = "D" + std::to_string(i);
    d.Name = d.Id;
    d.Model = 0;  // QX-16C-R1
    d.Interface = kInterfaceEthernet;
    d.Ip = "127.0.0.1";
    d.Interval = kPeriodMs;
    devices.push_back(d);
  }
  return devices;
}

std::unique_ptr<DeviceStatus> Update(int device, std::int64_t t) {
  auto s = std::make_unique<DeviceStatus>();
  s->deviceId = "D" + std::to_string(device);
  s->timeMs = t;
  s->message = "正常";
  s->channelCount = 16;
  for (int ch = 0; ch < 16; ++ch)
    s->current[static_cast<std::size_t>(ch)] = ((t / 80 + ch * 7 + device) % 3000) / 100.0;
  return s;
}

class DroppingReceiver : public WorkerMessageReceiver {
 public:
  bool IsAlive() const override { return true; }
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus>) override { return true; }
  bool PostLogLine(std::unique_ptr<std::string>) override { return true; }
};

// Posts one update per device every 80 ms, spread over the period as workers would, for the
// given time; returns the updates posted.
long Pace(WorkerMessageReceiver& receiver, int seconds) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  long posted = 0;
  for (std::int64_t tick = 0;; ++tick) {
    const auto due = start + std::chrono::milliseconds(tick * kPeriodMs / kDevices);
    if (due >= end) break;
    std::this_thread::sleep_until(due);
    const int device = static_cast<int>(tick % kDevices);
    receiver.PostDeviceUpdate(Update(device, kT0 + tick * kPeriodMs / kDevices));
    ++posted;
  }
  return posted;
}

double CostRun(const char* name, WorkerMessageReceiver& receiver, int seconds) {
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  const long posted = Pace(receiver, seconds);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double share = (CpuSeconds() - cpu0) / wall * 100.0;
  std::printf("%-36s %8ld updates  %6.0f/s  CPU %5.2f %% of one core\n", name, posted, posted / wall, share);
  return share;
}

void PublishCost(int seconds) {
  test::TempDir dir;
  test::MosquittoBroker broker;
  std::string error;
  if (!broker.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  DroppingReceiver dropping;
  const double base = CostRun("posting only (dropping receiver)", dropping, seconds);

  MqttSettings mqtt;
  mqtt.host = "127.0.0.1";
  mqtt.port = broker.port();
  mqtt.station = "bench";
  if (const char* qos = std::getenv("BENCH_QOS")) mqtt.qos = std::atoi(qos);
  {
    Publisher publisher(mqtt, dir.File("Velmora.ini"), Devices(), PublisherHooks());
    if (!publisher.Start(error)) std::exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double with = CostRun("publisher, broker taking messages", publisher, seconds);
    std::printf("  extra: %.2f %% of one core; queued at the end: %lld\n", with - base,
                static_cast<long long>(publisher.Status().queued));
  }
  broker.Stop();
  {
    Publisher publisher(mqtt, dir.File("Velmora.ini"), Devices(), PublisherHooks());
    if (!publisher.Start(error)) std::exit(1);
    const double with = CostRun("publisher, broker unreachable", publisher, seconds);
    std::printf("  extra: %.2f %% of one core; queued on disk: %lld\n", with - base,
                static_cast<long long>(publisher.Status().queued));
    publisher.Stop(0);
  }
}

// Publishes the messages with a plain libmosquitto client, as fast as the broker takes them;
// true once all are acknowledged.
bool Preload(int port, const std::vector<ingest::SourceMessage>& messages) {
  struct Acks {
    std::atomic<long> count{0};
  } acks;
  mosquitto_lib_init();
  mosquitto* mosq = mosquitto_new("bench-preload", true, &acks);
  mosquitto_publish_callback_set(mosq, [](mosquitto*, void* obj, int) { ++static_cast<Acks*>(obj)->count; });
  mosquitto_max_inflight_messages_set(mosq, 1000);
  if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return false;
  mosquitto_loop_start(mosq);
  const long total = static_cast<long>(messages.size());
  for (long i = 0; i < total; ++i) {
    const ingest::SourceMessage& m = messages[static_cast<std::size_t>(i)];
    mosquitto_publish(mosq, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(), 1,
                      false);
    // Keeps the client's own queue short.
    while (i - acks.count.load() > 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool all = test::WaitUntil([&] { return acks.count.load() >= total; }, 600000, 20);
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  return all;
}

long long Count(PGconn* conn) {
  PGresult* r = PQexec(conn, "SELECT count(*) FROM velmora.readings");
  const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

// The process id of the PostgreSQL server's postmaster, from its data directory.
pid_t Postmaster(PGconn* conn) {
  PGresult* r = PQexec(conn, "SHOW data_directory");
  std::string dir = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  std::ifstream in(dir + "/postmaster.pid");
  long pid = -1;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// The messages a station would publish for the readings: the same topics and payloads.
std::vector<ingest::SourceMessage> Messages(long readings) {
  const TopicRoot root{"velmora", "bench"};
  const ModelInfo& model = FindModelById(0);
  std::vector<ingest::SourceMessage> messages;
  messages.reserve(static_cast<std::size_t>(readings));
  for (long i = 0; i < readings; ++i) {
    const int device = static_cast<int>(i % kDevices);
    messages.push_back({DeviceTopic(root, "D" + std::to_string(device), "reading"),
                        ReadingPayload(*Update(device, kT0 + (i / kDevices) * kPeriodMs), model)});
  }
  return messages;
}

void IngestRate(long readings) {
  test::MosquittoBroker broker;
  test::PostgresServer server;
  std::string error;
  if (!broker.Start(error) || !server.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  ingest::IngestOptions options;
  options.broker.host = "127.0.0.1";
  options.broker.port = broker.port();
  options.broker.clientId = "bench-ingest";
  options.conninfo = server.ConnInfo();
  // A first short run makes the schema and the broker session, so the readings below are queued.
  {
    std::atomic<bool> stop{false};
    ingest::IngestRunner runner(options, [](const std::string&) {});
    std::thread t([&] { runner.Run(stop); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop.store(true);
    t.join();
  }
  test::TempDir dir;
  const std::vector<ingest::SourceMessage> messages = Messages(readings);
  {
    // The parser alone, on the calling thread: what the ingest's reading thread spends per message
    // besides the broker connection.
    ingest::IngestBatch batch;
    std::string reason;
    const auto p0 = Clock::now();
    for (const ingest::SourceMessage& m : messages) {
      ingest::AddSourceMessage(m.topic, m.payload, batch, reason);
      if (batch.sources.size() >= ingest::IngestOptions().batchRows) batch.Clear();
    }
    const double parseSeconds = std::chrono::duration<double>(Clock::now() - p0).count();
    std::printf("parser alone: %ld messages in %.2f s: %.0f messages/s (%.1f us each)\n", readings,
                parseSeconds, readings / parseSeconds, parseSeconds / readings * 1e6);
  }
  if (!Preload(broker.port(), messages)) {
    std::fprintf(stderr, "the readings could not be published\n");
    std::exit(1);
  }
  PGconn* conn = PQconnectdb(server.ConnInfo().c_str());
  const pid_t postmaster = Postmaster(conn);
  const pid_t mosquitto = OwnChildNamed("mosquitto");
  std::atomic<bool> stop{false};
  ingest::IngestRunner runner(options, [](const std::string&) {});
  const auto t0 = Clock::now();
  const double cpu0 = CpuSeconds();
  const double brokerCpu0 = ProcessCpuSeconds(mosquitto, false);
  const double serverCpu0 = TreeCpuSeconds(postmaster);
  std::thread t([&] { runner.Run(stop); });
  // The ingest's own count of new rows, committed: asking PostgreSQL for count(*) this often
  // would cost it more than the writing.
  test::WaitUntil([&] { return runner.Totals().readings >= readings; }, 600000, 5);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  const double brokerCpu = ProcessCpuSeconds(mosquitto, false) - brokerCpu0;
  const double serverCpu = TreeCpuSeconds(postmaster) - serverCpu0;
  stop.store(true);
  t.join();
  if (Count(conn) != readings) {
    std::fprintf(stderr, "PostgreSQL holds %lld readings, not %ld\n", Count(conn), readings);
    std::exit(1);
  }
  const double rate = readings / seconds;
  double writerRate = 0.0;
  std::printf(
      "ingest: %ld readings from the broker into PostgreSQL in %.2f s: %.0f readings/s (ingest CPU %.0f %% "
      "of "
      "one core)\n",
      readings, seconds, rate, cpu / seconds * 100.0);
  std::printf("  CPU per reading: ingest %.1f us, broker %.1f us, PostgreSQL %.1f us\n", cpu / readings * 1e6,
              brokerCpu / readings * 1e6, serverCpu / readings * 1e6);

  // The ingest alone: the same messages from a server that only replays them, so that the
  // broker's own cost per message is out of the figure.
  double replayRate = 0.0;
  {
    PQclear(PQexec(conn, "TRUNCATE velmora.readings"));
    ReplayServer replay(messages);
    if (!replay.Start(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    ingest::IngestOptions direct = options;
    direct.broker.port = replay.port();
    std::atomic<bool> stopDirect{false};
    ingest::IngestRunner directRunner(direct, [](const std::string&) {});
    const auto r0 = Clock::now();
    const double rcpu0 = CpuSeconds();
    const double rserver0 = TreeCpuSeconds(postmaster);
    std::thread rt([&] { directRunner.Run(stopDirect); });
    test::WaitUntil([&] { return directRunner.Totals().readings >= readings; }, 600000, 5);
    const double rseconds = std::chrono::duration<double>(Clock::now() - r0).count();
    const double rcpu = CpuSeconds() - rcpu0;
    const double rserver = TreeCpuSeconds(postmaster) - rserver0;
    stopDirect.store(true);
    rt.join();
    if (Count(conn) != readings) {
      std::fprintf(stderr, "PostgreSQL holds %lld readings, not %ld\n", Count(conn), readings);
      std::exit(1);
    }
    replayRate = readings / rseconds;
    std::printf(
        "ingest fed by a replaying server (no broker): %ld readings in %.2f s: %.0f readings/s\n"
        "  CPU per reading: ingest and replay %.1f us, PostgreSQL %.1f us\n",
        readings, rseconds, replayRate, rcpu / readings * 1e6, rserver / readings * 1e6);
  }

  // The writing side alone: the same rows, read back, written by the ingest's store in batches of
  // its default size into the emptied table.
  {
    std::vector<ingest::ReadingRow> rows;
    PGresult* all = PQexec(conn,
                           "SELECT station, device, (extract(epoch FROM t) * 1000)::bigint, status, model,"
                           " array_to_string(current, ',') FROM velmora.readings");
    for (int i = 0; i < PQntuples(all); ++i) {
      ingest::ReadingRow row{PQgetvalue(all, i, 0), PQgetvalue(all, i, 1), std::atoll(PQgetvalue(all, i, 2)),
                             PQgetvalue(all, i, 3), PQgetvalue(all, i, 4), {},
                             std::nullopt};
      for (const char* p = PQgetvalue(all, i, 5); *p != '\0';) {
        char* end = nullptr;
        row.current.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
      }
      rows.push_back(std::move(row));
    }
    PQclear(all);
    PQclear(PQexec(conn, "TRUNCATE velmora.readings"));
    ingest::PgStore store;
    std::string message;
    if (!store.Connect(server.ConnInfo(), ingest::StoreOptions(), message)) std::exit(1);
    const std::size_t batchRows = ingest::IngestOptions().batchRows;
    const auto w0 = Clock::now();
    const double writeCpu0 = TreeCpuSeconds(postmaster);
    for (std::size_t first = 0; first < rows.size(); first += batchRows) {
      ingest::IngestBatch batch;
      batch.readings.assign(rows.begin() + static_cast<long>(first),
                            rows.begin() + static_cast<long>(std::min(rows.size(), first + batchRows)));
      ingest::WriteCounts counts;
      if (!store.Write(batch, counts, message)) std::exit(1);
    }
    const double writeSeconds = std::chrono::duration<double>(Clock::now() - w0).count();
    const double writeCpu = TreeCpuSeconds(postmaster) - writeCpu0;
    std::printf(
        "ingest store alone: the same %zu rows in batches of %zu in %.2f s: %.0f rows/s (PostgreSQL CPU %.1f "
        "us "
        "per row)\n",
        rows.size(), batchRows, writeSeconds, rows.size() / writeSeconds, writeCpu / rows.size() * 1e6);
    writerRate = rows.size() / writeSeconds;
  }

  // The same rows with psql \copy from a file into the emptied table.
  PGresult* r = PQexec(conn, "COPY (SELECT * FROM velmora.readings) TO STDOUT");
  std::string file = dir.File("readings.copy");
  {
    std::ofstream out(file, std::ios::binary);
    PQclear(r);
    char* line = nullptr;
    int n = 0;
    while ((n = PQgetCopyData(conn, &line, 0)) > 0) {
      out.write(line, n);
      PQfreemem(line);
    }
    while ((r = PQgetResult(conn)) != nullptr) PQclear(r);
  }
  PQclear(PQexec(conn, "TRUNCATE velmora.readings"));
  PQfinish(conn);
  std::string output;
  const auto c0 = Clock::now();
  const double copyCpu0 = TreeCpuSeconds(postmaster);
  if (test::RunCommand({test::PostgresServer::BinDir() + "/psql", "-X", "-q", "-d", server.ConnInfo(), "-c",
                        "\\copy velmora.readings FROM '" + file + "'"},
                       &output, 600000) != 0) {
    std::fprintf(stderr, "psql failed: %s\n", output.c_str());
    std::exit(1);
  }
  const double copySeconds = std::chrono::duration<double>(Clock::now() - c0).count();
  const double copyRate = readings / copySeconds;
  // psql's backend has ended: its CPU is counted once the postmaster has waited for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double copyCpu = TreeCpuSeconds(postmaster) - copyCpu0;
  std::printf("psql \\copy: the same %ld rows in %.2f s: %.0f rows/s (PostgreSQL CPU %.1f us per row)\n",
              readings, copySeconds, copyRate, copyCpu / readings * 1e6);
  std::printf(
      "ratio ingest / \\copy: %.2f through Mosquitto, %.2f fed by the replaying server; ingest store alone / "
      "\\copy: %.2f\n",
      rate / copyRate, replayRate / copyRate, writerRate / copyRate);
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(0, std::atoi(argv[1])) : 20;
  const long readings = argc > 2 ? std::max(1000L, std::atol(argv[2])) : 200000;
  if (seconds > 0) {
    std::printf("Publishing cost, %d devices every %d ms, %d s per run\n", velmora::bench::kDevices,
                velmora::bench::kPeriodMs, seconds);
    velmora::bench::PublishCost(seconds);
  }
  if (argc > 2 && std::atol(argv[2]) == 0) return 0;
  std::printf("\nIngest rate\n");
  velmora::bench::IngestRate(readings);
  return 0;
}
