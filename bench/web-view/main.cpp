// Figures of the plant view (velmora-web) on a large plant database:
//  - the database: 64 stations of 8 devices (16 current channels each) over 30 days, filled
//    through the ingest's own writer (PgStore, binary COPY) with its alarm events, device lists
//    and station words, then the view's indexes (--prepare);
//  - /api/stations and /api/series (30 days of one channel at 1,000 points) answered by a
//    velmora-web process over loopback HTTP, against the same statements run by psql
//    (PREPARE once, EXECUTE timed by \timing: the floor without HTTP, JSON or the server).
//
// Usage: web-view [readings (default 100000000)] [repetitions (default 20)]
// The readings are spread evenly over the 512 devices and the 30 days. A PostgreSQL server is
// started in a temporary folder (on the system's temporary directory, which needs about 220 bytes
// of disk per reading) and removed at the end.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pg_store.h"
#include "plant_sql.h"
#include "prepare.h"
#include "publish/iso_time.h"
#include "support/child_process.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStations = 64;
constexpr int kDevicesPerStation = 8;
constexpr int kChannels = 16;
constexpr std::int64_t kDays = 30;
constexpr std::int64_t kMonthMs = kDays * 24 * 3600 * 1000;
constexpr std::int64_t kStartMs = 1764547200000;  // 2025-12-01T00:00:00Z

std::string StationName(int s) {
  char name[16];
  std::snprintf(name, sizeof(name), "line%02d", s + 1);
  return name;
}

std::string DeviceName(int d) {
  char name[16];
  std::snprintf(name, sizeof(name), "DEV%03d", d + 1);
  return name;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double first = 0;
  double median = 0;
  double p90 = 0;
  double max = 0;
};

Figures Summarise(std::vector<double> times) {
  Figures f;
  if (times.empty()) return f;
  f.first = times.front();
  std::sort(times.begin(), times.end());
  f.median = times[times.size() / 2];
  f.p90 = times[std::min(times.size() - 1, times.size() * 9 / 10)];
  f.max = times.back();
  return f;
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-52s first %8.1f  median %8.1f  p90 %8.1f  max %8.1f ms\n", what, f.first, f.median, f.p90, f.max);
}

// Fills the database through the ingest's writer: time-major, as a live ingest writes, in
// batches of about 20,000 readings. Each device swings on its own sine with a spike now and
// then; every device raises and clears an alarm once a day, and one device per station keeps
// an alarm raised at the end.
bool Fill(const std::string& conninfo, long long readings, std::string& error) {
  ingest::PgStore store;
  if (!store.Connect(conninfo, {}, error)) return false;
  const int devices = kStations * kDevicesPerStation;
  const long long perDevice = std::max<long long>(1, readings / devices);
  const std::int64_t stepMs = kMonthMs / perDevice;
  std::printf("filling %lld readings: %d devices, one reading every %.1f s each over %lld days\n",
              perDevice * devices, devices, stepMs / 1000.0, static_cast<long long>(kDays));
  const auto start = Clock::now();
  ingest::IngestBatch batch;
  ingest::WriteCounts counts;
  for (int s = 0; s < kStations; ++s) {
    std::string list = "[";
    for (int d = 0; d < kDevicesPerStation; ++d)
      list += std::string(d > 0 ? "," : "") + "{\"id\":\"" + DeviceName(d) + "\",\"name\":\"柜" + std::to_string(d + 1) +
              "\",\"model\":\"QX-16C-R1\",\"channels\":[" + std::string(kChannels * 3 - 1, ' ') + "]}";
    list += "]";
    batch.deviceLists.push_back({StationName(s), kStartMs, list});
    batch.statuses.push_back({StationName(s), "online"});
  }
  long long written = 0;
  long long nextReport = perDevice * devices / 10;
  for (long long k = 0; k < perDevice; ++k) {
    const std::int64_t t = kStartMs + k * stepMs;
    for (int s = 0; s < kStations; ++s) {
      for (int d = 0; d < kDevicesPerStation; ++d) {
        ingest::ReadingRow r;
        r.station = StationName(s);
        r.device = DeviceName(d);
        r.timeMs = t;
        r.status = "Ok";
        r.model = "QX-16C-R1";
        r.current.resize(kChannels);
        for (int c = 0; c < kChannels; ++c)
          r.current[c] = 5 + 3 * std::sin(static_cast<double>(t) / 3.6e6 + s + d + c) + ((k + c) % 997 == 0 ? 20 : 0);
        batch.readings.push_back(std::move(r));
      }
    }
    // One raise and clear per device and day; the last day's raise of DEV001 stays.
    const std::int64_t day = 24 * 3600 * 1000;
    if ((t - kStartMs) / day != (t + stepMs - kStartMs) / day) {
      for (int s = 0; s < kStations; ++s) {
        for (int d = 0; d < kDevicesPerStation; ++d) {
          ingest::AlarmRow a{StationName(s), DeviceName(d), t, "raised", 0, "通道A", "current", "high", 8.5, 8.0};
          batch.alarms.push_back(a);
          if (d != 0 || k + perDevice / kDays < perDevice) {
            a.event = "cleared";
            a.timeMs = t + 1000;
            a.value = 7.5;
            batch.alarms.push_back(a);
          }
        }
      }
    }
    if (batch.readings.size() >= 20000 || k + 1 == perDevice) {
      if (!store.Write(batch, counts, error)) return false;
      written += counts.readings;
      batch.Clear();
      if (written >= nextReport) {
        std::printf("  %lld readings, %.0f s\n", written, Ms(Clock::now() - start) / 1000);
        std::fflush(stdout);
        nextReport += perDevice * devices / 10;
      }
    }
  }
  const double seconds = Ms(Clock::now() - start) / 1000;
  std::printf("filled %lld readings in %.0f s (%.0f readings/s)\n", written, seconds, written / seconds);
  return true;
}

// psql's own time of EXECUTE (PREPAREd once) for each of the statements, in ms.
std::vector<double> PsqlTimes(const test::PostgresServer& pg, const std::string& prepare,
                              const std::vector<std::string>& executes) {
  std::vector<std::string> argv{test::PostgresServer::BinDir() + "/psql", "-X", "-q", "-d", pg.ConnInfo("plant"),
                                "-c", "\\timing on", "-c", prepare};
  for (const std::string& e : executes) {
    argv.push_back("-c");
    argv.push_back(e);
  }
  std::string output;
  test::RunCommand(argv, &output, 600000);
  std::vector<double> times;
  for (std::size_t at = output.find("Time: "); at != std::string::npos; at = output.find("Time: ", at + 1))
    times.push_back(std::atof(output.c_str() + at + 6));
  // The first time is PREPARE's.
  if (!times.empty()) times.erase(times.begin());
  return times;
}

int Run(long long readings, int repetitions) {
  test::PostgresServer pg;
  std::string error;
  if (!pg.Start(error)) {
    std::fprintf(stderr, "PostgreSQL did not start: %s\n", error.c_str());
    return 1;
  }
  pg.Query("CREATE DATABASE plant", &error);
  const std::string conninfo = pg.ConnInfo("plant");
  if (!Fill(conninfo, readings, error) || !web::PrepareSchema(conninfo, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  pg.Query("VACUUM ANALYZE velmora.readings", &error, "plant");
  std::printf("database: %s readings, %s of tables and indexes\n",
              pg.Query("SELECT count(*) FROM velmora.readings", nullptr, "plant").c_str(),
              pg.Query("SELECT pg_size_pretty(pg_database_size('plant'))", nullptr, "plant").c_str());

  const int port = test::FreeLoopbackPort();
  test::TempDir dir;
  test::ChildProcess web({VELMORA_WEB_PATH, "--db", conninfo, "--listen", "127.0.0.1:" + std::to_string(port)},
                         dir.File("web.out"), dir.File("web.err"));
  if (!test::WaitForPort(port, 20000)) {
    std::fprintf(stderr, "velmora-web did not start\n");
    return 1;
  }
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  const std::string from = FormatUtcIsoMs(kStartMs);
  const std::string to = FormatUtcIsoMs(kStartMs + kMonthMs);

  std::vector<double> stations;
  std::vector<double> series;
  std::vector<std::string> seriesExecutes;
  for (int i = 0; i < repetitions; ++i) {
    auto begin = Clock::now();
    auto answer = client.Get("/api/stations");
    stations.push_back(Ms(Clock::now() - begin));
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "/api/stations failed\n");
      return 1;
    }
    // A different station, device and channel each time, so no answer comes from a warm page
    // of the one before.
    const std::string station = StationName((i * 7) % kStations);
    const std::string device = DeviceName((i * 3) % kDevicesPerStation);
    const int channel = (i * 5) % kChannels;
    const std::string path = "/api/series?station=" + station + "&device=" + device +
                             "&quantity=current&channel=" + std::to_string(channel) + "&from=" + from + "&to=" + to +
                             "&points=1000";
    begin = Clock::now();
    answer = client.Get(path);
    series.push_back(Ms(Clock::now() - begin));
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "%s failed\n", path.c_str());
      return 1;
    }
    // The bucket width velmora-web uses: the range divided by the 1,000 points, rounded up.
    const std::string step = std::to_string((kMonthMs + 999) / 1000) + " milliseconds";
    seriesExecutes.push_back("EXECUTE series('" + station + "', '" + device + "', " + std::to_string(channel + 1) +
                             ", '" + step + "', '" + from + "', '" + to + "')");
  }
  const std::vector<double> psqlStations =
      PsqlTimes(pg, std::string("PREPARE stations(text) AS ") + web::sql::kStations,
                std::vector<std::string>(repetitions, "EXECUTE stations('')"));
  const std::vector<double> psqlSeries = PsqlTimes(
      pg, std::string("PREPARE series(text, text, int, interval, timestamptz, timestamptz) AS ") + web::sql::kCurrentSeries,
      seriesExecutes);

  std::printf("\n%d requests each (a different channel each time):\n", repetitions);
  Print("GET /api/stations (velmora-web over HTTP)", Summarise(stations));
  Print("  the same statement in psql (EXECUTE)", Summarise(psqlStations));
  Print("GET /api/series 30 days, 1,000 points (velmora-web)", Summarise(series));
  Print("  the same statement in psql (EXECUTE)", Summarise(psqlSeries));
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  const long long readings = argc > 1 ? std::atoll(argv[1]) : 100000000LL;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 20;
  return velmora::bench::Run(readings, std::max(1, repetitions));
}
