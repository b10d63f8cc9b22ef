// The alarm journal's views over a recorded journal: the counts of a filter are the true ones
// however many alarms a view lists, a view always lists the active alarms, an export streams
// every alarm a filter takes, and acknowledging a view acknowledges exactly what it shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "history/alarm_queries.h"
#include "history/history_reader.h"
#include "support/history/alarm_rows.h"
#include "support/temp_dir.h"

namespace velmora::history {
namespace {

// A fixed base time in milliseconds, so the journal does not depend on the clock.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Twenty devices offline since the start (active, the oldest alarms), then 6,000 short alarms of
// device A and 100 of device B, one a second.
std::vector<test::AlarmRow> Journal() {
  std::vector<test::AlarmRow> rows;
  // A cleared time of 0 marks these twenty alarms as still active. Their raised times kT0 to
  // kT0+19 make them the oldest alarms.
  for (int i = 0; i < 20; ++i) rows.push_back({"OFF" + std::to_string(i), kT0 + i, 0});
  std::int64_t t = kT0 + 1000;
  // Each alarm lasts 500 ms, and one is raised each second. 20 + 6,000 + 100 gives the 6,120 rows
  // that SetUp checks.
  for (int i = 0; i < 6000; ++i, t += 1000) rows.push_back({"A", t, t + 500});
  for (int i = 0; i < 100; ++i, t += 1000) rows.push_back({"B", t, t + 500});
  return rows;
}

// What a filter takes, worked out by hand over the whole journal.
bool Takes(const JournalFilter& f, const AlarmRecord& a) {
  // An alarm is taken when it was raised before toMs and is either active or cleared at or after
  // fromMs. For {0, kT0}, OFF0 is raised at kT0, which is not before kT0, so nothing is taken. An
  // upToId of 0 sets no bound.
  if (!(a.raisedMs < f.toMs && (a.Active() || *a.clearedMs >= f.fromMs))) return false;
  if (!f.deviceId.empty() && a.deviceId != f.deviceId) return false;
  if (f.upToId > 0 && a.id > f.upToId) return false;
  switch (f.state) {
    case AlarmState::All:
      return true;
    case AlarmState::Active:
      return a.Active();
    case AlarmState::Cleared:
      return !a.Active();
    case AlarmState::Unacknowledged:
      return !a.acknowledgedMs;
  }
  return false;
}

// What a comparison looks at (an offline alarm's value and limit are NaN, never equal).
using Key = std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>, std::string>;
// The keys leave out the value and the limit, because an offline alarm's NaN never compares equal.
std::vector<Key> Keys(const std::vector<AlarmRecord>& alarms) {
  std::vector<Key> keys;
  for (const AlarmRecord& a : alarms)
    keys.emplace_back(a.id, a.clearedMs, a.acknowledgedMs, a.acknowledgedBy);
  return keys;
}

class AlarmQueriesTest : public ::testing::Test {
 protected:
  // The journal is opened read-only, and the reference list is read separately through
  // HistoryReader.
  void SetUp() override {
    path = dir.File("VelmoraHistory.db");
    std::string message;
    ASSERT_TRUE(test::WriteAlarmRows(path, Journal(), message)) << message;
    ASSERT_TRUE(journal.Open(path, false, message)) << message;
    HistoryReader reader;
    ASSERT_TRUE(reader.Open(path, message)) << message;
    ASSERT_TRUE(reader.ReadAlarms({}, all, message)) << message;
    ASSERT_EQ(all.size(), 6120u);
  }

  // Keeps the order of all, so that results compare position by position.
  std::vector<AlarmRecord> Expected(const JournalFilter& filter) const {
    std::vector<AlarmRecord> taken;
    std::copy_if(all.begin(), all.end(), std::back_inserter(taken),
                 [&filter](const AlarmRecord& a) { return Takes(filter, a); });
    return taken;
  }

  test::TempDir dir;
  std::string path;
  AlarmJournal journal;
  std::vector<AlarmRecord> all;  // latest raised first
};

const struct {
  const char* name;
  JournalFilter filter;
} kFilters[] = {
    {"everything", {}},
    {"active", {kStartOfTime, kEndOfTime, "", AlarmState::Active, 0}},
    {"cleared", {kStartOfTime, kEndOfTime, "", AlarmState::Cleared, 0}},
    {"unacknowledged", {kStartOfTime, kEndOfTime, "", AlarmState::Unacknowledged, 0}},
    {"one device", {kStartOfTime, kEndOfTime, "B", AlarmState::All, 0}},
    {"a device without alarms", {kStartOfTime, kEndOfTime, "C", AlarmState::All, 0}},
    {"a time range", {kT0 + 2'000'000, kT0 + 3'000'000, "", AlarmState::All, 0}},
    {"a time range before every alarm", {0, kT0, "", AlarmState::All, 0}},
    {"up to an id", {kStartOfTime, kEndOfTime, "", AlarmState::All, 3000}},
    {"one device's active alarm", {kStartOfTime, kEndOfTime, "OFF7", AlarmState::Active, 0}},
};

TEST_F(AlarmQueriesTest, ViewsListTheLatestAndEveryActiveAlarmAndCountTheTruth) {
  for (const auto& c : kFilters) {
    SCOPED_TRACE(c.name);
    const std::vector<AlarmRecord> expected = Expected(c.filter);
    std::string message;
    JournalCounts counts;
    ASSERT_TRUE(journal.Count(c.filter, counts, message)) << message;
    EXPECT_EQ(counts.total, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(counts.active,
              std::count_if(expected.begin(), expected.end(), [](auto& a) { return a.Active(); }));
    // Nothing is acknowledged in a fresh journal, and lastId is the first, meaning latest, alarm
    // taken.
    EXPECT_EQ(counts.unacknowledged, counts.total);
    EXPECT_EQ(counts.lastId, expected.empty() ? 0 : expected.front().id);

    // Unlimited and streamed: every alarm, in the journal's order.
    std::vector<AlarmRecord> view;
    // A limit of 0 lists every alarm.
    ASSERT_TRUE(journal.ReadView(c.filter, 0, view, message)) << message;
    EXPECT_EQ(Keys(view), Keys(expected));
    std::vector<AlarmRecord> streamed;
    ASSERT_TRUE(journal.ForEach(
        c.filter,
        [&streamed](const AlarmRecord& a) {
          streamed.push_back(a);
          return true;
        },
        message))
        << message;
    EXPECT_EQ(Keys(streamed), Keys(expected));

    // The latest 5,000 and, beyond them, the twenty devices still offline since the start.
    ASSERT_TRUE(journal.ReadView(c.filter, 5000, view, message)) << message;
    std::vector<AlarmRecord> latest(expected.begin(),
                                    expected.begin() + std::min<std::size_t>(5000, expected.size()));
    for (std::size_t i = latest.size(); i < expected.size(); ++i) {
      if (expected[i].Active()) latest.push_back(expected[i]);
    }
    EXPECT_EQ(Keys(view), Keys(latest));
    EXPECT_EQ(std::count_if(view.begin(), view.end(), [](auto& a) { return a.Active(); }), counts.active);
  }
  JournalCounts everything;
  std::string message;
  ASSERT_TRUE(journal.Count({}, everything, message));
  // The twenty offline devices are the only active alarms.
  EXPECT_EQ(everything.active, 20);
}

// The tenth call returns false, since ++seen reaches 10 and 10 < 10 fails. The stream stops there
// and still reports success.
TEST_F(AlarmQueriesTest, AStreamStopsWhenAsked) {
  int seen = 0;
  std::string message;
  ASSERT_TRUE(journal.ForEach(
      {}, [&seen](const AlarmRecord&) { return ++seen < 10; }, message))
      << message;
  EXPECT_EQ(seen, 10);
}

// The cases run in order against one database, so each case sees the acknowledgements of the cases
// before it. "what is left" acknowledges everything that remains.
TEST_F(AlarmQueriesTest, AcknowledgingAViewAcknowledgesWhatItTakesAndNothingElse) {
  const struct {
    const char* name;
    JournalFilter filter;
  } cases[] = {
      {"one device in a time range", {kT0 + 6'000'000, kEndOfTime, "B", AlarmState::All, 0}},
      {"the active alarms up to an id", {kStartOfTime, kEndOfTime, "", AlarmState::Active, 10}},
      {"a time range up to an id", {kT0 + 2'000'000, kT0 + 3'000'000, "A", AlarmState::Unacknowledged, 2500}},
      {"nothing", {0, kT0, "", AlarmState::All, 0}},
      {"what is left", {}},
  };
  AlarmJournal writer;
  std::string message;
  ASSERT_TRUE(writer.Open(path, true, message)) << message;
  // Advanced once per case, so each case stamps a distinct time.
  std::int64_t time = kT0 + 10'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalCounts before;
    ASSERT_TRUE(journal.Count(c.filter, before, message)) << message;
    std::vector<AlarmRecord> expected = all;
    for (AlarmRecord& a : expected) {
      // Alarms that are already acknowledged keep their earlier time and name.
      if (Takes(c.filter, a) && !a.acknowledgedMs) {
        a.acknowledgedMs = time;
        a.acknowledgedBy = "operator";
      }
    }
    std::int64_t count = -1;
    ASSERT_TRUE(writer.Acknowledge(c.filter, "operator", time, count, message)) << message;
    // The number acknowledged equals the filter's unacknowledged count beforehand.
    EXPECT_EQ(count, before.unacknowledged);
    // Re-reads the whole journal into all, which becomes the starting point for the next case.
    ASSERT_TRUE(journal.ReadView({}, 0, all, message)) << message;
    EXPECT_EQ(Keys(all), Keys(expected));
    JournalCounts after;
    ASSERT_TRUE(journal.Count(c.filter, after, message)) << message;
    EXPECT_EQ(after.unacknowledged, 0);
    ++time;
  }
  EXPECT_TRUE(
      std::all_of(all.begin(), all.end(), [](const AlarmRecord& a) { return a.acknowledgedMs.has_value(); }));

  // A reader cannot write, and an acknowledgement needs a name.
  std::int64_t count = 0;
  // A journal opened read-only refuses to acknowledge, and an empty user name is refused with its
  // own message.
  EXPECT_FALSE(journal.Acknowledge({}, "operator", time, count, message));
  EXPECT_FALSE(writer.Acknowledge({}, "", time, count, message));
  EXPECT_EQ(message, "确认报警需要用户名");
}

TEST(AlarmQueriesOpenTest, AMissingDatabaseIsNotCreated) {
  test::TempDir dir;
  AlarmJournal journal;
  std::string message;
  // Opening a missing database for writing fails instead of creating it. An unopened journal then
  // also fails to count.
  EXPECT_FALSE(journal.Open(dir.File("none.db"), true, message));
  EXPECT_NE(message.find("历史数据库不存在"), std::string::npos);
  JournalCounts counts;
  EXPECT_FALSE(journal.Count({}, counts, message));
}

}  // namespace
}  // namespace velmora::history
