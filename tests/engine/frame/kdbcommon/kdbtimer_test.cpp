/*
 * Tests TKDBThreadTimer, which calls a handler repeatedly on its own thread. Running is true only
 * while the timer is enabled, has a nonzero interval and has a handler, and each setter
 * re-evaluates that, starting or stopping the thread. Further tests check what destruction
 * releases and that a handler can disable its own timer.
 */
#include "frame/kdbcommon/kdbtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/test_wait.h"

namespace kdb {
namespace {

using namespace std::chrono_literals;

using testing::WaitUntil;

TEST(TKDBThreadTimerTest, Defaults) {
  TKDBThreadTimer timer;
  // Defaults: interval 1000, disabled, no handler, so nothing runs.
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.HasHandler());
  EXPECT_FALSE(timer.Running());
}

TEST(TKDBThreadTimerTest, HandlerRunsRepeatedlyOnTheTimerThread) {
  std::atomic<int> ticks{0};
  // handler_thread is written on the timer thread and read here, so both sides take ids_lock.
  std::mutex ids_lock;
  std::thread::id handler_thread;
  TKDBThreadTimer timer;
  timer.SetInterval(2);
  timer.SetHandler([&](TKDBThreadTimer& fired) {
    EXPECT_EQ(&fired, &timer);
    {
      std::lock_guard<std::mutex> lock(ids_lock);
      handler_thread = std::this_thread::get_id();
    }
    ++ticks;
  });
  EXPECT_FALSE(timer.Running()) << "not enabled yet";
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Running());
  // Three ticks show the handler repeats rather than firing once.
  EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 3; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
  std::lock_guard<std::mutex> lock(ids_lock);
  // The handler's thread id differs from the test thread's, proving ticks do not run on the
  // caller.
  EXPECT_NE(handler_thread, std::this_thread::get_id());
}

// Each setter recomputes Running: enabling alone is not enough, and clearing the interval or the
// handler stops it again.
TEST(TKDBThreadTimerTest, RunsOnlyWithIntervalEnabledAndHandler) {
  TKDBThreadTimer timer;
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.Running()) << "no handler";
  timer.SetHandler([](TKDBThreadTimer&) {});
  EXPECT_TRUE(timer.Running());
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running()) << "interval 0";
  timer.SetInterval(50);
  EXPECT_TRUE(timer.Running());
  timer.SetHandler(nullptr);
  EXPECT_FALSE(timer.Running());
}

TEST(TKDBThreadTimerTest, DestroyingStopsAndFreesTheThread) {
  // Each copy of the lambda holds one reference to token, so use_count counts live handler copies.
  auto token = std::make_shared<int>(0);
  std::atomic<int> ticks{0};
  {
    TKDBThreadTimer timer;
    timer.SetInterval(1);
    timer.SetHandler([token, &ticks](TKDBThreadTimer&) { ++ticks; });
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return ticks.load() >= 1; }));
    // At least three: the test's own token, the timer's stored handler and the running thread's
    // copy.
    EXPECT_GE(token.use_count(), 3) << "the timer and its thread each hold a copy of the handler";
  }
  EXPECT_EQ(token.use_count(), 1) << "the thread and its handler copy are gone";
}

// Disabling from inside the handler, on the timer thread, must stop later ticks without blocking
// the handler that made the call.
TEST(TKDBThreadTimerTest, HandlerMayDisableItsOwnTimer) {
  std::atomic<int> ticks{0};
  TKDBThreadTimer timer;
  timer.SetInterval(1);
  timer.SetHandler([&](TKDBThreadTimer& fired) {
    fired.SetEnabled(false);
    ++ticks;  // after the change, so that the test sees the timer as the handler left it
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return ticks.load() >= 1; }));
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.Running());
  // Exactly one tick: after the handler turns the timer off, no further tick follows.
  EXPECT_EQ(ticks.load(), 1);
  // Restarting from the owner works again.
  timer.SetEnabled(true);
  EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 2; }));
}

}  // namespace
}  // namespace kdb
