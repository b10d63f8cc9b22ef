#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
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

// Saves the configurations 1, 2, 0, 1, 2, ... in a loop and reports each completed save with one
// byte on the pipe. Runs in a forked child until it is killed.
[[noreturn]] void SaveForever(const std::string& path, const std::array<std::vector<DeviceConfig>, 3>& states,
                              int reportFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int save = 1; save < 100000; ++save) {
    if (!SaveConfiguration(path, states[static_cast<std::size_t>(save % 3)])) {
      _exit(3);
    }
    const char done = 1;
    if (write(reportFd, &done, 1) != 1) {
      _exit(4);
    }
  }
  _exit(0);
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
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < 6; ++s) {
    ASSERT_TRUE(SaveConfiguration(path, states[static_cast<std::size_t>(s % 3)]));
  }
  const auto saveMicros = std::max<long long>(
      50, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 6);
  ASSERT_TRUE(SaveConfiguration(path, states[0]));

  std::mt19937 random(20261215);
  int current = 0;  // the state the file holds before the child starts
  int killsWithTempLeft = 0;
  std::array<int, 3> seen{};
  for (int kill = 0; kill < kKills; ++kill) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // The child's saves continue the cycle from the state the file holds.
      std::array<std::vector<DeviceConfig>, 3> rotated;
      for (std::size_t s = 0; s < 3; ++s) {
        rotated[s] = states[(s + static_cast<std::size_t>(current)) % 3];
      }
      SaveForever(path, rotated, fds[1]);
    }
    close(fds[1]);
    const int waitSaves = static_cast<int>(random() % 2);
    int completed = 0;
    char byte = 0;
    while (completed < waitSaves && read(fds[0], &byte, 1) == 1) {
      ++completed;
    }
    ASSERT_EQ(completed, waitSaves) << "the saving process stopped on its own";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<unsigned>(saveMicros * 6 / 5 + 1)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << "exit status " << wstatus;
    while (read(fds[0], &byte, 1) == 1) {
      ++completed;
    }
    close(fds[0]);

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

    // What a kill may leave behind is the killed process's own temporary file, nothing else.
    const std::string temp = "Velmora.ini.tmp-" + std::to_string(child);
    for (const std::string& name : test::FolderEntries(dir.path())) {
      if (name == temp) {
        ++killsWithTempLeft;
      } else {
        ASSERT_TRUE(name == "Velmora.ini" || name.rfind("Velmora.ini.tmp-", 0) == 0) << name;
      }
    }
  }
  // A later save is not disturbed by the temporary files of killed processes.
  ASSERT_TRUE(SaveConfiguration(path, states[1]));
  EXPECT_EQ(ReadFileBytes(path), texts[1]);

  std::cout << "[          ] " << kKills << " kills, one save about " << saveMicros << " us; "
            << killsWithTempLeft << " kills left a temporary file; states seen " << seen[0] << "/" << seen[1] << "/"
            << seen[2] << "\n";
}

}  // namespace
}  // namespace velmora
