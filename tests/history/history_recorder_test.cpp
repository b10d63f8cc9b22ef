// The recorder behind the window's receiver, against the module simulator over loopback TCP: the
// rows equal the values read, alarms and link changes become events and journal entries, old rows
// are pruned, and a stalled writer never holds up the workers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "acquisition/message_fanout.h"
#include "engine_fixtures.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history_fixture.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using history::AlarmRecord;
using history::EventCategory;
using history::EventKind;
using history::HistoryEvent;
using history::MinuteAggregate;
using history::RecordedReading;
using test::RecordedMessage;

constexpr int kModel4CV = 11;   // QX-4CV-R1: four channels with voltage
constexpr int kModel12C = 2;    // QX-12C-E1: twelve current channels

// A read failure is reported as a non-fatal expectation, and the events read so far are returned.
std::vector<HistoryEvent> Events(const history::HistoryReader& reader, std::vector<EventCategory> categories,
                                 const std::string& device = {}) {
  history::EventFilter filter;
  filter.categories = std::move(categories);
  filter.deviceId = device;
  std::vector<HistoryEvent> events;
  std::string message;
  EXPECT_TRUE(reader.ReadEvents(filter, events, message)) << message;
  return events;
}

std::vector<AlarmRecord> Alarms(const history::HistoryReader& reader, const history::AlarmFilter& filter = {}) {
  std::vector<AlarmRecord> alarms;
  std::string message;
  EXPECT_TRUE(reader.ReadAlarms(filter, alarms, message)) << message;
  return alarms;
}

// The range from kStartOfTime to kEndOfTime selects every stored reading of the device.
std::vector<RecordedReading> Readings(const history::HistoryReader& reader, const std::string& device) {
  std::vector<RecordedReading> readings;
  std::string message;
  EXPECT_TRUE(reader.ReadReadings(device, history::kStartOfTime, history::kEndOfTime, readings, message)) << message;
  return readings;
}

class HistoryRecorderTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // dir_ is declared before db_, so the temporary directory exists when this path is computed.
  const std::string db_ = dir_.File("VelmoraHistory.db");
};

// What the recorder must have kept of the updates one device received: per record interval the
// last update with the minimum and maximum of every channel over the successful ones.
struct ExpectedSlot {
  // The last update in the slot, failed or not; the row's time, status, message and last values
  // come from it.
  DeviceStatus last;
  // Counts every update in the slot, including failed reads.
  int samples = 0;
  // Current and voltage extremes, meaningful only once values is true; the zero start values are
  // never compared against.
  std::array<double, kMaxChannels> min{}, max{}, umin{}, umax{};
  // Set by the first successful update, which copies its values instead of comparing them with the
  // zeros.
  bool values = false;
};

std::map<std::int64_t, ExpectedSlot> ExpectedSlots(const std::vector<RecordedMessage>& updates, int intervalMs) {
  std::map<std::int64_t, ExpectedSlot> slots;
  for (const RecordedMessage& m : updates) {
    const DeviceStatus& u = m.update;
    // The slot is the time floored to the interval: with 1000 ms, 12345 goes to 12000. With
    // interval 0 each distinct time is its own slot. The map keeps slots in ascending time, the
    // order the rows are compared in.
    const std::int64_t slot = intervalMs > 0 ? u.timeMs / intervalMs * intervalMs : u.timeMs;
    ExpectedSlot& s = slots[slot];
    s.last = u;
    ++s.samples;
    // Failed reads still count in samples and replace last, but leave the extremes alone.
    if (u.status != UpdateStatus::Ok) continue;
    for (int c = 0; c < u.channelCount; ++c) {
      s.min[c] = s.values ? std::min(s.min[c], u.current[c]) : u.current[c];
      s.max[c] = s.values ? std::max(s.max[c], u.current[c]) : u.current[c];
      // Voltage is gathered for every device; the test compares it only for rows with voltage.
      s.umin[c] = s.values ? std::min(s.umin[c], u.voltage[c]) : u.voltage[c];
      s.umax[c] = s.values ? std::max(s.umax[c], u.voltage[c]) : u.voltage[c];
    }
    s.values = true;
  }
  return slots;
}

TEST_F(HistoryRecorderTest, RecordedRowsEqualTheValuesRead) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.5/2.25/0/12.34,voltage=220.5/221/380.4/0",
                              "--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:current=3.5"});
  const std::vector<DeviceConfig> devices = {test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, kModel4CV, 80),
                                             test::TcpDevice("DEV002", "127.0.0.1", sim.TcpPort(1), 1, kModel12C, 80)};
  // Interval 0 keeps every update as its own row; 1000 folds the updates of each second into one
  // row.
  for (const int interval : {0, 1000}) {
    SCOPED_TRACE(interval);
    const std::string path = dir_.File("interval" + std::to_string(interval) + ".db");
    // Each pass starts from the same baseline values, whatever the previous pass left behind.
    ASSERT_EQ(sim.Command("values 0 1 current=1.5/2.25/0/12.34,voltage=220.5/221/380.4/0"), "ok");
    test::RecordedRun run(devices, test::FastOptions(path, interval));
    // The counts are totals of successful updates since the run began, not increments.
    ASSERT_TRUE(run.WaitForUpdates("DEV001", 8));
    // A short spike on one channel: the interval's maximum keeps it.
    ASSERT_EQ(sim.Command("values 0 1 current=1.5/99.99/0/12.34,voltage=220.5/221/380.4/0"), "ok");
    ASSERT_TRUE(run.WaitForUpdates("DEV001", 10));
    ASSERT_EQ(sim.Command("values 0 1 current=1.5/2.25/0/12.34,voltage=220.5/221/380.4/0"), "ok");
    ASSERT_TRUE(run.WaitForUpdates("DEV001", 24));
    ASSERT_TRUE(run.WaitForUpdates("DEV002", 10));
    // Stopped before reading, so the recorder has written everything the workers sent it.
    run.Stop();

    const auto reader = test::OpenReader(path);
    const test::MessageList messages = run.receiver().Messages();
    for (const DeviceConfig& device : devices) {
      SCOPED_TRACE(device.Id);
      const auto expected = ExpectedSlots(test::UpdatesOf(messages, device.Id), interval);
      const std::vector<RecordedReading> rows = Readings(*reader, device.Id);
      // One row per expected slot; the rows are then walked in step with the ascending slots.
      ASSERT_EQ(rows.size(), expected.size());
      auto slot = expected.begin();
      for (const RecordedReading& row : rows) {
        const ExpectedSlot& e = (slot++)->second;
        // A row carries the time of the last update in its slot, not the slot's start.
        EXPECT_EQ(row.timeMs, e.last.timeMs);
        EXPECT_EQ(row.status, e.last.status);
        EXPECT_EQ(row.message, e.last.message);
        EXPECT_EQ(row.samples, e.samples);
        ASSERT_EQ(row.channelCount, e.last.channelCount);
        EXPECT_EQ(row.hasVoltage, e.last.hasVoltage != 0);
        for (int c = 0; c < row.channelCount; ++c) {
          EXPECT_EQ(row.current[c], e.last.current[c]) << c;
          EXPECT_EQ(row.currentMin[c], e.min[c]) << c;
          EXPECT_EQ(row.currentMax[c], e.max[c]) << c;
          if (row.hasVoltage) {
            EXPECT_EQ(row.voltage[c], e.last.voltage[c]) << c;
            EXPECT_EQ(row.voltageMin[c], e.umin[c]) << c;
            EXPECT_EQ(row.voltageMax[c], e.umax[c]) << c;
          }
        }
      }
      // Minute aggregates count every successful reading whatever the interval.
      std::vector<MinuteAggregate> minutes;
      std::string message;
      // The minute totals must equal the successful updates, so a failed read adds to no minute's
      // count.
      ASSERT_TRUE(reader->ReadMinutes(device.Id, history::kStartOfTime, history::kEndOfTime, minutes, message)) << message;
      int counted = 0;
      for (const MinuteAggregate& m : minutes) counted += m.count;
      EXPECT_EQ(counted, test::CountUpdates(messages, device.Id, UpdateStatus::Ok));
    }
    // The spike is in the readings and in the aggregate maximum.
    std::vector<MinuteAggregate> minutes;
    std::string message;
    ASSERT_TRUE(reader->ReadMinutes("DEV001", history::kStartOfTime, history::kEndOfTime, minutes, message));
    // An exact comparison: the stored maximum must be the spike value itself.
    EXPECT_TRUE(std::any_of(minutes.begin(), minutes.end(),
                            [](const MinuteAggregate& m) { return m.current[1].max == 99.99; }));

    std::vector<history::RecordedDevice> recorded;
    ASSERT_TRUE(reader->ListDevices(recorded, message));
    // DEV001 is expected first among the two devices listed.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].id, "DEV001");
    EXPECT_EQ(recorded[0].modelName, "QX-4CV-R1");
    EXPECT_EQ(recorded[0].channelCount, 4);
    EXPECT_TRUE(recorded[0].hasVoltage);
    // The span runs from the first kept row to the last one.
    const std::vector<RecordedReading> rows = Readings(*reader, "DEV001");
    // With a 1000 ms interval the first kept row has the time of the last update in its first
    // slot, not of the device's first update.
    EXPECT_EQ(recorded[0].firstMs, rows.front().timeMs);
    // The span ends at the last update received, which is also the time of the last row.
    EXPECT_EQ(recorded[0].lastMs, test::UpdatesOf(messages, "DEV001").back().update.timeMs);
    EXPECT_EQ(test::IntegrityCheck(path), "ok");
  }
}

TEST_F(HistoryRecorderTest, AValueAcrossALimitGivesOneRaiseAndOneClearAndAJournalEntry) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=3,voltage=230"});
  DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, kModel4CV, 80);
  // Only channel 1's upper current limit can trip; channel 3's voltage of 230 stays above its
  // lower limit of 200.
  device.Channels[1].IMax = AlarmLimit{true, 5.0};
  device.Channels[3].UMin = AlarmLimit{true, 200.0};
  test::RecordedRun run({device}, test::FastOptions(db_, 1000));
  ASSERT_TRUE(run.WaitForUpdates("DEV001", 3));
  ASSERT_EQ(sim.Command("values 0 1 current=3/7.25/3/3,voltage=230"), "ok");
  // Three readings above the limit, so the test can check that repeated excesses still give one
  // raise.
  ASSERT_TRUE(run.receiver().WaitFor([](const test::MessageList& messages) {
    int high = 0;
    for (const auto& m : test::UpdatesOf(messages, "DEV001")) high += m.update.current[1] == 7.25 ? 1 : 0;
    return high >= 3;
  }));

  // While it is active, another process can read and acknowledge it.
  ASSERT_TRUE(test::Eventually([&] {
    // A fresh reader on each poll acts as a separate connection, as another process would, and
    // sees the alarm only once the recorder has committed it.
    history::HistoryReader reader;
    std::string message;
    std::vector<AlarmRecord> active;
    history::AlarmFilter filter;
    filter.activeOnly = true;
    return reader.Open(db_, message) && reader.ReadAlarms(filter, active, message) && active.size() == 1;
  }));
  int acknowledged = 0;
  std::string message;
  // The fixed time makes the stored acknowledgement time checkable below; acknowledged returns how
  // many alarms were marked.
  ASSERT_TRUE(history::AcknowledgeActiveAlarms(db_, "值班员", 1'700'000'000'000, acknowledged, message)) << message;
  EXPECT_EQ(acknowledged, 1);

  // 4.5 is back under the limit of 5.0, which clears the alarm.
  ASSERT_EQ(sim.Command("values 0 1 current=3/4.5/3/3,voltage=230"), "ok");
  ASSERT_TRUE(run.receiver().WaitFor([](const test::MessageList& messages) {
    const auto updates = test::UpdatesOf(messages, "DEV001");
    // The last update must show 4.5, so the clearing reading was read before the stop.
    return updates.size() > 3 && updates.back().update.current[1] == 4.5;
  }));
  run.Stop();

  const auto reader = test::OpenReader(db_);
  const std::vector<HistoryEvent> alarms = Events(*reader, {EventCategory::Alarm});
  // Exactly one raise and one clear, although several readings were above the limit.
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].kind, EventKind::AlarmRaised);
  EXPECT_EQ(alarms[1].kind, EventKind::AlarmCleared);
  for (const HistoryEvent& e : alarms) {
    EXPECT_EQ(e.deviceId, "DEV001");
    EXPECT_EQ(e.channel, 1);
    EXPECT_EQ(e.quantity, AlarmQuantity::Current);
    EXPECT_EQ(e.side, AlarmSide::High);
    EXPECT_EQ(e.limit, 5.0);
  }
  // The raise holds the first value over the limit and the clear holds the first value back under
  // it.
  EXPECT_EQ(alarms[0].value, 7.25);
  EXPECT_EQ(alarms[1].value, 4.5);
  EXPECT_LE(alarms[0].timeMs, alarms[1].timeMs);

  const std::vector<AlarmRecord> journal = Alarms(*reader);
  ASSERT_EQ(journal.size(), 1u);
  const AlarmRecord& alarm = journal[0];
  EXPECT_EQ(alarm.type, history::AlarmType::Channel);
  EXPECT_EQ(alarm.text, "电流超上限");
  EXPECT_EQ(alarm.raisedMs, alarms[0].timeMs);
  ASSERT_TRUE(alarm.clearedMs.has_value());
  EXPECT_EQ(*alarm.clearedMs, alarms[1].timeMs);
  // Once cleared, the downtime is the cleared time minus the raised time.
  EXPECT_EQ(alarm.DowntimeMs(0), alarms[1].timeMs - alarms[0].timeMs);
  EXPECT_EQ(alarm.value, 7.25);
  EXPECT_EQ(alarm.limit, 5.0);
  EXPECT_EQ(alarm.acknowledgedMs, std::optional<std::int64_t>(1'700'000'000'000));
  EXPECT_EQ(alarm.acknowledgedBy, "值班员");

  // A second acknowledgement keeps the first one; an unknown alarm is refused.
  ASSERT_TRUE(history::AcknowledgeAlarm(db_, alarm.id, "另一人", 1'800'000'000'000, message)) << message;
  EXPECT_FALSE(history::AcknowledgeAlarm(db_, alarm.id + 100, "另一人", 1'800'000'000'000, message));
  EXPECT_NE(message.find("没有编号为"), std::string::npos) << message;
  // The reader opened earlier sees the state after these writes.
  EXPECT_EQ(Alarms(*reader)[0].acknowledgedBy, "值班员");
}

TEST_F(HistoryRecorderTest, ASilentDeviceGoesOfflineAndComesBack) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-12C-E1:current=2"});
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", sim.TcpPort(0), 1, kModel12C, 80);
  test::RecordedRun run({device}, test::FastOptions(db_, 1000));
  ASSERT_TRUE(run.WaitForUpdates("DEV001", 2));
  // The simulator stops answering, so reads time out and fail.
  ASSERT_EQ(sim.Command("fault 0 1 silent"), "ok");
  ASSERT_TRUE(run.receiver().WaitFor([](const test::MessageList& messages) {
    return test::CountUpdates(messages, "DEV001", UpdateStatus::ReadFailed) >= 3;
  }, 30s));
  ASSERT_EQ(sim.Command("fault 0 1 none"), "ok");
  // Taken after the fault is cleared, so the wait asks for two successful reads beyond those
  // already counted.
  const int okBefore = test::CountUpdates(run.receiver().Messages(), "DEV001", UpdateStatus::Ok);
  ASSERT_TRUE(run.WaitForUpdates("DEV001", okBefore + 2, 30s));
  run.Stop();

  const auto reader = test::OpenReader(db_);
  const std::vector<HistoryEvent> changes = Events(*reader, {EventCategory::Online}, "DEV001");
  // One Online at the first read, Offline when the link drops, Online again after it recovers.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].kind, EventKind::Online);
  EXPECT_EQ(changes[1].kind, EventKind::Offline);
  EXPECT_EQ(changes[2].kind, EventKind::Online);
  // The offline event carries the failure message of the read that made it offline.
  const auto updates = test::UpdatesOf(run.receiver().Messages(), "DEV001");
  // The mutable counter counts only failed updates, because && skips ++n for successful ones; the
  // match is the third failure, the read that turns the device offline.
  const auto third = std::find_if(updates.begin(), updates.end(), [n = 0](const RecordedMessage& m) mutable {
    return m.update.status != UpdateStatus::Ok && ++n == 3;
  });
  ASSERT_NE(third, updates.end());
  EXPECT_EQ(changes[1].timeMs, third->update.timeMs);
  EXPECT_EQ(changes[1].message, third->update.message);
  EXPECT_FALSE(changes[1].message.empty());

  const std::vector<AlarmRecord> journal = Alarms(*reader);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].type, history::AlarmType::Offline);
  EXPECT_EQ(journal[0].text, "通讯中断");
  EXPECT_EQ(journal[0].raisedMs, changes[1].timeMs);
  EXPECT_EQ(journal[0].clearedMs, std::optional<std::int64_t>(changes[2].timeMs));
  EXPECT_EQ(journal[0].message, changes[1].message);

  // Every failed read is counted in its minute, as the receiver saw them.
  std::map<std::int64_t, std::int64_t> failed;
  // Failures are grouped by minute: a read at 125000 ms counts in the minute starting at 120000.
  for (const RecordedMessage& m : updates) {
    if (m.update.status != UpdateStatus::Ok) ++failed[m.update.timeMs / 60000 * 60000];
  }
  std::map<std::int64_t, std::int64_t> counted;
  {
    sqlite3* db = nullptr;
    // Read straight from the table, because these per-minute failure counts are checked against
    // the receiver.
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT minute_ms, failures FROM minute_failures", -1, &query, nullptr),
              SQLITE_OK);
    while (sqlite3_step(query) == SQLITE_ROW) counted[sqlite3_column_int64(query, 0)] = sqlite3_column_int64(query, 1);
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
  EXPECT_GE(failed.size(), 1u);
  // Map equality rules out both missing and extra minutes.
  EXPECT_EQ(counted, failed);

  // The link log lines and the start and stop are there too.
  EXPECT_FALSE(Events(*reader, {EventCategory::Link}).empty());
  const std::vector<HistoryEvent> acquisition = Events(*reader, {EventCategory::Acquisition});
  // Exactly one start and one stop for the whole run.
  ASSERT_EQ(acquisition.size(), 2u);
  EXPECT_EQ(acquisition[0].kind, EventKind::AcquisitionStarted);
  EXPECT_EQ(acquisition[1].kind, EventKind::AcquisitionStopped);
}

DeviceStatus OldUpdate(const std::string& id, std::int64_t timeMs, double current) {
  // Every channel gets the same current; the message and channel count are set, and other fields
  // keep DeviceStatus defaults.
  DeviceStatus u;
  u.deviceId = id;
  u.message = "正常";
  u.channelCount = 12;
  u.timeMs = timeMs;
  u.current.fill(current);
  return u;
}

TEST_F(HistoryRecorderTest, OldRowsArePrunedInSmallStepsAndRecentOnesStay) {
  constexpr std::int64_t kDay = 86'400'000;
  // All ages are measured from this moment, so the cut at ten days falls between the 20-day and
  // 5-day groups.
  const std::int64_t now = UtcNowMs();
  DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  device.Channels[0].IMax = AlarmLimit{true, 5.0};
  // Readings a minute apart: 40 at 20 days, 40 at 5 days, 40 now.
  const std::int64_t ages[] = {20 * kDay, 5 * kDay, 0};
  // The first recorder keeps 3650 days, so nothing is pruned while the old rows are written.
  auto options = test::FastOptions(db_, 1000);
  options.rawDays = 3650;
  options.keepDays = 3650;
  {
    history::HistoryRecorder recorder(options);
    recorder.Start({device});
    for (const std::int64_t age : ages) {
      for (int i = 0; i < 40; ++i) {
        // Every tenth reading crosses the limit and the next clears it: old alarms and events.
        const double value = i % 10 == 0 ? 9.0 : 1.0;
        // Times run from now - age - 3,000,000 in steps of 60,000 ms, so the last of a group is
        // now - age - 660,000: all in the past and each in its own minute.
        recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", now - age - 3'000'000 + i * 60'000, value)));
      }
    }
    recorder.Stop();
  }
  const auto count = [this](const char* table) { return std::stoi(test::QueryText(db_, std::string("SELECT count(*) FROM ") + table)); };
  // Each reading is a minute apart, so each has its own row and its own minute: 3 × 40 = 120.
  ASSERT_EQ(count("readings"), 120);
  ASSERT_EQ(count("minutes"), 120);
  ASSERT_GE(count("alarms"), 12);

  // Raw readings for 10 days, the rest for 10 days too, in steps of 7 rows.
  options.rawDays = 10;
  options.keepDays = 10;
  options.pruneStepRows = 7;
  history::HistoryRecorder recorder(options);
  recorder.Start({device});
  // Pruning runs on the recorder's own thread at the prune interval, so the result is polled for.
  EXPECT_TRUE(test::Eventually([&] { return count("readings") == 80 && count("minutes") == 80; }))
      << count("readings") << " " << count("minutes");
  // Of the older events only the state at the cut stays: the device's last online event (it was
  // online from 20 days ago on, and later periods count that time).
  const std::string cut = std::to_string(now - 10 * kDay);
  EXPECT_TRUE(test::Eventually([&] {
    // Of the events before the cut only DEV001's online event may remain, and no alarm cleared
    // before the cut may remain.
    return test::QueryText(db_, "SELECT group_concat(kind || ' ' || device) FROM events WHERE time_ms < " +
                                    cut) == "online DEV001" &&
           test::QueryText(db_, "SELECT count(*) FROM alarms WHERE cleared_ms < " + cut) == "0";
  }))
      << test::QueryText(
             db_,
             "SELECT group_concat(kind || ' ' || coalesce(device, '')) FROM events WHERE time_ms < " + cut);
  recorder.Stop();
  // SQLite gives the comparison as 1 when every remaining reading is newer than the cut.
  EXPECT_EQ(test::QueryText(db_, "SELECT min(time_ms) > " + std::to_string(now - 10 * kDay) + " FROM readings"), "1");
  EXPECT_EQ(count("readings"), 80);
  // The 5-day and current groups keep their four alarms each.
  EXPECT_GE(count("alarms"), 8);

  // Raw readings go sooner than the aggregates.
  options.rawDays = 1;
  // A one-day raw limit drops the 5-day readings (80 becomes 40), while keepDays still holds their
  // minute aggregates.
  history::HistoryRecorder shorter(options);
  shorter.Start({device});
  EXPECT_TRUE(test::Eventually([&] { return count("readings") == 40; })) << count("readings");
  shorter.Stop();
  EXPECT_EQ(count("minutes"), 80);
}

// A reading of a four-channel device with voltage whose values move with i (and with step, the
// size of the value's smallest change).
DeviceStatus MovingUpdate(std::int64_t timeMs, int i, double step) {
  DeviceStatus u;
  u.deviceId = "DEV001";
  u.message = "正常";
  u.channelCount = 4;
  u.hasVoltage = 1;
  u.timeMs = timeMs;
  for (int c = 0; c < 4; ++c) {
    // With step 0.01, i = 1 and c = 0 the current is 10 + 0.07 = 10.07. The dip at i = 17 gives a
    // distinct minimum, and the voltage rise at i = 40 a distinct maximum.
    u.current[c] = 10.0 + c + step * ((i * 7 + c * 3) % 29) - (i == 17 ? 5.0 : 0.0);
    u.voltage[c] = 220.0 + 0.1 * ((i * 5 + c) % 11) + (i == 40 ? 9.9 : 0.0);
  }
  return u;
}

TEST_F(HistoryRecorderTest, AMinuteSpreadOverSeveralRunsHoldsEveryReadingOfIt) {
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel4CV, 80);
  const struct {
    const char* name;
    double step;       // 0.01 A: whole units; finer values are kept as doubles
    int minuteHoldMs;  // 0: every commit writes the minute's share so far
    std::vector<int> runs;  // readings per run, one a second, all within one minute
  } cases[] = {
      {"stop and start", 0.01, 10000, {34, 26}},
      {"three runs, written in shares", 0.01, 0, {20, 20, 19}},
      {"finer values", 0.0005, 10000, {30, 29}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string(c.name) + ".db");
    auto options = test::FastOptions(path, 1000);
    options.minuteHoldMs = c.minuteHoldMs;
    // A whole minute five minutes back: now = 1,000,123,456 gives (16668 − 5) × 60000 =
    // 999,780,000.
    const std::int64_t minuteMs = (UtcNowMs() / 60000 - 5) * 60000;
    std::vector<DeviceStatus> all;
    int i = 0;
    // Each run is a new recorder on the same file, so the minute's share from earlier runs must be
    // merged with the later ones.
    for (const int count : c.runs) {
      history::HistoryRecorder recorder(options);
      recorder.Start({device});
      // i continues across runs, so the readings stay one second apart through the whole minute.
      for (int n = 0; n < count; ++n, ++i) {
        all.push_back(MovingUpdate(minuteMs + i * 1000, i, c.step));
        recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(all.back()));
        // Sleeps of 60 ms, longer than the 50 ms commit interval, let commits happen mid-minute
        // when minuteHoldMs is 0.
        if (c.minuteHoldMs == 0 && n % 7 == 0) std::this_thread::sleep_for(60ms);
      }
      recorder.Stop();
    }
    // At most 60 readings (i up to 59) end at +59000 ms, inside the minute.
    ASSERT_LT(all.back().timeMs, minuteMs + 60000);

    const auto reader = test::OpenReader(path);
    std::vector<MinuteAggregate> minutes;
    std::string message;
    ASSERT_TRUE(reader->ReadMinutes("DEV001", history::kStartOfTime, history::kEndOfTime, minutes, message)) << message;
    ASSERT_EQ(minutes.size(), 1u);
    const MinuteAggregate& m = minutes[0];
    EXPECT_EQ(m.minuteMs, minuteMs);
    // The count covers the readings of every run.
    EXPECT_EQ(m.count, static_cast<int>(all.size()));
    ASSERT_EQ(m.channelCount, 4);
    ASSERT_TRUE(m.hasVoltage);
    for (int ch = 0; ch < 4; ++ch) {
      for (const bool voltage : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (voltage ? "U" : "I") << ch);
        double min = INFINITY;
        double max = -INFINITY;
        double sum = 0.0;
        for (const DeviceStatus& u : all) {
          const double v = voltage ? u.voltage[ch] : u.current[ch];
          min = std::min(min, v);
          max = std::max(max, v);
          sum += v;
        }
        const history::ChannelStats& stats = voltage ? m.voltage[ch] : m.current[ch];
        EXPECT_EQ(stats.min, min);
        EXPECT_EQ(stats.max, max);
        // Min and max must match exactly; the mean only to 1e-9, since summing order can differ.
        EXPECT_NEAR(stats.mean, sum / static_cast<double>(all.size()), 1e-9);
      }
    }
    // One reading a second with a 1000 ms interval gives one row per reading.
    EXPECT_EQ(Readings(*reader, "DEV001").size(), all.size());
  }
}

TEST_F(HistoryRecorderTest, AStalledWriterDropsTheOldestMessagesAndRecordsTheGapWithoutBlocking) {
  DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  // Interval 0 keeps every post as its own row, and a queue of 64 fills quickly once writes stall.
  auto options = test::FastOptions(db_, 0);
  options.queueCapacity = 64;
  test::LogLines logs;
  std::vector<history::RecorderStatus> statuses;
  std::mutex statusLock;
  history::HistoryRecorder recorder(options);
  // The status listener runs on the recorder's thread, hence statusLock around the vector.
  recorder.SetListener(
      [&](const history::RecorderStatus& s) {
        std::lock_guard<std::mutex> lock(statusLock);
        statuses.push_back(s);
      },
      [&](const std::string& line) { logs.Add(line); });
  recorder.Start({device});
  // Waits for Recording before taking the lock, so the recorder has already opened the database.
  ASSERT_TRUE(test::Eventually([&] { return recorder.Status().state == history::RecorderState::Recording; }));

  // Another program holds the write lock: every write of the recorder waits and fails.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);  // the recorder may be in a transaction of its own (a prune step)
  // An exclusive transaction blocks every write the recorder tries from here on.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // A worker posts on: every post returns at once (a post that waited for the writer would wait
  // for the lock above, which is only released after this loop).
  std::int64_t t = UtcNowMs();
  std::uint64_t posted = 0;
  // Posts until the first drop is counted, capped at 50 million posts. Each post is expected to
  // return true, including those around the drop.
  while (recorder.Counters().droppedUpdates == 0 && posted < 50'000'000) {
    EXPECT_TRUE(recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", ++t, 1.0))));
    ++posted;
  }
  // A thousand more posts keep the queue overflowing after the first drop.
  for (int i = 0; i < 1000; ++i) recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", ++t, 1.0)));
  EXPECT_GT(recorder.Counters().droppedUpdates, 0u);
  // The recorder reports Failed, with the lock message, while the other connection holds the lock.
  ASSERT_TRUE(test::Eventually([&] { return recorder.Status().state == history::RecorderState::Failed; }));
  EXPECT_NE(recorder.Status().message.find("历史数据库被其他程序锁定"), std::string::npos) << recorder.Status().message;

  // The rollback releases the lock, and the recorder retries at its retry interval.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Recording resumes by itself.
  ASSERT_TRUE(test::Eventually([&] { return recorder.Status().state == history::RecorderState::Recording; }));
  // A value of 2.0 marks the reading posted after recovery, checked as the last row below.
  recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", ++t, 2.0)));
  recorder.Stop();

  EXPECT_TRUE(logs.Contains("历史记录已停止：历史数据库被其他程序锁定")) << ::testing::PrintToString(logs.Lines());
  EXPECT_TRUE(logs.Contains("历史记录已恢复"));
  EXPECT_TRUE(logs.Contains("条读数未记录"));
  const auto reader = test::OpenReader(db_);
  const std::vector<HistoryEvent> gaps = Events(*reader, {EventCategory::Gap});
  // At least two gaps are expected: one for the full queue and one for the lock.
  ASSERT_GE(gaps.size(), 2u);
  const bool queueGap = std::any_of(gaps.begin(), gaps.end(), [](const HistoryEvent& e) {
    return e.message.find("记录队列已满") != std::string::npos;
  });
  const bool lockGap = std::any_of(gaps.begin(), gaps.end(), [](const HistoryEvent& e) {
    return e.message.find("历史数据库被其他程序锁定") != std::string::npos;
  });
  EXPECT_TRUE(queueGap && lockGap) << gaps.size();
  // The reading after the fault is there.
  const std::vector<RecordedReading> rows = Readings(*reader, "DEV001");
  // The last row must be the reading posted after recovery.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().current[0], 2.0);
  std::lock_guard<std::mutex> lock(statusLock);
  // At least three status reports, the last being Idle after Stop.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.back().state, history::RecorderState::Idle);
}

TEST_F(HistoryRecorderTest, ASecondStationOnTheSameFileGetsAClearErrorAndTheFileStaysSound) {
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  history::HistoryRecorder first(test::FastOptions(db_, 1000));
  first.Start({device});
  // The first recorder must hold the file before the second one tries it.
  ASSERT_TRUE(test::Eventually([&] { return first.Status().state == history::RecorderState::Recording; }));

  history::HistoryRecorder second(test::FastOptions(db_, 1000));
  test::LogLines logs;
  second.SetListener(nullptr, [&](const std::string& line) { logs.Add(line); });
  second.Start({device});
  ASSERT_TRUE(test::Eventually([&] { return second.Status().state == history::RecorderState::Failed; }));
  EXPECT_NE(second.Status().message.find("历史数据库已被另一个工作站使用"), std::string::npos) << second.Status().message;
  // The message must name the process that is recording.
  EXPECT_NE(second.Status().message.find("进程 "), std::string::npos) << "names the station that records";
  // Both receive updates; only the first records them.
  for (int i = 0; i < 20; ++i) {
    // Both get the same times; the second's 2.0 values must not reach the file.
    first.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 1'000'000 + i * 1000, 1.0)));
    second.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 1'000'000 + i * 1000, 2.0)));
  }
  // The second stops first, so its stop cannot add events after the first has finished.
  second.Stop();
  first.Stop();
  EXPECT_TRUE(logs.Contains("历史记录已停止：历史数据库已被另一个工作站使用"));
  EXPECT_EQ(test::IntegrityCheck(db_), "ok");
  const auto reader = test::OpenReader(db_);
  const auto rows = Readings(*reader, "DEV001");
  // Twenty rows, all with the first recorder's value.
  ASSERT_EQ(rows.size(), 20u);
  for (const RecordedReading& row : rows) EXPECT_EQ(row.current[0], 1.0);
  // The failed second station added no start or stop of its own.
  EXPECT_EQ(Events(*reader, {EventCategory::Acquisition}).size(), 2u) << "one start and one stop";
}

TEST_F(HistoryRecorderTest, ADamagedFileIsMovedAsideWithADatedNameAndANewOneStarted) {
  // 20000 bytes that are not a SQLite database.
  const std::string garbage(20000, 'x');
  dir_.WriteFile("VelmoraHistory.db", garbage);
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  history::HistoryRecorder recorder(test::FastOptions(db_, 1000));
  test::LogLines logs;
  recorder.SetListener(nullptr, [&](const std::string& line) { logs.Add(line); });
  recorder.Start({device});
  ASSERT_TRUE(test::Eventually([&] { return recorder.Status().state == history::RecorderState::Recording; }));
  recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 5'000'000, 3.0)));
  recorder.Stop();

  ASSERT_TRUE(logs.Contains("历史数据库已损坏，已改名为 ")) << ::testing::PrintToString(logs.Lines());
  // The damage report is expected as the log's first line; the path is cut from it.
  const std::string line = logs.Lines().front();
  const auto at = line.find(dir_.File("VelmoraHistory.damaged-"));
  ASSERT_NE(at, std::string::npos) << line;
  // The path runs up to the full-width comma that follows it in the message.
  const std::string moved = line.substr(at, line.find("，", at) - at);
  // The time stamp has a fixed width, so the name has the same length as the pattern.
  EXPECT_EQ(moved.size(), dir_.File("VelmoraHistory.damaged-YYYYMMDD-HHMMSS.db").size()) << moved;
  // The moved file must be byte for byte what was written there.
  EXPECT_TRUE(test::ReadFileBytes(moved) == garbage) << "nothing is overwritten";
  // The new database holds only the one reading posted after the move.
  EXPECT_EQ(Readings(*test::OpenReader(db_), "DEV001").size(), 1u);
}

// Page numbers (from 1) of the leaf pages of a table, read through a read-only connection.
std::vector<int> LeafPages(const std::string& path, const std::string& table) {
  // Read-only, so listing pages cannot change the file whose bytes the test compares.
  sqlite3* db = nullptr;
  std::vector<int> pages;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno",
                               -1, &query, nullptr),
            SQLITE_OK);
  // SQLITE_TRANSIENT makes SQLite copy the table name.
  sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(query) == SQLITE_ROW) pages.push_back(sqlite3_column_int(query, 0));
  sqlite3_finalize(query);
  sqlite3_close(db);
  return pages;
}

TEST_F(HistoryRecorderTest, ADamagedDatabaseIsMovedAsideAsItWasFoundBeforeAnythingWritesToIt) {
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  const struct {
    const char* name;
    bool walLeft;  // a recorder that was killed left committed rows in the -wal file
  } cases[] = {{"closed cleanly", false}, {"with the -wal file of a killed recorder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    {
      // 3000 readings with interval 0 give enough leaf pages for indices 4 to 6 to exist.
      history::HistoryRecorder recorder(test::FastOptions(path, 0));
      recorder.Start({device});
      for (int i = 0; i < 3000; ++i) {
        recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 1'000'000 + i * 1000, i % 50 * 0.25)));
      }
      recorder.Stop();
    }
    const std::vector<int> leaves = LeafPages(path, "readings");
    ASSERT_GE(leaves.size(), 10u);
    // The row is inserted through a plain connection with checkpoint-on-close turned off, so it
    // stays only in the -wal file.
    if (c.walLeft) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      ASSERT_EQ(sqlite3_exec(db, "INSERT INTO events (time_ms, kind, message) VALUES (5000000, 'link', 'x')", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
      ASSERT_FALSE(test::ReadFileBytes(path + "-wal").empty());
    }
    // Three pages in the middle of the readings are overwritten, as a failing disk would.
    std::string bytes = test::ReadFileBytes(path);
    constexpr std::size_t kPage = 4096;
    // Pages are numbered from 1 and 4096 bytes each here: page 12 starts at 11 × 4096 = 45056.
    for (std::size_t i = 4; i < 7; ++i) {
      bytes.replace((static_cast<std::size_t>(leaves[i]) - 1) * kPage, kPage, std::string(kPage, '\xFF'));
    }
    dir.WriteFile("VelmoraHistory.db", bytes);
    // The -wal file as it is before the recorder opens the damaged database.
    const std::string wal = test::ReadFileBytes(path + "-wal");

    history::HistoryRecorder recorder(test::FastOptions(path, 1000));
    test::LogLines logs;
    recorder.SetListener(nullptr, [&](const std::string& line) { logs.Add(line); });
    recorder.Start({device});
    recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 9'000'000, 3.0)));
    recorder.Stop();

    ASSERT_TRUE(logs.Contains("历史数据库已损坏，已改名为 ")) << ::testing::PrintToString(logs.Lines());
    std::vector<std::string> moved;
    // Every moved file carries the damaged prefix in its name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.File(""))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("VelmoraHistory.damaged-", 0) == 0) moved.push_back(entry.path().string());
    }
    // Sorting puts the main file first, since its name is a prefix of the -shm and -wal names.
    std::sort(moved.begin(), moved.end());
    ASSERT_FALSE(moved.empty());
    // The moved file must equal the damaged bytes, so nothing wrote to it before the move.
    EXPECT_TRUE(test::ReadFileBytes(moved.front()) == bytes) << "the damaged file was written to";
    if (c.walLeft) {
      // The -shm and -wal files are moved with the main file.
      ASSERT_EQ(moved.size(), 3u) << "the file with its -shm and -wal files";
      EXPECT_TRUE(test::ReadFileBytes(moved.front() + "-wal") == wal) << "the -wal file was written to";
    }
    // The new file must be sound and hold only the reading posted after the move.
    EXPECT_EQ(test::IntegrityCheck(path), "ok");
    const auto rows = Readings(*test::OpenReader(path), "DEV001");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].current[0], 3.0);
  }
}

TEST_F(HistoryRecorderTest, ForeignAndNewerDatabasesAreRefusedAndLeftUntouched) {
  const struct {
    const char* name;
    const char* sql;
    const char* message;
  } cases[] = {
      {"another program's database", "CREATE TABLE orders (id INTEGER); INSERT INTO orders VALUES (1);",
       "文件不是历史数据库"},
      {"a newer history database", "PRAGMA application_id = 1447841096; PRAGMA user_version = 99; CREATE TABLE x (y);",
       "比本程序支持的版本 4 新"},
  };
  const DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string(c.name) + ".db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Both files are valid SQLite databases; the first lacks the history tables, and the second
    // carries history-like identifiers with a higher user_version.
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The bytes before the recorder runs, to show that refusing the file leaves it unchanged.
    const std::string before = test::ReadFileBytes(path);

    history::HistoryRecorder recorder(test::FastOptions(path, 1000));
    recorder.Start({device});
    ASSERT_TRUE(test::Eventually([&] { return recorder.Status().state == history::RecorderState::Failed; }));
    EXPECT_NE(recorder.Status().message.find(c.message), std::string::npos) << recorder.Status().message;
    recorder.Stop();
    EXPECT_TRUE(test::ReadFileBytes(path) == before) << "the file was changed";

    history::HistoryReader reader;
    std::string message;
    // The reader refuses the same file with the same message.
    EXPECT_FALSE(reader.Open(path, message));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // A reader never creates a database.
  history::HistoryReader reader;
  // Reading an absent file must not create one.
  std::string message;
  EXPECT_FALSE(reader.Open(dir_.File("absent.db"), message));
  EXPECT_EQ(message, "历史数据库不存在：" + dir_.File("absent.db"));
  EXPECT_EQ(test::ReadFileBytes(dir_.File("absent.db")), "");
  EXPECT_FALSE(history::AcknowledgeAlarm(dir_.File("absent.db"), 1, "值班员", 1, message));
  struct stat info {};
  // An empty file would also read as empty bytes, so stat checks that the file does not exist.
  EXPECT_NE(::stat(dir_.File("absent.db").c_str(), &info), 0);
}

TEST_F(HistoryRecorderTest, ConfigurationChangesBecomeEventsAndDeletedDevicesKeepTheirHistory) {
  DeviceConfig a = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  DeviceConfig b = test::TcpDevice("DEV002", "127.0.0.1", 1, 2, kModel4CV, 80);
  auto options = test::FastOptions(db_, 1000);
  {
    // The first recording sees a and b but adds no configuration events for them.
    history::HistoryRecorder recorder(options);
    recorder.Start({a, b});
    recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 7'000'000, 4.0)));
    recorder.Stop();
  }
  std::string message;
  // The first recording adds no events for the devices it meets; later changes do.
  b.Name = "出线柜";
  // b gets a new name and an upper voltage limit on channel 0, c is new, and a is left out, so it
  // counts as deleted.
  b.Channels[0].UMax = AlarmLimit{true, 250.0};
  DeviceConfig c = test::TcpDevice("DEV003", "127.0.0.1", 1, 3, kModel12C, 80);
  // A static call that compares the list with the recorded devices without starting a recorder.
  ASSERT_TRUE(history::HistoryRecorder::RecordConfiguration(options, {b, c}, message)) << message;
  // Nothing changed: nothing recorded.
  ASSERT_TRUE(history::HistoryRecorder::RecordConfiguration(options, {b, c}, message)) << message;

  // Exactly three configuration events are expected, so the repeated identical call added none.
  const auto reader = test::OpenReader(db_);
  const std::vector<HistoryEvent> config = Events(*reader, {EventCategory::Config});
  ASSERT_EQ(config.size(), 3u);
  std::map<std::string, HistoryEvent> byDevice;
  for (const HistoryEvent& e : config) byDevice[e.deviceId] = e;
  EXPECT_EQ(byDevice["DEV001"].kind, EventKind::DeviceDeleted);
  EXPECT_EQ(byDevice["DEV002"].kind, EventKind::DeviceEdited);
  // The side before the arrow is empty because the limit had no value before.
  EXPECT_EQ(byDevice["DEV002"].message, "Name: DEV002 → 出线柜；UMax0:  → 250.00");
  EXPECT_EQ(byDevice["DEV003"].kind, EventKind::DeviceAdded);

  std::vector<history::RecordedDevice> devices;
  ASSERT_TRUE(reader->ListDevices(devices, message));
  ASSERT_EQ(devices.size(), 3u);
  // The deleted device keeps its first time and its readings.
  EXPECT_TRUE(devices[0].deletedMs.has_value());
  EXPECT_EQ(devices[0].firstMs, 7'000'000);
  EXPECT_EQ(Readings(*reader, "DEV001").size(), 1u) << "a deleted device keeps its history";
  EXPECT_EQ(devices[1].name, "出线柜");
  EXPECT_EQ(devices[1].channels[0].UMax, (AlarmLimit{true, 250.0}));
  EXPECT_EQ(devices[1].channelNames[0], "通道A");
  EXPECT_FALSE(devices[1].deletedMs.has_value());

  // Added back: its old history is there again.
  ASSERT_TRUE(history::HistoryRecorder::RecordConfiguration(options, {a, b, c}, message)) << message;
  // Listing the device again clears its deletion time and makes DeviceAdded its latest
  // configuration event.
  ASSERT_TRUE(reader->FindDevice("DEV001", devices[0], message));
  EXPECT_FALSE(devices[0].deletedMs.has_value());
  EXPECT_EQ(Events(*reader, {EventCategory::Config}, "DEV001").back().kind, EventKind::DeviceAdded);
}

TEST_F(HistoryRecorderTest, AlarmsLeftActiveByAStationThatDidNotStopAreEndedAtTheNextStart) {
  DeviceConfig device = test::TcpDevice("DEV001", "127.0.0.1", 1, 1, kModel12C, 80);
  // 7.0 and 7.5 are both above 5.0, so one alarm is raised and stays active until the stop.
  device.Channels[0].IMax = AlarmLimit{true, 5.0};
  auto options = test::FastOptions(db_, 1000);
  {
    history::HistoryRecorder recorder(options);
    recorder.Start({device});
    recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 9'000'000, 7.0)));
    recorder.PostDeviceUpdate(std::make_unique<DeviceStatus>(OldUpdate("DEV001", 9'001'000, 7.5)));
    recorder.Stop();
  }
  // A stop ends the alarm with "采集停止"; an alarm that a killed station left active is ended
  // at the next start at the time of the device's last kept reading.
  auto reader = test::OpenReader(db_);
  std::vector<AlarmRecord> journal = Alarms(*reader);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].message, "采集停止");
  // Reopening the alarm stands in for a station killed before it could end it; "(no row)" would
  // mean no alarm was updated.
  ASSERT_NE(test::QueryText(db_, "UPDATE alarms SET cleared_ms = NULL, message = '' RETURNING id"), "(no row)");
  history::HistoryRecorder next(options);
  // At the next start the alarm is ended at the device's last kept reading, 9,001,000, with the
  // interruption message.
  next.Start({device});
  ASSERT_TRUE(test::Eventually([&] { return next.Status().state == history::RecorderState::Recording; }));
  next.Stop();
  // The reader opened before the restart sees the alarm as the new recorder left it.
  journal = Alarms(*reader);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].clearedMs, std::optional<std::int64_t>(9'001'000));
  EXPECT_EQ(journal[0].message, "记录中断");
}

}  // namespace
}  // namespace velmora
