#include "platform/cancel_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CancelEventTest, SignalIsLevelTriggeredUntilReset) {
  CancelEvent event;
  EXPECT_GE(event.Descriptor(), 0);
  EXPECT_FALSE(event.IsSet());
  event.Signal();
  event.Signal();
  EXPECT_TRUE(event.IsSet());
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

}  // namespace
}  // namespace velmora
