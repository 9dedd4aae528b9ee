// The main thread: Send waits and runs there, Post keeps order, timers repeat, and a thread that Sends while the
// main thread waits for it (as a stop waits for the listeners) always finishes.
#include "platform/Main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Timing.h"

namespace {

class MainThread : public ::testing::Test {
 protected:
  void SetUp() override { platform::StartMainThread(); }
  void TearDown() override { platform::StopMainThread(); }
};

TEST_F(MainThread, SendRunsOnTheMainThreadAndPassesExceptionsBack) {
  std::atomic<bool> sender_done{false};
  bool ran_on_main = false;
  bool exception_seen = false;
  std::thread sender([&] {
    platform::Send([&] { ran_on_main = platform::IsMainThread(); });
    try {
      platform::Send([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      exception_seen = true;
    }
    sender_done = true;
  });
  // This thread plays the host: it waits for the other thread while still serving what it sends.
  platform::WaitPumping([&] { return sender_done.load(); });
  sender.join();
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(exception_seen);
}

TEST_F(MainThread, ManyThreadsSendingWhileTheMainThreadWaitsAllFinish) {
  constexpr int kThreads = 4, kSends = 200;
  std::atomic<int> finished{0};
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kSends; ++i) platform::Send([&] { ++runs; });
      ++finished;
    });
  platform::WaitPumping([&] { return finished.load() == kThreads; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), kThreads * kSends);
}

TEST_F(MainThread, PostKeepsOrderAndTimersRepeat) {
  std::mutex mutex;
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i)
      platform::Post([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
  });
  poster.join();
  std::atomic<int> ticks{0};
  const int timer = platform::StartTimer(20, [&] { ++ticks; });
  ASSERT_NE(timer, 0);
  // The posted routines run on the main thread: the list is read under its lock here too.
  const auto ran = [&] {
    std::lock_guard lock(mutex);
    return order.size();
  };
  // Pumped until three ticks and every routine have come, for at least 3 s, scaled.
  const int64_t most = test_timing::ScaledMs(3000);
  for (int64_t waited = 0; waited < most && (ticks < 3 || ran() < 50); waited += 50) platform::PumpHostLoopFor(50);
  platform::StopTimer(timer);
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_GE(ticks.load(), 3);
}

TEST(MainThreadStopped, SendRunsAtOnceAndPostIsDropped) {
  bool ran = false;
  platform::Send([&] { ran = true; });
  EXPECT_TRUE(ran);
  bool posted = false;
  platform::Post([&] { posted = true; });
  platform::PumpHostLoopFor(20);
  EXPECT_FALSE(posted);
}

}  // namespace
