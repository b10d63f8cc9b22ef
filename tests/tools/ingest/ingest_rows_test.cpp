/*
 * Tests that turn station MQTT messages into ingest rows, and the checks that keep bad values out
 * of PostgreSQL. AddStationMessage sorts each topic and payload into the readings, states, alarms,
 * device lists or statuses of an IngestBatch, or refuses it with a reason and leaves the batch
 * unchanged. ReadFlatReading is a quick path for plain reading payloads, and the tests require it
 * to give exactly the same row as the full parser. Further tests cover the nesting-depth guard,
 * the float range of real columns, and the escaping of COPY text and arrays.
 */
#include "ingest_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "flat_reading.h"
#include "pg_store.h"

namespace velmora::ingest {
namespace {

// One message of each kind, all into one batch. This checks that station and device come from the
// topic, and that the other fields come from the payload.
TEST(IngestRows, ReadingsStatesAlarmsListsAndStatusesOfAStation) {
  // The same batch and reason are reused for every call, so rows build up across calls in the
  // order they are added.
  IngestBatch batch;
  std::string reason;
  // This topic has an extra leading level in front of "velmora", and the row check below still
  // expects station "line3" and device "DEV1".
  ASSERT_TRUE(AddStationMessage(
      "plant/velmora/line3/DEV1/reading",
      R"({"t":"2025-03-14T08:30:05.120Z","status":"Ok","model":"QX-4CV-R1","current":[1.5,2],"voltage":[230,231.5]})",
      batch, reason))
      << reason;
  ASSERT_TRUE(AddStationMessage(
      "velmora/line3/DEV2/reading",
      R"({"t":"2025-03-14T08:30:05.000Z","status":"ReadFailed","model":"QX-5C-R1","current":[]})", batch,
      reason))
      << reason;
  // The state message has its members in a different order from the other payloads, and its
  // message holds non-ASCII text, which must come through unchanged.
  ASSERT_TRUE(AddStationMessage("velmora/line3/DEV2/state",
                                R"({"online":false,"t":"2025-03-14T08:30:05.000Z","message":"响应超时"})",
                                batch, reason))
      << reason;
  ASSERT_TRUE(
      AddStationMessage("velmora/line3/DEV1/alarm",
                        R"({"t":"2025-03-14T08:30:06.000Z","event":"raised","channel":1,"channelName":"B",)"
                        R"("quantity":"current","side":"high","value":6.5,"limit":5,"message":""})",
                        batch, reason))
      << reason;
  // An acknowledged alarm uses channel -1 with an empty channel name and no quantity or side, and
  // it carries the time the alarm was raised.
  ASSERT_TRUE(AddStationMessage(
      "velmora/line3/DEV1/alarm",
      R"({"t":"2025-03-14T08:31:00.000Z","event":"acknowledged","channel":-1,)"
      R"("channelName":"","raised":"2025-03-14T08:30:00.000Z","by":"值班员","message":"通讯中断"})",
      batch, reason))
      << reason;
  ASSERT_TRUE(AddStationMessage("velmora/line3/devices",
                                R"({"t":"2025-03-14T08:00:00.000Z","devices":[{"id":"DEV1"}]})", batch,
                                reason))
      << reason;
  // The status payload is plain text, not JSON. The word "maybe" is refused in the next test.
  ASSERT_TRUE(AddStationMessage("velmora/line3/status", "offline", batch, reason)) << reason;

  ASSERT_EQ(batch.readings.size(), 2u);
  const ReadingRow& r = batch.readings[0];
  // The fraction .120 in the timestamp becomes the last three digits, 120, of the millisecond
  // count. The voltage here is present, so it is a filled optional.
  EXPECT_EQ(
      r, (ReadingRow{
             "line3", "DEV1", 1741941005120, "Ok", "QX-4CV-R1", {1.5, 2}, std::vector<double>{230, 231.5}}));
  // The second reading had no "voltage" member, so the optional stays empty instead of holding an
  // empty vector.
  EXPECT_FALSE(batch.readings[1].voltage.has_value());
  EXPECT_EQ(batch.states.at(0), (StateRow{"line3", "DEV2", 1741941005000, false, "响应超时"}));
  ASSERT_EQ(batch.alarms.size(), 2u);
  EXPECT_EQ(batch.alarms[0].quantity, "current");
  EXPECT_EQ(batch.alarms[0].value, 6.5);
  // A "raised" event has no "raised" member, so raisedMs stays empty. The acknowledged event below
  // sets it from its own "raised" time.
  EXPECT_FALSE(batch.alarms[0].raisedMs.has_value());
  EXPECT_EQ(batch.alarms[1].channel, -1);
  // With no quantity in the payload, an empty string is stored. The same missing quantity is
  // refused for a "raised" event in the next test.
  EXPECT_EQ(batch.alarms[1].quantity, "");
  EXPECT_EQ(batch.alarms[1].raisedMs, 1741941000000);
  EXPECT_EQ(batch.alarms[1].by, "值班员");
  // The device list is kept as the raw JSON text of the array, not as parsed rows.
  EXPECT_EQ(batch.deviceLists.at(0).devicesJson, R"([{"id":"DEV1"}])");
  EXPECT_EQ(batch.statuses.at(0), (StationStatusRow{"line3", "offline"}));
  // Size counts rows across all the lists: 2 readings, 1 state, 2 alarms, 1 device list and 1
  // status make 7.
  EXPECT_EQ(batch.Size(), 7u);
}

// Each case gets a fresh batch. A refusal must give a reason and add nothing, even when part of
// the payload had already been read.
TEST(IngestRows, MalformedMessagesAreRefusedAndLeaveTheBatchAlone) {
  // A valid timestamp member, spliced into payloads so that each case fails on one thing only.
  const std::string t = R"("t":"2025-03-14T08:30:05.120Z")";
  const struct {
    const char* topic;
    std::string payload;
  } cases[] = {
      {"velmora/line3/DEV1/other", "{}"},
      {"line3/DEV1", "{}"},
      {"DEV1/reading", "{}"},
      {"velmora//DEV1/reading", "{" + t + R"(,"status":"Ok","model":"m","current":[]})"},
      {"velmora/line3/status", "maybe"},
      {"velmora/line3/DEV1/reading", "not json"},
      {"velmora/line3/DEV1/reading", "[1,2]"},
      {"velmora/line3/DEV1/reading", R"({"t":"yesterday","status":"Ok","model":"m","current":[]})"},
      {"velmora/line3/DEV1/reading",
       R"({"t":"2025-03-14T08:30:05.120+08:00","status":"Ok","model":"m","current":[]})"},
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Fine","model":"m","current":[]})"},
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Ok","model":"m","current":["1"]})"},
      {"velmora/line3/DEV1/reading",
       "{" + t + R"(,"status":"Ok","model":"m","current":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})"},
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Ok","current":[]})"},
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Ok","model":"m","current":[],"voltage":null})"},
      {"velmora/line3/DEV1/state", "{" + t + R"(,"online":"yes"})"},
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"raised","channel":16,"quantity":"current","side":"high"})"},
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"raised","channel":0,"quantity":"power","side":"high"})"},
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"forgotten","channel":0,"quantity":"current","side":"high"})"},
      {"velmora/line3/DEV1/alarm", "{" + t + R"(,"event":"raised","channel":0,"quantity":"current"})"},
      {"velmora/line3/devices", "{" + t + R"(,"devices":{}})"},
      {"velmora/line3/DEV1/reading", "{" + t + ",\"status\":\"Ok\",\"model\":\"\xff\",\"current\":[]}"},
      // Values PostgreSQL would refuse, found before they reach it.
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Ok","model":"m","current":[1e300]})"},
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Ok","model":"m","current":[1e-50]})"},
      {"velmora/line3/DEV1/reading",
       "{" + t + R"(,"status":"Ok","model":"m","current":[1],"voltage":[-4e38]})"},
      {"velmora/line3/DEV1/reading",
       R"({"t":"0000-12-31T23:59:59.000Z","status":"Ok","model":"m","current":[]})"},
      {"velmora/line3/DEV1/reading", "{" + t + R"(,"status":"Ok","model":"m\u0000","current":[]})"},
      {"velmora/line3/DEV1/state", "{" + t + R"(,"online":true,"message":"a\u0000b"})"},
      {"velmora/line3/devices", "{" + t + R"(,"devices":[{"id":"a\u0000"}]})"},
      {"velmora/line3/devices", "{" + t + R"(,"devices":[{"i\u0000d":"a"}]})"},
      {"velmora/li\xffne3/DEV1/state", "{" + t + R"(,"online":true})"},
      {"velmora/line3/DE\xc0\x80V1/state", "{" + t + R"(,"online":true})"},
      // Numbers beyond the channel range are refused, never narrowed into it.
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"raised","channel":4294967296,"quantity":"current","side":"high"})"},
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"raised","channel":18446744073709551615,"quantity":"current","side":"high"})"},
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"raised","channel":-9223372036854775808,"quantity":"current","side":"high"})"},
      {"velmora/line3/DEV1/alarm",
       "{" + t + R"(,"event":"raised","channel":1.5,"quantity":"current","side":"high"})"},
      {"velmora/line3/DEV1/alarm", "{" + t + R"(,"event":"raised","channel":-2})"},
  };
  // The first cases break the topic: an unknown last level, too few levels, or an empty station.
  // Later cases break the JSON, the timestamp (a text value, or an offset other than UTC), the
  // status word, array types and lengths (17 currents is one too many), required members, null
  // voltage, channel range, quantity, event, side and UTF-8.
  for (const auto& c : cases) {
    IngestBatch batch;
    std::string reason;
    // The topic and payload are printed on failure because the loop alone does not say which case
    // broke.
    EXPECT_FALSE(AddStationMessage(c.topic, c.payload, batch, reason)) << c.topic << " " << c.payload;
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(batch.Empty()) << c.topic << " " << c.payload;
  }
}

// The rows of a reading payload through the full parser: a member the quick reader does not know
// (and the full parser ignores) sends the payload there.
ReadingRow FullParse(const std::string& payload) {
  IngestBatch batch;
  std::string reason;
  std::string full = payload;
  full.insert(full.find('{') + 1, "\"other\":null,");
  EXPECT_TRUE(AddStationMessage("velmora/line3/DEV1/reading", full, batch, reason))
      << reason << " " << payload;
  // A default row on refusal lets the caller's EXPECT_EQ fail cleanly instead of reading past an
  // empty vector.
  return batch.readings.empty() ? ReadingRow() : batch.readings[0];
}

// Each accepted payload must be read the same way by both paths. Each declined one must be refused
// by the quick reader, and the full parser then decides whether it is valid.
TEST(IngestRows, TheQuickReaderReadsReadingsExactlyAsTheFullParser) {
  const std::string t = R"("t":"2025-03-14T08:30:05.120Z")";
  // These vary whitespace, member order, number forms, a lower-case "t" with a "+00:00" offset,
  // the edge years, the float extremes, and the largest allowed count of 16 currents.
  const std::string accepted[] = {
      "{" + t + R"(,"status":"Ok","model":"QX-4CV-R1","current":[1.5,2,0.1],"voltage":[230,231.5]})",
      "{" + t + R"(,"status":"ReadFailed","model":"QX-5C-R1","current":[]})",
      " {\n\t\"current\" : [ 1 , -2 ] ,\r\n \"model\":\"型号 A\", \"status\":\"LinkUnavailable\"," + t +
          "} \n",
      R"({"t":"2025-03-14T08:30:05Z","status":"Ok","model":"m","current":[-0,0,-0.0,0.5e3,1E-3,2e+2]})",
      R"({"t":"2025-03-14t08:30:05.1+00:00","status":"Ok","model":"","current":[3.4e38,-3.4e38,1e-40]})",
      R"({"t":"0001-01-01T00:00:00.000Z","status":"Ok","model":"m","current":[123456789012345678]})",
      R"({"t":"9999-12-31T23:59:59.999Z","status":"Ok","model":"m","current":[0.30000000000000004]})",
      "{" + t +
          R"(,"status":"Ok","model":"m","current":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"voltage":[]})",
  };
  for (const std::string& payload : accepted) {
    ReadingRow quick;
    ASSERT_TRUE(ReadFlatReading(payload, quick)) << payload;
    // The quick reader sees only the payload, so station and device are filled in here to match
    // the full parser's topic-derived fields.
    quick.station = "line3";
    quick.device = "DEV1";
    const ReadingRow full = FullParse(payload);
    EXPECT_EQ(quick, full) << payload;
    // Equal as numbers is not enough for a zero: its sign is stored too.
    for (std::size_t i = 0; i < quick.current.size() && i < full.current.size(); ++i) {
      EXPECT_EQ(std::signbit(quick.current[i]), std::signbit(full.current[i])) << payload;
    }
  }

  // Forms it leaves to the full parser, which still takes them (an escape, another member, a
  // repeated one, an integer too long for it) or refuses them with its reason.
  const struct {
    std::string payload;
    bool valid;
  } declined[] = {
      {"{" + t + R"(,"status":"Ok","model":"Q\u0058","current":[]})", true},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[],"extra":{"a":[1]}})", true},
      {"{" + t + R"(,"status":"Ok","model":"m","model":"n","current":[]})", true},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[1234567890123456789]})", true},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[1e400]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[1e-400]})", true},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[01]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[.5]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[1.]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[+1]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[NaN]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[1,]})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[],})", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[]} x)", false},
      {"{" + t + R"(,"status":"Ok","model":"m","current":[])", false},
      {"{" + t + ",\"status\":\"Ok\",\"model\":\"a\tb\",\"current\":[]}", false},
      {"{" + t + R"(,"status":"Ok","model":"m"})", false},
      {"{" + t + R"(,"status":"Ok","model":7,"current":[]})", false},
  };
  // The quick reader must refuse every one of these. The full parser then accepts exactly those
  // marked valid, adding one row, or refuses and adds none.
  for (const auto& c : declined) {
    ReadingRow quick;
    EXPECT_FALSE(ReadFlatReading(c.payload, quick)) << c.payload;
    IngestBatch batch;
    std::string reason;
    EXPECT_EQ(AddStationMessage("velmora/line3/DEV1/reading", c.payload, batch, reason), c.valid)
        << c.payload << " " << reason;
    EXPECT_EQ(batch.readings.size(), c.valid ? 1u : 0u);
  }
  IngestBatch batch;
  std::string reason;
  ASSERT_TRUE(AddStationMessage("velmora/line3/DEV1/reading", declined[0].payload, batch, reason));
  EXPECT_EQ(batch.readings[0].model, "QX");
}

// The depth guard counts brackets before any parsing. Payloads a million levels deep are refused
// without the parser recursing into them.
TEST(IngestRows, DeeplyNestedPayloadsAreRefusedWithoutRecursingIntoThem) {
  const std::string t = R"({"t":"2025-03-14T08:30:05.120Z","devices":)";
  // Builds the "devices" value as depth opening brackets followed by depth closing ones, then
  // closes the outer object.
  const auto nested = [&](int depth, const std::string& open, const std::string& close) {
    std::string inner;
    for (int i = 0; i < depth; ++i) inner += open;
    for (int i = 0; i < depth; ++i) inner += close;
    return t + inner + "}";
  };
  // The object around "devices" is one level: 31 more fit, 32 more do not.
  IngestBatch batch;
  std::string reason;
  // 31 arrays inside the outer object make 32 levels, which are taken. 32 arrays make 33, which
  // are refused with a reason that mentions depth.
  EXPECT_TRUE(AddStationMessage("velmora/line3/devices", nested(31, "[", "]"), batch, reason)) << reason;
  EXPECT_FALSE(AddStationMessage("velmora/line3/devices", nested(32, "[", "]"), batch, reason));
  EXPECT_NE(reason.find("nests deeper"), std::string::npos) << reason;
  // A million levels, unclosed, of arrays or of objects: refused at once.
  EXPECT_FALSE(AddStationMessage("velmora/line3/devices", t + std::string(1000000, '['), batch, reason));
  std::string objects = t;
  for (int i = 0; i < 1000000; ++i) objects += R"({"a":)";
  EXPECT_FALSE(AddStationMessage("velmora/line3/DEV1/reading", objects, batch, reason));
  // Only the 31-deep list was added. None of the three refusals touched the batch, even though the
  // same batch was passed to each.
  EXPECT_EQ(batch.Size(), 1u);

  // Brackets inside strings are text, not nesting; escaped quotes do not end a string.
  EXPECT_TRUE(JsonDepthWithin(R"({"a":"[[[[\"[[[["})", 1));
  // Here "\\" is an escaped backslash, so the string ends at the quote after it. The brackets that
  // follow are then real, reaching depth 3, which is more than 2.
  EXPECT_FALSE(JsonDepthWithin(R"({"a":"\\",[[]})", 2));
}

// A real column holds a 4-byte float. 3.5e38 is past the largest float, and 1e-46 is below the
// smallest subnormal, so it would turn into zero. NaN and the infinities are refused as well.
TEST(IngestRows, RealColumnsTakeFiniteValuesWithinTheirRange) {
  EXPECT_TRUE(FitsReal(0.0));
  EXPECT_TRUE(FitsReal(-3.4e38));
  EXPECT_TRUE(FitsReal(1e-40));  // subnormal, still not zero
  EXPECT_FALSE(FitsReal(3.5e38));
  EXPECT_FALSE(FitsReal(1e-46));
  EXPECT_FALSE(FitsReal(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(FitsReal(-std::numeric_limits<double>::infinity()));
}

TEST(IngestRows, CopyTextEscapesWhatCopyWouldReadAsStructure) {
  std::string out;
  // In COPY text format, tab, backslash, newline and carriage return would be read as structure,
  // so each becomes a backslash escape. Non-ASCII bytes pass through unchanged.
  AppendCopyText(out, "a\tb\\c\nd\re 中");
  EXPECT_EQ(out, "a\\tb\\\\c\\nd\\re 中");
  out.clear();
  // The expected output shows each number written in its shortest form, 2 and 0.1, as a PostgreSQL
  // array literal. An empty vector gives "{}".
  AppendCopyArray(out, {1.5, 2, 0.1});
  EXPECT_EQ(out, "{1.5,2,0.1}");
  out.clear();
  AppendCopyArray(out, {});
  EXPECT_EQ(out, "{}");
}

}  // namespace
}  // namespace velmora::ingest
