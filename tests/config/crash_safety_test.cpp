#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "config/device_section.h"
#include "config_test_util.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::ReadFileBytes;
using test::TempDir;

constexpr int kKills = 200;
constexpr int kBackupKills = 100;
constexpr int kInPlaceKills = 100;

// One operation done over and over in a forked child, which reports each completed one with a
// byte on a pipe, and killed at a random moment.
class KilledLoop {
 public:
  // operation(n) does the n-th operation (n = 1, 2, ...) and answers false to give up.
  using Operation = std::function<bool(int)>;

  explicit KilledLoop(unsigned seed) : random_(seed) {}

  // Starts the child, waits for 0 or 1 completed operations, waits up to spreadMicros more and
  // kills it. Returns the number of operations completed, or -1 when the child ended on its own.
  int Run(const Operation& operation, long long spreadMicros) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      for (int n = 1; n < 100000; ++n) {
        if (!operation(n)) _exit(3);
        const char done = 1;
        if (write(fds[1], &done, 1) != 1) _exit(4);
      }
      _exit(0);
    }
    close(fds[1]);
    lastChild_ = child;
    const int waitReports = static_cast<int>(random_() % 2);
    int completed = 0;
    char byte = 0;
    while (completed < waitReports && read(fds[0], &byte, 1) == 1) ++completed;
    const bool alive = completed == waitReports;
    std::this_thread::sleep_for(std::chrono::microseconds(random_() % static_cast<unsigned>(spreadMicros + 1)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(fds[0], &byte, 1) == 1) ++completed;
    close(fds[0]);
    return alive && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? completed : -1;
  }

  pid_t lastChild() const { return lastChild_; }

 private:
  std::mt19937 random_;
  pid_t lastChild_ = 0;
};

long long MicrosOf(const std::function<void()>& work, int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) work();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return std::max<long long>(50, micros / times);
}

// Every kill of a saving process, wherever it lands, leaves the configuration of the last
// completed save or of the one in progress, complete; never a mixture, a truncated file or the
// content of a temporary file.
TEST(CrashSafetyTest, KilledSaveLeavesTheOldOrTheNewConfiguration) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  const std::array<std::vector<DeviceConfig>, 3> states = {test::VariedDevices(8), test::VariedDevices(20),
                                                           test::VariedDevices(3)};
  std::array<std::string, 3> texts;
  for (std::size_t s = 0; s < 3; ++s) {
    texts[s] = FormatConfiguration(states[s]);
  }

  // The kills are spread over about one save's duration after a few completed saves.
  int s = 0;
  const long long saveMicros = MicrosOf([&] { ASSERT_TRUE(SaveConfiguration(path, states[(s++) % 3])); }, 6);
  ASSERT_TRUE(SaveConfiguration(path, states[0]));

  KilledLoop loop(20261215);
  int current = 0;  // the state the file holds before the child starts
  int killsWithTempLeft = 0;
  std::array<int, 3> seen{};
  for (int kill = 0; kill < kKills; ++kill) {
    // The child's saves continue the cycle from the state the file holds.
    const int completed = loop.Run(
        [&](int n) { return SaveConfiguration(path, states[static_cast<std::size_t>((current + n) % 3)]); },
        saveMicros * 6 / 5);
    ASSERT_GE(completed, 0) << "the saving process stopped on its own";

    // Completed saves went to states current+1, current+2, ...; one more may have been under way.
    const int lastDone = (current + completed) % 3;
    const int inProgress = (lastDone + 1) % 3;
    const std::string bytes = ReadFileBytes(path);
    ASSERT_TRUE(bytes == texts[static_cast<std::size_t>(lastDone)] ||
                bytes == texts[static_cast<std::size_t>(inProgress)])
        << "kill " << kill << ": the file holds " << bytes.size() << " bytes of neither configuration";
    current = bytes == texts[static_cast<std::size_t>(lastDone)] ? lastDone : inProgress;
    ++seen[static_cast<std::size_t>(current)];

    std::string message;
    std::vector<DeviceConfig> devices;
    LoadStatus status = LoadFailed;
    ASSERT_TRUE(LoadConfiguration(path, message, devices, status));
    ASSERT_EQ(status, LoadOk) << message;
    ASSERT_EQ(devices, states[static_cast<std::size_t>(current)]) << "kill " << kill;

    // What a kill may leave behind are temporary files of killed processes, nothing else, and
    // never more than two: each save clears those of the processes that have ended.
    int temps = 0;
    for (const std::string& name : test::FolderEntries(dir.path())) {
      if (name == "Velmora.ini.tmp-" + std::to_string(loop.lastChild())) ++killsWithTempLeft;
      if (name != "Velmora.ini") {
        ASSERT_EQ(name.rfind("Velmora.ini.tmp-", 0), 0u) << name;
        ++temps;
      }
    }
    ASSERT_LE(temps, 2) << "kill " << kill;
  }
  // A later save is not disturbed by the temporary files of killed processes, and clears them.
  ASSERT_TRUE(SaveConfiguration(path, states[1]));
  EXPECT_EQ(ReadFileBytes(path), texts[1]);
  EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"});

  std::cout << "[          ] " << kKills << " kills, one save about " << saveMicros << " us; "
            << killsWithTempLeft << " kills left a temporary file; states seen " << seen[0] << "/" << seen[1] << "/"
            << seen[2] << "\n";
}

// A backup killed at any moment is either not there or complete: never an empty or cut file
// that looks like a good backup.
TEST(CrashSafetyTest, KilledBackupLeavesNoCutBackup) {
  TempDir dir;
  const std::string path = dir.File("Velmora.ini");
  ASSERT_TRUE(SaveConfiguration(path, test::VariedDevices(40)));
  const std::string content = ReadFileBytes(path);
  const long long backupMicros = MicrosOf([&] { ASSERT_TRUE(BackupConfigFile(path, nullptr, nullptr)); }, 4);

  KilledLoop loop(20261216);
  int backupsSeen = 0;
  for (int kill = 0; kill < kBackupKills; ++kill) {
    ASSERT_GE(loop.Run([&](int) { return BackupConfigFile(path, nullptr, nullptr); }, backupMicros * 6 / 5), 0);
    for (const std::string& name : test::FolderEntries(dir.path())) {
      if (name.rfind("Velmora.ini.broken-", 0) == 0) {
        ASSERT_EQ(ReadFileBytes(dir.File(name)), content) << "kill " << kill << ": " << name;
        ++backupsSeen;
      }
    }
  }
  ASSERT_TRUE(BackupConfigFile(path, nullptr, nullptr));
  for (const std::string& name : test::FolderEntries(dir.path())) {
    EXPECT_TRUE(name == "Velmora.ini" || name.rfind("Velmora.ini.broken-", 0) == 0) << name;
  }
  EXPECT_GT(backupsSeen, 0);
}

// A configuration file that is rewritten in place (it is bind-mounted) and killed meanwhile
// holds the old or the new configuration, or is refused as damaged at the next start, while the
// complete new one waits beside it; it never loads as a shorter device list.
TEST(CrashSafetyTest, KilledInPlaceRewriteNeverLoadsAsAShorterConfiguration) {
  TempDir dir;
  const std::string path = dir.WriteFile("Velmora.ini", "mount point");
  const std::string store = dir.File("store.ini");
  const std::array<std::vector<DeviceConfig>, 3> states = {test::VariedDevices(8), test::VariedDevices(20),
                                                           test::VariedDevices(3)};
  std::array<std::string, 3> texts;
  for (std::size_t s = 0; s < 3; ++s) texts[s] = FormatConfiguration(states[s]);
  TempDir scratch;
  std::filesystem::copy_file(scratch.WriteFile("first", texts[0]), store);

  const auto saveInPlace = [&](const std::vector<DeviceConfig>& devices) {
    return test::RunInOwnMountNamespace([&] {
      if (mount(store.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return 10;
      return SaveConfiguration(path, devices) ? 0 : 11;
    });
  };
  int probe = 0;
  const long long probeMicros = MicrosOf([&] { probe = saveInPlace(states[0]); }, 1);
  if (probe == test::kNoMountNamespace) GTEST_SKIP() << "no user and mount namespaces here";
  ASSERT_EQ(probe, 0);

  KilledLoop loop(20261217);
  int damaged = 0;
  int current = 0;
  for (int kill = 0; kill < kInPlaceKills; ++kill) {
    const int completed = loop.Run(
        [&](int n) {
          // The child enters its namespace once, then saves in place over and over.
          if (n == 1 && (!test::EnterOwnMountNamespace() ||
                         mount(store.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)) {
            return false;
          }
          return SaveConfiguration(path, states[static_cast<std::size_t>((current + n) % 3)]);
        },
        probeMicros * 6 / 5);
    ASSERT_GE(completed, 0) << "the saving process stopped on its own";
    const int lastDone = (current + completed) % 3;
    const int inProgress = (lastDone + 1) % 3;

    const std::string bytes = ReadFileBytes(store);
    std::string message;
    std::vector<DeviceConfig> devices;
    LoadStatus status = LoadOk;
    LoadConfiguration(store, message, devices, status);
    if (bytes == texts[static_cast<std::size_t>(lastDone)] || bytes == texts[static_cast<std::size_t>(inProgress)]) {
      ASSERT_EQ(status, LoadOk) << message;
      current = bytes == texts[static_cast<std::size_t>(lastDone)] ? lastDone : inProgress;
    } else {
      ASSERT_EQ(status, LoadFailed) << "kill " << kill << ": " << devices.size() << " devices loaded from "
                                    << bytes.size() << " bytes of neither configuration";
      ASSERT_EQ(message, "配置文件为二进制或已损坏");
      ++damaged;
      current = inProgress;
    }
    // Whatever waits beside the file is a complete configuration.
    for (const std::string& name : test::FolderEntries(dir.path())) {
      if (name.rfind("Velmora.ini.unsaved-", 0) != 0) continue;
      const std::string kept = ReadFileBytes(dir.File(name));
      ASSERT_TRUE(kept == texts[0] || kept == texts[1] || kept == texts[2]) << name;
    }
  }
  std::cout << "[          ] " << kInPlaceKills << " kills of in-place rewrites, " << damaged
            << " left a file refused as damaged\n";
}

}  // namespace
}  // namespace velmora
