/*
 * Checks the disk-backed outbox that holds MQTT messages until they are sent. Open takes a path, a
 * message capacity and a message string for errors. Append queues rows, and Commit runs before a
 * reopen in these tests. Fetch returns rows with ids above a given id, in id order, up to a limit,
 * and replaces the vector's contents. Remove, Count, LastId and TakeDropped report and trim the
 * queue. A file is refused while another Outbox has it open, and a file that is not a queue is
 * refused too.
 */
#include "publish/outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/publisher.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Reduces fetched rows to payloads so whole vectors can be compared in one expectation.
std::vector<std::string> Payloads(const std::vector<OutboxMessage>& messages) {
  std::vector<std::string> out;
  for (const OutboxMessage& m : messages) out.push_back(m.payload);
  return out;
}

class OutboxTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("VelmoraOutbox.db"); }
  test::TempDir dir_;
};

// The queue file goes where the history database goes (this test program is a portable one: its
// folder is writable), never into a configuration folder that [History] Path leads away from,
// such as the service's /etc/velmora.
TEST(OutboxPathTest, TheQueueFileGoesWithTheHistoryDatabase) {
  // An empty history path puts the queue beside the configuration; an absolute one puts it beside
  // that database; a relative one is joined to the configuration's folder. A configuration without
  // a folder gives "./".
  const struct {
    const char* config;
    const char* historyPath;
    const char* outbox;
  } rows[] = {
      {"/srv/station/Velmora.ini", "", "/srv/station/VelmoraOutbox.db"},
      {"/etc/velmora/Velmora.ini", "/var/lib/velmora/VelmoraHistory.db", "/var/lib/velmora/VelmoraOutbox.db"},
      {"/srv/station/Velmora.ini", "data/history.db", "/srv/station/data/VelmoraOutbox.db"},
      {"Velmora.ini", "", "./VelmoraOutbox.db"},
  };
  for (const auto& row : rows) {
    HistorySettings history;
    history.path = row.historyPath;
    EXPECT_EQ(OutboxPath(row.config, history), row.outbox) << row.config << " " << row.historyPath;
  }
}

// The inner scope ends the first Outbox before the file is opened again.
TEST_F(OutboxTest, KeepsMessagesInOrderAcrossReopening) {
  {
    Outbox outbox;
    std::string message;
    ASSERT_TRUE(outbox.Open(Path(), 100, message)) << message;
    ASSERT_TRUE(outbox.Append("a/reading", "1", false));
    // This payload is seven bytes with a NUL inside, so it must come back at full length and not
    // be cut at the NUL.
    ASSERT_TRUE(outbox.Append("a/state", std::string("bin\0ary", 7), true));
    ASSERT_TRUE(outbox.Append("a/reading", "3", false));
    ASSERT_TRUE(outbox.Commit());
  }
  Outbox outbox;
  std::string message;
  ASSERT_TRUE(outbox.Open(Path(), 100, message)) << message;
  EXPECT_EQ(outbox.Count(), 3);
  std::vector<OutboxMessage> rows;
  ASSERT_TRUE(outbox.Fetch(0, 10, rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].topic, "a/state");
  EXPECT_EQ(rows[1].payload, std::string("bin\0ary", 7));
  EXPECT_TRUE(rows[1].retain);
  EXPECT_FALSE(rows[0].retain);
  EXPECT_LT(rows[0].id, rows[1].id);
  EXPECT_LT(rows[1].id, rows[2].id);
  EXPECT_EQ(outbox.LastId(), rows[2].id);

  // Fetching after an id continues there; removed rows are gone.
  ASSERT_TRUE(outbox.Fetch(rows[0].id, 1, rows));
  EXPECT_EQ(Payloads(rows), (std::vector<std::string>{std::string("bin\0ary", 7)}));
  // rows now holds only the second message, so this removes the retained state message and leaves
  // "1" and "3".
  ASSERT_TRUE(outbox.Remove(rows[0].id));
  ASSERT_TRUE(outbox.Fetch(0, 10, rows));
  EXPECT_EQ(Payloads(rows), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(outbox.Count(), 2);
}

// Ids are not reused after the queue is emptied and reopened, so an id already sent stays a valid
// place to resume.
TEST_F(OutboxTest, IdsKeepGrowingAfterTheQueueWasEmptied) {
  Outbox outbox;
  std::string message;
  ASSERT_TRUE(outbox.Open(Path(), 100, message)) << message;
  ASSERT_TRUE(outbox.Append("t", "1", false));
  std::vector<OutboxMessage> rows;
  ASSERT_TRUE(outbox.Fetch(0, 10, rows));
  const std::int64_t first = rows.at(0).id;
  ASSERT_TRUE(outbox.Remove(first));
  ASSERT_TRUE(outbox.Commit());
  outbox.Close();
  ASSERT_TRUE(outbox.Open(Path(), 100, message)) << message;
  EXPECT_EQ(outbox.Count(), 0);
  ASSERT_TRUE(outbox.Append("t", "2", false));
  // A sender that already sent up to `first` must still find the new message after it.
  ASSERT_TRUE(outbox.Fetch(first, 10, rows));
  EXPECT_EQ(Payloads(rows), (std::vector<std::string>{"2"}));
}

// The test requires only Count ≤ 50, so pruning may leave fewer. If 50 remain, 70 were dropped and
// the oldest kept payload is "70". The second TakeDropped shows that taking the count resets it.
TEST_F(OutboxTest, AFullQueueDropsTheOldestAndCountsThem) {
  Outbox outbox;
  std::string message;
  ASSERT_TRUE(outbox.Open(Path(), 50, message)) << message;
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(outbox.Append("t", std::to_string(i), false));
  ASSERT_TRUE(outbox.Commit());
  EXPECT_LE(outbox.Count(), 50);
  const std::int64_t dropped = outbox.TakeDropped();
  EXPECT_EQ(dropped + outbox.Count(), 120);
  EXPECT_EQ(outbox.TakeDropped(), 0);
  std::vector<OutboxMessage> rows;
  ASSERT_TRUE(outbox.Fetch(0, 1000, rows));
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), outbox.Count());
  // What is left is the newest messages, still in order.
  EXPECT_EQ(rows.back().payload, "119");
  EXPECT_EQ(rows.front().payload, std::to_string(120 - rows.size()));
}

// The second Open fails while the first holds the file, and succeeds once the first has closed it.
TEST_F(OutboxTest, ASecondUserOfTheFileIsRefused) {
  Outbox first;
  std::string message;
  ASSERT_TRUE(first.Open(Path(), 10, message)) << message;
  Outbox second;
  EXPECT_FALSE(second.Open(Path(), 10, message));
  EXPECT_NE(message.find("正被另一个程序使用"), std::string::npos) << message;
  first.Close();
  EXPECT_TRUE(second.Open(Path(), 10, message)) << message;
}

// 4096 bytes of 'x' are not a queue file, and the message must name the path it refused.
TEST_F(OutboxTest, AFileThatIsNotAQueueIsRefused) {
  const std::string path = dir_.WriteFile("junk.db", std::string(4096, 'x'));
  Outbox outbox;
  std::string message;
  EXPECT_FALSE(outbox.Open(path, 10, message));
  EXPECT_NE(message.find(path), std::string::npos) << message;
}

}  // namespace
}  // namespace velmora
