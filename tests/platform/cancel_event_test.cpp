/*
 * Tests CancelEvent as a level-triggered flag. Signal keeps it set until Reset, WaitFor reports
 * the flag without clearing it, an unsignalled wait lasts its full time, and a signal from another
 * thread ends a wait. The same holds when no eventfd could be made because every descriptor was in
 * use.
 */
#include "platform/cancel_event.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CancelEventTest, SignalIsLevelTriggeredUntilReset) {
  CancelEvent event;
  EXPECT_GE(event.Descriptor(), 0);
  EXPECT_FALSE(event.IsSet());
  event.Signal();
  // Two signals are still cleared by a single Reset.
  event.Signal();
  EXPECT_TRUE(event.IsSet());
  // A zero time-out on a set event returns true at once.
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_TRUE(event.IsSet());  // waiting does not consume the signal
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  event.Reset();  // resetting a clear event is harmless
  EXPECT_FALSE(event.IsSet());
}

TEST(CancelEventTest, WaitRunsForItsTimeWhenNotSignalled) {
  CancelEvent event;
  const auto start = Clock::now();
  EXPECT_FALSE(event.WaitFor(120));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
}

TEST(CancelEventTest, SignalFromAnotherThreadEndsAWait) {
  CancelEvent event;
  std::thread signaller([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Signal();
  });
  const auto start = Clock::now();
  EXPECT_TRUE(event.WaitFor(20000));
  signaller.join();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(15000));
}

// With every descriptor in use no eventfd can be made; the event must still work (as a flag that
// waits look at), neither spinning nor missing a signal.
TEST(CancelEventTest, WorksWithoutAnEventfdWhenDescriptorsRunOut) {
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit low = previous;
  // Lowering the soft limit to 64 lets the filler loop use up every descriptor quickly.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    fillers.push_back(fd);
  }
  // The event is built while no descriptor is free. The fillers are then closed and the limit
  // restored, so the checks and the thread below have descriptors of their own.
  auto event = std::make_unique<CancelEvent>();
  for (const int fd : fillers) {
    close(fd);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);
  ASSERT_LT(event->Descriptor(), 0);

  EXPECT_FALSE(event->IsSet());
  const auto start = Clock::now();
  // Only a lower bound is checked: the wait must not return early just because there is no
  // eventfd.
  EXPECT_FALSE(event->WaitFor(60));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));

  std::thread signaller([&event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event->Signal();
  });
  EXPECT_TRUE(event->WaitFor(20000));
  signaller.join();
  EXPECT_TRUE(event->IsSet());
  event->Reset();
  EXPECT_FALSE(event->IsSet());
}

}  // namespace
}  // namespace velmora
