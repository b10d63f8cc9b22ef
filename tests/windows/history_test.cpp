// The history's station lock on Windows (LockFileEx): one station at a time, the owner named in
// the refusal, and a lock that ends with its process. Recording itself is tested end to end by
// scripts/wine-tests.sh (velmora-cli.exe poll --record, read back by the Linux velmora-cli).
#include <gtest/gtest.h>
#include <windows.h>

#include "history/station_lock.h"
#include "win_test_support.h"

namespace velmora {
namespace {

// Takes the lock, reports it with one byte and keeps it until killed.
const wintest::ChildRegistration kHoldLock("hold-lock", [](const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  history::StationLock lock;
  std::string message;
  if (lock.Acquire(args[0], message) != history::StationLock::Result::Acquired) return 3;
  DWORD written = 0;
  const char done = 1;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &done, 1, &written, nullptr);
  Sleep(60000);
  return 0;
});

TEST(WindowsHistoryTest, OneStationAtATimeAndTheLockEndsWithItsProcess) {
  wintest::TempFolder folder;
  const std::string database = folder.File("VelmoraHistory.db");
  wintest::ChildProcess holder("hold-lock", {database});
  ASSERT_TRUE(holder.Started());
  char byte = 0;
  ASSERT_TRUE(holder.ReadByte(byte)) << "the child did not get the lock";

  history::StationLock lock;
  std::string message;
  EXPECT_EQ(lock.Acquire(database, message), history::StationLock::Result::HeldByOther);
  EXPECT_NE(message.find("历史数据库已被另一个工作站使用"), std::string::npos) << message;
  EXPECT_NE(message.find("进程 " + std::to_string(holder.Pid())), std::string::npos) << message;
  EXPECT_FALSE(lock.Held());

  holder.Kill();
  EXPECT_EQ(lock.Acquire(database, message), history::StationLock::Result::Acquired) << message;
  EXPECT_TRUE(lock.Held());
  // A second lock in the same process is refused as well.
  history::StationLock second;
  EXPECT_EQ(second.Acquire(database, message), history::StationLock::Result::HeldByOther);
  lock.Release();
  EXPECT_EQ(second.Acquire(database, message), history::StationLock::Result::Acquired) << message;
}

TEST(WindowsHistoryTest, MissingFolderIsReported) {
  wintest::TempFolder folder;
  history::StationLock lock;
  std::string message;
  EXPECT_EQ(lock.Acquire(folder.File("missing/VelmoraHistory.db"), message),
            history::StationLock::Result::FolderNotWritable);
  EXPECT_EQ(message, "历史数据库文件夹不存在：" + folder.File("missing"));
}

}  // namespace
}  // namespace velmora
