#include "config/station_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::TempDir;

// The first station of a configuration holds it; a second one learns the first one's process
// id; once the first ends (here: lets go), the next one gets it. Another configuration is free.
TEST(StationInstanceTest, OneStationPerConfiguration) {
  TempDir dir;
  const std::string config = dir.File("Velmora.ini");
  unsigned owner = 12345;
  auto first = std::make_unique<StationInstance>();
  ASSERT_EQ(first->Acquire(config, owner), StationInstance::Result::Acquired);
  EXPECT_EQ(owner, 0u);

  StationInstance second;
  EXPECT_EQ(second.Acquire(config, owner), StationInstance::Result::HeldByOther);
  EXPECT_EQ(owner, static_cast<unsigned>(getpid()));
  EXPECT_FALSE(second.Held());

  StationInstance other;
  EXPECT_EQ(other.Acquire(dir.File("Other.ini"), owner), StationInstance::Result::Acquired);

  first.reset();
  EXPECT_EQ(second.Acquire(config, owner), StationInstance::Result::Acquired);
  EXPECT_TRUE(second.Held());
}

// A station that was killed leaves its lock file behind, but not its lock.
TEST(StationInstanceTest, KilledStationDoesNotBlockTheNext) {
  TempDir dir;
  const std::string config = dir.File("Velmora.ini");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StationInstance held;
    unsigned owner = 0;
    _exit(held.Acquire(config, owner) == StationInstance::Result::Acquired ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  StationInstance next;
  unsigned owner = 0;
  EXPECT_EQ(next.Acquire(config, owner), StationInstance::Result::Acquired);
}

// A folder where no lock file can be made says so rather than claiming a station runs.
TEST(StationInstanceTest, MissingFolderFails) {
  TempDir dir;
  StationInstance instance;
  unsigned owner = 0;
  EXPECT_EQ(instance.Acquire(dir.File("missing/Velmora.ini"), owner), StationInstance::Result::Failed);
}

}  // namespace
}  // namespace velmora
