#include "platform/thread_timing.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

// The slack is the calling thread's own, given in microseconds and kept by the kernel in
// nanoseconds; a refused value leaves it as it was.
TEST(ThreadTimingTest, TimerSlackOfTheCallingThreadOnly) {
  const long before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  long inThread = -1;
  long afterRefusal = -1;
  bool applied = false;
  bool refused = true;
  std::thread worker([&] {
    applied = AllowTimerSlack(1000);
    inThread = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    refused = !AllowTimerSlack(0) && !AllowTimerSlack(-5);
    afterRefusal = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  });
  worker.join();
  EXPECT_TRUE(applied);
  EXPECT_EQ(inThread, 1000000);
  EXPECT_TRUE(refused);
  EXPECT_EQ(afterRefusal, 1000000);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
}

}  // namespace
}  // namespace velmora
