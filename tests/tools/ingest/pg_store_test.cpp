// The ingest's PostgreSQL side against a real PostgreSQL server started by the test in a
// temporary folder.

#include "pg_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "batch_write.h"
#include "database_test.h"
#include "publish/iso_time.h"
#include "support/postgres_environment.h"

namespace velmora::ingest {
namespace {

// One PostgreSQL server for the whole program; each test has a database of its own.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PostgresEnvironment);
// This is a reference to the environment's static pointer rather than a copy of it, so each test
// sees the server the environment holds when the test runs; the restart test stops and starts the
// server through this name.
test::PostgresServer*& server = test::PostgresEnvironment::server;

// Five readings, of which the fourth repeats the first, so a write stores four; with them come two
// states, two alarm events, one device list and one station status, which is why the write test
// expects counts of 4, 2, 2 and 1.
IngestBatch SampleBatch() {
  IngestBatch b;
  b.readings.push_back(
      {"line3", "DEV1", kT0, "Ok", "QX-4CV-R1", {1.5, 2.25}, std::vector<double>{230, 231.5}});
  // An empty voltage vector, unlike std::nullopt below, is stored as an empty array: the read-back
  // shows {} here and null for the rows without voltage.
  b.readings.push_back({"line3", "DEV1", kT0 + 100, "ReadFailed", "QX-4CV-R1", {}, std::vector<double>{}});
  b.readings.push_back({"line3", "DEV2", kT0, "Ok", "QX-5C-R1", {0.1}, std::nullopt});
  b.readings.push_back(b.readings[0]);  // delivered twice
  // A tab and a backslash in the station and device names must come back unchanged, as the last
  // expected row of the readings query shows.
  b.readings.push_back({"tab\there", "back\\slash", kT0, "Ok", "QX-5C-R1", {3}, std::nullopt});
  b.states.push_back({"line3", "DEV1", kT0, true, ""});
  // A message with a newline and non-ASCII text; it is read back whole as the second row of the
  // device_states query.
  b.states.push_back({"line3", "DEV2", kT0 + 600, false, "响应超时\n第二行"});
  AlarmRow raised;
  raised.station = "line3";
  raised.device = "DEV1";
  raised.timeMs = kT0 + 200;
  raised.event = "raised";
  raised.channel = 1;
  raised.channelName = "B";
  raised.quantity = "current";
  raised.side = "high";
  raised.value = 6.5;
  raised.limit = 5;
  AlarmRow ack;
  ack.station = "line3";
  ack.device = "DEV1";
  ack.timeMs = kT0 + 900;
  ack.event = "acknowledged";
  // An acknowledgement carries channel -1, a raised time and no value or limit, so the read-back
  // shows '-' for both and a non-null raised column.
  ack.channel = -1;
  ack.raisedMs = kT0;
  ack.by = "值班员";
  ack.message = "通讯中断";
  b.alarms = {raised, ack};
  b.deviceLists.push_back({"line3", kT0, R"([{"id":"DEV1"}])"});
  b.statuses.push_back({"line3", "online"});
  return b;
}

TEST_F(PgStoreTest, MakesItsSchemaOnFirstUse) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  EXPECT_EQ(
      Query(
          "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'velmora'"),
      "alarm_events,device_lists,device_states,readings,rejected,stations");
  // UsesTimescale must match whether the server offers the timescaledb extension; the index checks
  // below apply only when it does not.
  const bool offered = !Query("SELECT 1 FROM pg_available_extensions WHERE name = 'timescaledb'").empty();
  EXPECT_EQ(store.UsesTimescale(), offered);
  if (!offered) {
    // Plain tables: time-range reads go through an index on the time.
    EXPECT_EQ(Query("SELECT indexdef LIKE '%(t)' FROM pg_indexes WHERE indexname = 'readings_t'"), "t");
    EXPECT_EQ(Query("SELECT indexdef LIKE '%(t)' FROM pg_indexes WHERE indexname = 'alarm_events_t'"), "t");
  }
  // A second connection finds the schema in place.
  PgStore again;
  ASSERT_TRUE(again.Connect(ConnInfo(), StoreOptions(), message)) << message;
}

TEST_F(PgStoreTest, SeveralIngestsMakingTheSchemaAtOnceDoNotCollide) {
  constexpr int kStores = 4;
  std::vector<std::thread> threads;
  std::atomic<int> connected{0};
  for (int i = 0; i < kStores; ++i) {
    threads.emplace_back([&] {
      PgStore store;
      std::string message;
      // Four threads connect at the same moment to the same empty database; each success bumps the
      // atomic counter, so all four must succeed when the schema is made concurrently.
      if (store.Connect(ConnInfo(), StoreOptions(), message)) ++connected;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(connected.load(), kStores);
}

TEST_F(PgStoreTest, WritesEveryKindOfRowAndNeverDoublesOne) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  WriteCounts counts;
  // The counts report rows actually inserted, so the duplicate reading is not among the four.
  ASSERT_TRUE(store.Write(SampleBatch(), counts, message)) << message;
  EXPECT_EQ(counts.readings, 4);
  EXPECT_EQ(counts.states, 2);
  EXPECT_EQ(counts.alarms, 2);
  EXPECT_EQ(counts.deviceLists, 1);

  // Query joins a row's columns with | and its rows with newlines; kT0 + 100 appears as .100, so
  // times are kept to the millisecond.
  EXPECT_EQ(
      Query(
          "SELECT station, device, to_char(t AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'), status, model,"
          " current, coalesce(voltage::text, 'null') FROM velmora.readings ORDER BY station, device, t"),
      "line3|DEV1|2025-03-14 08:30:00.000|Ok|QX-4CV-R1|{1.5,2.25}|{230,231.5}\n"
      "line3|DEV1|2025-03-14 08:30:00.100|ReadFailed|QX-4CV-R1|{}|{}\n"
      "line3|DEV2|2025-03-14 08:30:00.000|Ok|QX-5C-R1|{0.1}|null\n"
      "tab\there|back\\slash|2025-03-14 08:30:00.000|Ok|QX-5C-R1|{3}|null");
  EXPECT_EQ(Query("SELECT device, online, message FROM velmora.device_states ORDER BY t"),
            "DEV1|t|\nDEV2|f|响应超时\n第二行");
  // The raised event has every alarm field and no raised time; the acknowledgement has an empty
  // quantity and side, '-' for value and limit, and t for a raised time that is present.
  EXPECT_EQ(
      Query(
          "SELECT event, channel, quantity, side, coalesce(value::text, '-'), coalesce(\"limit\"::text, '-'),"
          " coalesce(raised::text, '-') <> '-', acknowledged_by, message FROM velmora.alarm_events ORDER BY "
          "t"),
      "raised|1|current|high|6.5|5|f||\nacknowledged|-1|||-|-|t|值班员|通讯中断");
  EXPECT_EQ(Query("SELECT devices->0->>'id' FROM velmora.device_lists"), "DEV1");
  EXPECT_EQ(Query("SELECT station, status FROM velmora.stations"), "line3|online");

  // The same messages again (a redelivery after a lost acknowledgement) add nothing.
  IngestBatch again = SampleBatch();
  // Only the station status differs: the stations row takes the new word, while the four counted
  // kinds add nothing and the counts describe this write alone.
  again.statuses = {{"line3", "offline"}};
  ASSERT_TRUE(store.Write(again, counts, message)) << message;
  EXPECT_EQ(counts.readings + counts.states + counts.alarms + counts.deviceLists, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "4");
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.alarm_events"), "2");
  EXPECT_EQ(Query("SELECT status FROM velmora.stations"), "offline");
}

TEST_F(PgStoreTest, AServerRestartBreaksTheConnectionAndTheBatchCanBeWrittenAfterwards) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  // The server is stopped under an open connection: the write fails, the store marks itself
  // disconnected, and a fresh Connect fails with its own message.
  server->Stop();
  WriteCounts counts;
  EXPECT_FALSE(store.Write(SampleBatch(), counts, message));
  EXPECT_FALSE(store.Connected());
  EXPECT_FALSE(store.Connect(ConnInfo(), StoreOptions(), message));
  EXPECT_NE(message.find("无法连接到 PostgreSQL"), std::string::npos) << message;
  std::string error;
  // After the restart the same batch stores all four readings, so the failed write left nothing
  // behind.
  ASSERT_TRUE(server->Start(error)) << error;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  ASSERT_TRUE(store.Write(SampleBatch(), counts, message)) << message;
  EXPECT_EQ(counts.readings, 4);
}

// The current text is pasted unquoted into the JSON array, so a caller can pass a number such as
// 1e300 that parses but does not fit the column.
std::string ReadingMessage(std::int64_t t, const std::string& current = "1.5") {
  return R"({"t":")" + FormatUtcIsoMs(t) + R"(","status":"Ok","model":"QX-5C-R1","current":[)" + current +
         "]}";
}

TEST_F(PgStoreTest, RefusedMessagesGoToTheDeadLetterTableAndTheRestOfTheBatchIsWritten) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  // A column narrowed by the plant: a longer model name is a value the server refuses.
  Query("ALTER TABLE velmora.readings ALTER COLUMN model TYPE varchar(8)");
  IngestBatch batch;
  std::string reason;
  // Thirty-six good readings go to stations line0 to line2 by i % 3, at distinct times; four bad
  // messages are added at i == 5, 17 and 30 (two at 30), giving the 40 sources checked below.
  for (int i = 0; i < 36; ++i) {
    // A current of 1e300 is beyond the range of a real, which the server refuses.
    if (i == 5)
      AddSourceMessage("velmora/line3/DEV1/reading", ReadingMessage(kT0 + i, "1e300"), batch, reason);
    if (i == 17) {
      std::string longer = ReadingMessage(kT0 + i);
      // Replaces the eight characters of QX-5C-R1 with a thirteen-character name, longer than the
      // varchar(8) set above.
      longer.replace(longer.find("QX-5C-R1"), 8, "QX-5C-R1-LONG");
      AddSourceMessage("velmora/line3/BAD/reading", longer, batch, reason);
    }
    if (i == 30) {
      // A year-zero time on a reading and a NUL character in a state message; AddSourceMessage
      // keeps both, since all 40 sources count, and the server refuses them.
      AddSourceMessage("velmora/line3/DEV1/reading",
                       R"({"t":"0000-06-01T00:00:00Z","status":"Ok","model":"m","current":[1]})", batch,
                       reason);
      AddSourceMessage("velmora/line3/DEV1/state",
                       R"({"t":"2025-03-14T08:30:00Z","online":true,"message":"a\u0000"})", batch, reason);
    }
    ASSERT_TRUE(AddSourceMessage("velmora/line" + std::to_string(i % 3) + "/DEV1/reading",
                                 ReadingMessage(kT0 + i), batch, reason));
  }
  ASSERT_EQ(batch.sources.size(), 40u);
  WriteCounts counts;
  // WriteSplitting must still end Written: the four refused messages go to velmora.rejected and
  // all 36 good readings are stored.
  ASSERT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::Written) << message;
  EXPECT_EQ(counts.readings, 36);
  EXPECT_EQ(counts.rejected, 4);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "36");
  EXPECT_EQ(
      Query(
          "SELECT topic || ' ' || (reason LIKE '%too long%') FROM velmora.rejected WHERE topic LIKE '%BAD%'"),
      "velmora/line3/BAD/reading true");
  // The payload is kept as it came, byte for byte.
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected WHERE payload = convert_to('" +
                  ReadingMessage(kT0 + 5, "1e300") + "', 'UTF8') AND reason LIKE '%range of a real%'"),
            "1");
  EXPECT_EQ(
      Query("SELECT count(*) FROM velmora.rejected WHERE reason LIKE '%year 1%' OR reason LIKE '%NUL%'"), "2")
      << Query("SELECT topic, reason FROM velmora.rejected");

  // A redelivery of the same batch adds no reading.
  ASSERT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::Written) << message;
  EXPECT_EQ(counts.readings, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "36");
}

TEST_F(PgStoreTest, ColumnsChangedByThePlantStillTakeTheReadings) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  // Wider types than the ingest's own, and a new connection whose staging table has them too:
  // the readings must still go in, with the same values.
  Query(
      "ALTER TABLE velmora.readings ALTER COLUMN current TYPE double precision[],"
      " ALTER COLUMN status TYPE varchar(20)");
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  WriteCounts counts;
  ASSERT_TRUE(store.Write(SampleBatch(), counts, message)) << message;
  EXPECT_EQ(counts.readings, 4);
  // Casting back to real[] shows that the values pass through the double precision column
  // unchanged, and that nothing was dead-lettered.
  EXPECT_EQ(Query("SELECT status, current::real[] FROM velmora.readings ORDER BY station, device, t"),
            "Ok|{1.5,2.25}\nReadFailed|{}\nOk|{0.1}\nOk|{3}");
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected"), "0");
  // Later batches, through the staging table too (a reading already stored), keep going in.
  IngestBatch again = SampleBatch();
  // The sample rows are already stored, so only this new DEV3 reading counts.
  again.readings.push_back({"line3", "DEV3", kT0, "Ok", "QX-5C-R1", {7}, std::nullopt});
  ASSERT_TRUE(store.Write(again, counts, message)) << message;
  EXPECT_EQ(counts.readings, 1);
  EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings"), "5");
}

// A refusal by the plant's rules (a constraint, a trigger) of some devices' rows dead-letters
// those rows only; one of every device's rows, or one not about rows at all, stores nothing and
// the batch is written again later.
TEST_F(PgStoreTest, ARefusalOfSomeDevicesIsToldApartFromADatabaseRefusingEverything) {
  // The trigger function raises only for device DEV2, so DEV1's rows still pass.
  Query(
      "CREATE FUNCTION refuse_dev2() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.device = 'DEV2' THEN RAISE EXCEPTION 'DEV2 is retired'; END IF; RETURN NEW; END $$");
  // Raises for every row, like the CHECK (false) case.
  Query(
      "CREATE FUNCTION refuse_all() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " RAISE EXCEPTION 'no writes now'; END $$");
  std::string message;
  struct Case {
    const char* what;
    const char* refuse;  // the rule added before the write
    const char* allow;   // the rule taken away after it
    WriteOutcome outcome;
    const char* reason;  // a part of the reason given
  };
  // NOT VALID adds a check without testing rows already in the table; each case's allow statement
  // removes the rule, so the next case starts without it.
  const std::vector<Case> cases = {
      {"a check refusing one device", "ALTER TABLE velmora.readings ADD CONSTRAINT no_dev2 CHECK (device <> 'DEV2') NOT VALID",
       "ALTER TABLE velmora.readings DROP CONSTRAINT no_dev2", WriteOutcome::Written, "no_dev2"},
      {"a trigger refusing one device",
       "CREATE TRIGGER no_dev2 BEFORE INSERT ON velmora.readings FOR EACH ROW EXECUTE FUNCTION refuse_dev2()",
       "DROP TRIGGER no_dev2 ON velmora.readings", WriteOutcome::Written, "DEV2 is retired"},
      {"a check refusing every device", "ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID",
       "ALTER TABLE velmora.readings DROP CONSTRAINT refuse_all", WriteOutcome::RefusedAll, "refuse_all"},
      {"a trigger refusing every device",
       "CREATE TRIGGER refuse_all BEFORE INSERT ON velmora.readings FOR EACH ROW EXECUTE FUNCTION refuse_all()",
       "DROP TRIGGER refuse_all ON velmora.readings", WriteOutcome::RefusedAll, "no writes now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PgStore store;
    ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
    // The tables are emptied for each case, so readings stored by an earlier case do not make
    // these ones duplicates.
    Query("TRUNCATE velmora.readings, velmora.rejected");
    IngestBatch batch;
    std::string reason;
    // The station's status is taken whatever the rule: it is not the same kind of row.
    AddSourceMessage("velmora/line3/status", "online", batch, reason);
    // DEV1 and DEV2 get the same ten times, so the twenty readings differ only by device.
    for (int i = 0; i < 10; ++i) {
      AddSourceMessage("velmora/line3/DEV1/reading", ReadingMessage(kT0 + i), batch, reason);
      AddSourceMessage("velmora/line3/DEV2/reading", ReadingMessage(kT0 + i), batch, reason);
    }
    Query(c.refuse);
    WriteCounts counts;
    EXPECT_EQ(WriteSplitting(store, batch, counts, message), c.outcome) << message;
    Query(c.allow);
    // When only DEV2 is refused, the ten DEV1 readings are stored and the ten DEV2 messages are
    // dead-lettered, with the rule's name or text in the reason.
    if (c.outcome == WriteOutcome::Written) {
      EXPECT_EQ(counts.readings, 10);
      EXPECT_EQ(counts.rejected, 10);
      EXPECT_EQ(Query("SELECT string_agg(DISTINCT device, ',') || ' ' || count(*) FROM velmora.readings"), "DEV1 10");
      EXPECT_EQ(Query("SELECT count(*) FROM velmora.rejected WHERE topic = 'velmora/line3/DEV2/reading'"
                      " AND reason LIKE '%" + std::string(c.reason) + "%'"),
                "10");
      continue;
    }
    // When every device is refused, the reason reaches the message and neither table gains a row;
    // once the rule is gone, the same batch stores all twenty readings.
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(Query("SELECT count(*) FROM velmora.readings") + " " + Query("SELECT count(*) FROM velmora.rejected"),
              "0 0");
    EXPECT_EQ(WriteSplitting(store, batch, counts, message), WriteOutcome::Written) << message;
    EXPECT_EQ(counts.readings, 20);
  }
}

// A server's error with its DETAIL and HINT lines is reported on one line.
TEST_F(PgStoreTest, AServersMultiLineErrorStaysOnOneLine) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  Query("ALTER TABLE velmora.readings ADD CONSTRAINT refuse_all CHECK (false) NOT VALID");
  IngestBatch batch;
  std::string reason;
  AddSourceMessage("velmora/line3/DEV1/reading", ReadingMessage(kT0), batch, reason);
  WriteCounts counts;
  // CHECK (false) makes the plain Write fail; its message must hold no newline, only the two
  // characters backslash and n before DETAIL.
  EXPECT_FALSE(store.Write(batch, counts, message));
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_NE(message.find("\\nDETAIL:"), std::string::npos) << message;
}

// A station's status keeps the time it changed: the same word again (the retained status sent
// anew on every subscription) leaves it alone.
TEST_F(PgStoreTest, AStationsStatusKeepsTheTimeItReallyChanged) {
  PgStore store;
  std::string message;
  ASSERT_TRUE(store.Connect(ConnInfo(), StoreOptions(), message)) << message;
  // Writes a one-message batch with the given status and returns the stations row as the status, a
  // space and the changed time.
  const auto status = [&](const char* word) {
    IngestBatch batch;
    std::string reason;
    EXPECT_TRUE(AddSourceMessage("velmora/line3/status", word, batch, reason)) << reason;
    WriteCounts counts;
    EXPECT_TRUE(store.Write(batch, counts, message)) << message;
    return Query("SELECT status || ' ' || changed FROM velmora.stations WHERE station = 'line3'");
  };
  const std::string online = status("online");
  EXPECT_EQ(online.rfind("online ", 0), 0u) << online;
  // Repeating online leaves the changed time as it was.
  EXPECT_EQ(status("online"), online);
  EXPECT_EQ(status("online"), online);
  const std::string offline = status("offline");
  EXPECT_EQ(offline.rfind("offline ", 0), 0u) << offline;
  // substr skips the word and its space (8 characters for offline, 7 for online), so this compares
  // only the changed times.
  EXPECT_NE(offline.substr(8), online.substr(7));
  EXPECT_EQ(status("offline"), offline);
}

}  // namespace
}  // namespace velmora::ingest
