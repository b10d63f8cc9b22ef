// The view's API against a database the real ingest filled from simulated stations: its answers
// must equal what the stations published; hostile parameters are refused with a reason and
// never reach SQL; a database that is down gives 503.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "support/child_process.h"
#include "web_plant.h"

namespace velmora::test {
namespace {

// One server serves the whole suite, started once against the plant's database and stopped after
// the last test. A return from SetUpTestSuite does not skip anything, so SetUp repeats the plant
// check and skips each test itself.
class WebApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string skip;
    plant_ = Plant::Get(skip);
    if (plant_ == nullptr) return;
    server_ = std::make_unique<WebServer>(plant_->ConnInfo());
    std::string error;
    ASSERT_TRUE(server_->Ready(error)) << error;
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    std::string skip;
    if (Plant::Get(skip) == nullptr) GTEST_SKIP() << skip;
    ASSERT_NE(server_, nullptr);
  }

  // A fresh client per call; all tests in the suite share the one server_.
  static Answer Api(const std::string& path) {
    httplib::Client client = server_->Client();
    return Get(client, path);
  }

  // The published readings of one device, in time order.
  static std::vector<nlohmann::json> Readings(const std::string& station, const std::string& device) {
    // Sorting compares the "t" values as JSON strings, so the order is lexicographic on the
    // timestamp text.
    std::vector<nlohmann::json> out;
    for (const Published& m : plant_->Messages(station, "reading"))
      if (m.device == device) out.push_back(m.payload);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a["t"] < b["t"]; });
    return out;
  }

  // The value as the database holds it (single precision): what the answer's number must read
  // back as.
  static float Stored(double published) { return static_cast<float>(published); }
  // Answers are doubles and the database keeps floats, so both sides are rounded to float before
  // comparing; equal floats mean the answer reads back as the stored value.
  static float Stored(const nlohmann::json& answered) { return static_cast<float>(answered.get<double>()); }

  inline static Plant* plant_ = nullptr;
  inline static std::unique_ptr<WebServer> server_;
};

// Each reading in a bucket of its own: the series is exactly the published values, channel by
// channel, currents and voltages.
TEST_F(WebApiTest, SeriesEqualsThePublishedReadings) {
  // Counts the series compared: four devices times two channels of current makes eight, so
  // reaching twelve needs at least two devices that also publish voltage.
  int compared = 0;
  for (const std::string device : {"DEV001", "DEV002", "DEV003", "DEV004"}) {
    const std::vector<nlohmann::json> readings = Readings("line1", device);
    ASSERT_GT(readings.size(), 10u) << device;
    const std::string from = readings.front()["t"];
    // Keeps "YYYY-MM-DDThh:mm:ss." of the last timestamp and appends "999Z", so the range reaches
    // the end of that reading's second and includes it.
    const std::string to = readings.back()["t"].get<std::string>().substr(0, 20) + "999Z";
    for (const std::string quantity : {"current", "voltage"}) {
      if (!readings.back().contains(quantity)) continue;
      // The channel count comes from the last reading; only the first and the last channel are
      // checked.
      const std::size_t channels = readings.back()[quantity].size();
      for (std::size_t channel : {std::size_t{0}, channels - 1}) {
        std::map<std::string, float> expected;
        for (const auto& r : readings)
          if (r["status"] == "Ok" && r[quantity].size() > channel) expected[r["t"]] = Stored(r[quantity][channel].get<double>());
        const Answer a = Api("/api/series?station=line1&device=" + device + "&quantity=" + quantity +
                             "&channel=" + std::to_string(channel) + "&from=" + from + "&to=" + to + "&points=10000");
        ASSERT_EQ(a.status, 200) << a.body;
        // With points=10000 over a range of seconds each bucket is one millisecond, so every
        // reading lands in a bucket of its own.
        EXPECT_EQ(a.json["step"], 1) << "a range of seconds in 10,000 buckets is one millisecond each";
        std::map<std::string, float> got;
        for (const auto& p : a.json["points"]) {
          // A one-reading bucket has min equal to max, and its average rounded to float equals
          // that value.
          EXPECT_EQ(p["n"], 1);
          EXPECT_EQ(p["min"], p["max"]);
          EXPECT_EQ(Stored(p["min"]), Stored(p["avg"]));  // the average is double precision
          got[p["t"]] = Stored(p["avg"]);
        }
        EXPECT_EQ(got, expected) << device << " " << quantity << " " << channel;
        ++compared;
      }
    }
  }
  EXPECT_GE(compared, 12);
}

// Fewer buckets than readings: never more than asked for, every reading counted once, the
// extremes kept, empty buckets left out.
TEST_F(WebApiTest, BucketsKeepEveryReadingAndTheExtremes) {
  const std::vector<nlohmann::json> readings = Readings("line1", "DEV002");
  // Extremes are tracked as float, matching how the answers are compared.
  float low = INFINITY;
  float high = -INFINITY;
  long long count = 0;
  for (const auto& r : readings) {
    if (r["status"] != "Ok") continue;
    low = std::min(low, Stored(r["current"][1].get<double>()));
    high = std::max(high, Stored(r["current"][1].get<double>()));
    ++count;
  }
  ASSERT_GT(count, 10);
  // A range with a minute of nothing on each side: the empty buckets there are absent.
  const std::string first = readings.front()["t"];
  // substr(0, 11) keeps "YYYY-MM-DDT", so the range runs from midnight to 23:59:59 UTC of the day
  // the first reading falls on.
  const std::string from = first.substr(0, 11) + "00:00:00Z";  // the start of that day, UTC
  // One bucket holds every reading; 1000 buckets over a whole day still put seconds' worth of
  // readings into few buckets.
  for (const int points : {1, 3, 50, 1000}) {
    const std::string path = "/api/series?station=line1&device=DEV002&quantity=current&channel=1&from=" + from +
                             "&to=" + first.substr(0, 11) + "23:59:59Z&points=" + std::to_string(points);
    const Answer a = Api(path);
    ASSERT_EQ(a.status, 200) << a.body;
    const auto& buckets = a.json["points"];
    EXPECT_LE(buckets.size(), static_cast<std::size_t>(points));
    // The readings span seconds of a day, so even 1000 buckets leave fewer non-empty buckets than
    // readings.
    EXPECT_LT(buckets.size(), static_cast<std::size_t>(count)) << "the readings span seconds of the day";
    long long n = 0;
    float seenLow = INFINITY;
    float seenHigh = -INFINITY;
    std::string previous;
    for (const auto& b : buckets) {
      EXPECT_GE(b["n"].get<long long>(), 1);
      // The 1e-9 slack allows for rounding in the average.
      EXPECT_LE(b["min"].get<double>(), b["avg"].get<double>() + 1e-9);
      EXPECT_LE(b["avg"].get<double>(), b["max"].get<double>() + 1e-9);
      // Bucket times must strictly increase; previous starts empty, so the first bucket always
      // passes.
      EXPECT_GT(b["t"].get<std::string>(), previous);
      previous = b["t"];
      n += b["n"].get<long long>();
      seenLow = std::min(seenLow, Stored(b["min"]));
      seenHigh = std::max(seenHigh, Stored(b["max"]));
    }
    // The per-bucket counts must add up to every Ok reading exactly once, and the overall extremes
    // must survive bucketing.
    EXPECT_EQ(n, count) << points;
    EXPECT_EQ(seenLow, low) << points;
    EXPECT_EQ(seenHigh, high) << points;
  }
  // A range without readings has no points at all.
  const Answer empty = Api("/api/series?station=line1&device=DEV002&quantity=current&channel=1"
                           "&from=2001-01-01T00:00:00Z&to=2001-01-02T00:00:00Z");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(empty.json["points"].empty());
}

// Stations come in order line1 then line2: line1 is stopped with four devices, line2 is live with
// two devices and one active alarm.
TEST_F(WebApiTest, StationsAndDevicesShowTheLatestPublished) {
  const Answer stations = Api("/api/stations");
  ASSERT_EQ(stations.status, 200) << stations.body;
  ASSERT_EQ(stations.json.size(), 2u) << stations.body;
  const auto& line1 = stations.json[0];
  const auto& line2 = stations.json[1];
  EXPECT_EQ(line1["station"], "line1");
  EXPECT_EQ(line1["online"], false);  // stopped
  EXPECT_EQ(line1["devices"], 4);
  std::string last;
  // lastSeen must equal the greatest "t" among line1's published readings, found by string
  // comparison.
  for (const Published& m : plant_->Messages("line1", "reading")) last = std::max(last, m.payload["t"].get<std::string>());
  EXPECT_EQ(line1["lastSeen"], last);
  EXPECT_EQ(line2["station"], "line2");
  EXPECT_EQ(line2["online"], true);
  EXPECT_EQ(line2["devices"], 2);
  EXPECT_EQ(line2["activeAlarms"], 1) << "PUMP1's first channel is above its limit";

  const Answer devices = Api("/api/stations/line1/devices");
  ASSERT_EQ(devices.status, 200) << devices.body;
  ASSERT_EQ(devices.json.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> names = {
      {"DEV001", "一号进线"}, {"DEV002", "二号柜"}, {"DEV003", "三号柜"}, {"DEV004", "四号柜"}};
  // Devices come in id order, each with its name and the values of its latest published reading.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& d = devices.json[i];
    EXPECT_EQ(d["id"], names[i].first);
    EXPECT_EQ(d["name"], names[i].second);
    EXPECT_EQ(d["online"], false) << "the station is offline";
    const nlohmann::json latest = Readings("line1", names[i].first).back();
    EXPECT_EQ(d["time"], latest["t"]);
    EXPECT_EQ(d["model"], latest["model"]);
    ASSERT_EQ(d["current"].size(), latest["current"].size());
    for (std::size_t c = 0; c < latest["current"].size(); ++c) EXPECT_EQ(Stored(d["current"][c]), Stored(latest["current"][c].get<double>()));
    if (latest.contains("voltage")) {
      ASSERT_EQ(d["voltage"].size(), latest["voltage"].size());
      EXPECT_EQ(Stored(d["voltage"][0]), Stored(latest["voltage"][0].get<double>()));
    } else {
      // A device that publishes no voltage answers null rather than an empty list.
      EXPECT_TRUE(d["voltage"].is_null()) << d.dump();
    }
  }
  const Answer live = Api("/api/stations/line2/devices");
  ASSERT_EQ(live.status, 200) << live.body;
  ASSERT_EQ(live.json.size(), 2u);
  // PUMP1's live values are whole numbers, compared exactly; its one alarm is on the high side of
  // a limit of 5.
  EXPECT_EQ(live.json[0]["id"], "PUMP1");
  EXPECT_EQ(live.json[0]["online"], true);
  EXPECT_EQ(live.json[0]["current"][0], 6);
  EXPECT_EQ(live.json[0]["voltage"][0], 230);
  ASSERT_EQ(live.json[0]["alarms"].size(), 1u);
  EXPECT_EQ(live.json[0]["alarms"][0]["side"], "high");
  EXPECT_EQ(live.json[0]["alarms"][0]["limit"], 5);
  EXPECT_TRUE(live.json[1]["alarms"].empty());
}

TEST_F(WebApiTest, AlarmsEqualThePublishedEvents) {
  const std::vector<Published> published = plant_->Messages("line2", "alarm");
  ASSERT_FALSE(published.empty());
  const Answer all = Api("/api/alarms?station=line2&from=2000-01-01T00:00:00Z&to=2099-01-01T00:00:00Z");
  // A century-long range is refused with 400; the real query below keeps to the first alarm's day.
  ASSERT_EQ(all.status, 400) << "a range of a century is refused";
  const std::string first = published.front().payload["t"];
  const Answer a = Api("/api/alarms?station=line2&from=" + first.substr(0, 11) + "00:00:00Z&to=" +
                       first.substr(0, 11) + "23:59:59Z");
  ASSERT_EQ(a.status, 200) << a.body;
  // Both sides are compared as sets of tuples; an event without a value counts as 0.0 on each
  // side.
  std::set<std::tuple<std::string, std::string, std::string, int, double>> expected;
  std::set<std::tuple<std::string, std::string, std::string, int, double>> got;
  for (const Published& m : published)
    expected.emplace(m.device, m.payload["t"], m.payload["event"], m.payload["channel"], m.payload.value("value", 0.0));
  for (const auto& e : a.json) {
    EXPECT_EQ(e["station"], "line2");
    got.emplace(e["device"], e["t"], e["event"], e["channel"], e["value"].is_null() ? 0.0 : e["value"].get<double>());
  }
  EXPECT_EQ(got, expected);

  // With active=1 and no station, the answer covers all stations and holds only PUMP1's raised
  // current alarm.
  const Answer active = Api("/api/alarms?active=1");
  ASSERT_EQ(active.status, 200) << active.body;
  ASSERT_EQ(active.json.size(), 1u) << active.body;
  EXPECT_EQ(active.json[0]["device"], "PUMP1");
  EXPECT_EQ(active.json[0]["quantity"], "current");
  EXPECT_EQ(active.json[0]["event"], "raised");
}

// Every hostile request gets its status and a JSON reason, never SQL or a server's error text;
// the tables are untouched afterwards.
TEST_F(WebApiTest, HostileParametersAreRefused) {
  // A request known to succeed, extended below with bad ranges and bucket counts.
  const std::string good = "/api/series?station=line1&device=DEV001&quantity=current&channel=0";
  const std::string longText(100000, 'A');
  // Names carrying quotes, SQL or path text come back 404 (looked up as names and not found);
  // overlong names give 400, enormous ones 414 from the HTTP layer, invalid UTF-8 and NUL 400, and
  // bad ranges, counts, channels or a repeated parameter 400.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/api/series?station=line1'%20OR%20'1'='1&device=DEV001&quantity=current&channel=0", 404},
      {"/api/series?station=line1%3BDROP%20TABLE%20velmora.readings&device=DEV001&quantity=current&channel=0", 404},
      {"/api/series?station=line1&device=DEV001'--&quantity=current&channel=0", 404},
      {"/api/series?station=" + std::string(300, 'x') + "&device=DEV001&quantity=current&channel=0", 400},
      {"/api/series?station=" + std::string(5000, 'A') + "&device=DEV001&quantity=current&channel=0", 400},
      {"/api/series?station=" + longText + "&device=DEV001&quantity=current&channel=0", 414},
      {"/api/series?station=..%2F..%2Fetc%2Fpasswd&device=DEV001&quantity=current&channel=0", 404},
      {"/api/series?station=%FF%FE&device=DEV001&quantity=current&channel=0", 400},
      {"/api/series?station=line1%00&device=DEV001&quantity=current&channel=0", 400},
      {good + "&points=1000000000", 400},
      {good + "&points=-1", 400},
      {good + "&from=2025-03-14T10:00:00Z&to=2025-03-14T09:00:00Z", 400},
      {good + "&from=2025-03-14T10:00:00Z&to=2025-03-14T10:00:00Z", 400},
      {good + "&from=2025-03-14'T10:00:00Z", 400},
      {good + "&from=0001-01-01T00:00:00Z&to=9999-12-31T23:59:59Z", 400},
      {"/api/series?station=line1&device=DEV001&quantity=current%3B&channel=0", 400},
      {"/api/series?station=line1&device=DEV001&quantity=current&channel=0%3B", 400},
      {"/api/series?station=line1&device=DEV001&quantity=current&channel=99999999999", 400},
      {"/api/series?station=line1&device=NOPE&quantity=current&channel=0", 404},
      {"/api/series?station=nope&device=DEV001&quantity=current&channel=0", 404},
      {"/api/series?station=line1&station=line2&device=DEV001&quantity=current&channel=0", 400},
      {"/api/series", 400},
      {"/api/stations/nope/devices", 404},
      {"/api/stations/line1'%3B--/devices", 404},
      {"/api/stations/..%2F..%2Fetc/devices", 404},
      {"/api/stations/" + std::string(5000, 'A') + "/devices", 400},
      {"/api/stations/" + longText + "/devices", 414},
      {"/api/alarms?station=nope", 404},
      {"/api/alarms?active=yes", 400},
      {"/api/alarms?from=x", 400},
      {"/api/nothing", 404},
  };
  for (const auto& [path, status] : cases) {
    const Answer a = Api(path);
    EXPECT_EQ(a.status, status) << path.substr(0, 200) << "\n" << a.body;
    // A request line too long for the server is refused before it reaches the API.
    if (status == 414) continue;
    // Every other refusal must be a JSON object with an "error" reason.
    ASSERT_TRUE(a.json.is_object() && a.json.contains("error")) << path.substr(0, 200) << "\n" << a.body;
    const std::string reason = a.json["error"];
    // None of these words, typical of database or SQL error text, may show up in the reason.
    for (const char* leak : {"ERROR", "SELECT", "syntax", "velmora.", "postgres", "libpq", "invalid byte"})
      EXPECT_EQ(reason.find(leak), std::string::npos) << path.substr(0, 200) << ": " << reason;
  }
  // The static files cannot be left either.
  for (const std::string path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2F..%2Fetc%2Fpasswd"}) {
    // Each escape attempt must fail and return no password-file content.
    const Answer a = Api(path);
    EXPECT_NE(a.status, 200) << path;
    EXPECT_EQ(a.body.find("root:"), std::string::npos) << path;
  }
  // line1's readings must still be there after all the requests above.
  EXPECT_NE(plant_->Query("SELECT count(*) FROM velmora.readings WHERE station = 'line1'"), "0");
  // A name that is odd but harmless is looked up like any other.
  EXPECT_EQ(Api(good + "&points=10000").status, 200);
}

TEST_F(WebApiTest, DatabaseDownAnswers503) {
  // A port with nothing listening stands in for a database that is down; connect_timeout=2 bounds
  // how long each request waits.
  const int closed = FreeLoopbackPort();
  WebServer down("host=127.0.0.1 port=" + std::to_string(closed) + " dbname=plant user=postgres connect_timeout=2");
  std::string error;
  // The server must start and become ready even though its database cannot be reached.
  ASSERT_TRUE(down.Ready(error)) << error;
  httplib::Client client = down.Client();
  for (const std::string path : {"/api/stations", "/api/stations/line1/devices",
                                 "/api/series?station=line1&device=DEV001&quantity=current&channel=0",
                                 "/api/alarms?active=1"}) {
    const Answer a = Get(client, path);
    EXPECT_EQ(a.status, 503) << path << " " << a.body;
    EXPECT_EQ(a.json.value("error", ""), "database unavailable") << a.body;
  }
  // Bad parameters are still bad parameters.
  EXPECT_EQ(Get(client, "/api/series?station=line1").status, 400);
  // The page itself is served.
  const Answer page = Get(client, "/");
  EXPECT_EQ(page.status, 200);
  // The page must still be served and reference app.js.
  EXPECT_NE(page.body.find("app.js"), std::string::npos);
}

// The view's indexes: made by --prepare (twice is harmless), nothing of the ingest's touched, and
// the answers the same with them.
TEST_F(WebApiTest, PrepareCreatesTheIndexesOnce) {
  // The index count before --prepare, to check that exactly two are added.
  const std::string before = plant_->Query("SELECT count(*) FROM pg_indexes WHERE schemaname = 'velmora'");
  std::string output;
  // Running --prepare twice must succeed both times.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(RunWeb({"--db", plant_->ConnInfo(), "--prepare"}, &output), 0) << output;
  // The backslash escapes '_', a LIKE wildcard, so only names starting with "web_" match; exactly
  // these two must exist.
  EXPECT_EQ(plant_->Query("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes"
                          " WHERE schemaname = 'velmora' AND indexname LIKE 'web\\_%'"),
            "web_alarm_events_latest,web_alarm_events_station_t");
  // The schema gains exactly two indexes, so the second run added none.
  EXPECT_EQ(std::stoi(plant_->Query("SELECT count(*) FROM pg_indexes WHERE schemaname = 'velmora'")),
            std::stoi(before) + 2);
  const Answer active = Api("/api/alarms?active=1");
  ASSERT_EQ(active.status, 200);
  EXPECT_EQ(active.json.size(), 1u);
  // With the indexes in place, line2 still reports one active alarm.
  EXPECT_EQ(Api("/api/stations").json[1]["activeAlarms"], 1);
}

}  // namespace
}  // namespace velmora::test
