/*
 * Tests the life cycle of TKDBThread and the auto-reset TKDBEvent. FunctionThread turns a lambda
 * into Execute and counts how often Execute is entered, so each test states its scenario as a body
 * plus calls from the test thread. The expected order is: build suspended, optionally set a
 * terminate callback, priority or Terminate, call Resume once to start, then WaitFor to collect
 * the exit code. The tests pin down the rules around that path: single start, the callback running
 * even when Execute is skipped or throws, destruction stopping a live thread, self-freeing
 * threads, best-effort priority, self-waiting and event timeouts.
 */
#include "frame/kdbcommon/kdbthread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/test_wait.h"

namespace kdb {
namespace {

using namespace std::chrono_literals;

using testing::WaitUntil;

// Runs a function as its Execute; stops the thread in its own destructor as derived classes must.
class FunctionThread : public TKDBThread {
 public:
  // The body gets the thread itself, so it can set the exit code or poll Terminated from the
  // worker side.
  explicit FunctionThread(std::function<void(FunctionThread&)> body) : body_(std::move(body)) {}
  // Derived members are destroyed before the base destructor runs, so stopping here keeps Execute
  // from calling body_ after it is gone.
  ~FunctionThread() override { TerminateAndWait(); }

  using TKDBThread::SetExitCode;
  // Incremented on the worker thread and read on the test thread, hence atomic.
  std::atomic<int> executions{0};

 protected:
  void Execute() override {
    // Counted before the body runs, so a body that throws is still counted once.
    ++executions;
    body_(*this);
  }

 private:
  std::function<void(FunctionThread&)> body_;
};

// A second Resume after the start changes nothing: the suspend count stays at 0 and Execute runs
// once.
TEST(TKDBThreadTest, CreatedSuspendedStartsOnceOnFirstResume) {
  std::atomic<int> terminations{0};
  FunctionThread thread([](FunctionThread& self) { self.SetExitCode(42); });
  thread.SetOnTerminate([&](TKDBThread&) { ++terminations; });
  EXPECT_TRUE(thread.Suspended());
  EXPECT_EQ(thread.SuspendCount(), 1);
  EXPECT_FALSE(thread.Started());
  // WaitFor returns 0 instead of blocking while no thread exists.
  EXPECT_EQ(thread.WaitFor(), 0u) << "nothing to wait for before the start";

  thread.Resume();
  thread.Resume();
  EXPECT_TRUE(thread.Started());
  EXPECT_FALSE(thread.Suspended());
  EXPECT_EQ(thread.SuspendCount(), 0);
  // The exit code 42 set by the body is what WaitFor returns.
  EXPECT_EQ(thread.WaitFor(), 42u);
  EXPECT_EQ(thread.WaitFor(), 42u) << "waiting again returns at once";
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.executions.load(), 1);
  EXPECT_EQ(terminations.load(), 1);
}

// Terminate before Resume makes the started thread skip Execute, but the terminate callback still
// runs once and receives this same thread object.
TEST(TKDBThreadTest, TerminatedBeforeRunningSkipsExecuteButCallsDoTerminate) {
  std::atomic<int> terminations{0};
  FunctionThread thread([](FunctionThread&) {});
  thread.SetOnTerminate([&](TKDBThread& ended) {
    EXPECT_EQ(&ended, &thread);
    ++terminations;
  });
  thread.Terminate();
  thread.Resume();
  thread.WaitFor();
  EXPECT_EQ(thread.executions.load(), 0);
  EXPECT_EQ(terminations.load(), 1);
}

// An exception from Execute is kept, not lost: the exit code 7 set before the throw survives, the
// callback runs, and the exception is stored.
TEST(TKDBThreadTest, FailingExecuteStillRunsTheTail) {
  std::atomic<int> terminations{0};
  FunctionThread thread([](FunctionThread& self) {
    self.SetExitCode(7);
    throw std::runtime_error("boom");
  });
  thread.SetOnTerminate([&](TKDBThread&) { ++terminations; });
  thread.Resume();
  EXPECT_EQ(thread.WaitFor(), 7u);
  EXPECT_EQ(terminations.load(), 1);
  ASSERT_TRUE(thread.FatalException());
  // Rethrowing shows the stored exception keeps its type and message.
  try {
    std::rethrow_exception(thread.FatalException());
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "boom");
  }
}

// Leaving the scope destroys the thread while its body spins, so left_loop is true only if the
// destructor set Terminated and waited for the body to finish.
TEST(TKDBThreadTest, DestroyTerminatesAndWaits) {
  std::atomic<bool> running{false};
  std::atomic<bool> left_loop{false};
  {
    FunctionThread thread([&](FunctionThread& self) {
      running = true;
      while (!self.Terminated()) std::this_thread::yield();
      left_loop = true;
    });
    thread.Resume();
    // The body must be running before destruction, otherwise this would test the
    // terminated-before-start path instead.
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  }
  EXPECT_TRUE(left_loop.load());
}

TEST(TKDBThreadTest, FreeOnTerminateDeletesItself) {
  std::atomic<bool> destroyed{false};
  class SelfFreeing : public TKDBThread {
   public:
    explicit SelfFreeing(std::atomic<bool>* destroyed) : destroyed_(destroyed) { SetFreeOnTerminate(true); }
    ~SelfFreeing() override { *destroyed_ = true; }

   protected:
    void Execute() override {}

   private:
    std::atomic<bool>* destroyed_;
  };
  auto* thread = new SelfFreeing(&destroyed);
  // After Resume the test must not touch the pointer again; only the destructor's flag shows that
  // the thread deleted itself.
  thread->Resume();  // from here on the thread owns itself
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
}

int CurrentNice() {
  // getpriority can return -1 as a valid nice value, so errno is cleared first to keep a failure
  // distinguishable.
  errno = 0;
  // On Linux, PRIO_PROCESS with a thread id reads that single thread's nice value.
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Lowest priority shows as nice 10 in the worker. Time-critical shows as nice -20 only with
// privileges, yet Priority() reports the requested value either way, and values above the range
// are clamped.
TEST(TKDBThreadTest, PriorityIsAppliedBestEffort) {
  const int initial_nice = CurrentNice();
  std::atomic<int> nice_at_start{-100};
  std::atomic<bool> lowered{false};
  std::atomic<bool> raise_asked{false};
  std::atomic<int> nice_after_raise{-100};
  FunctionThread thread([&](FunctionThread& self) {
    nice_at_start = CurrentNice();
    lowered = true;
    while (!raise_asked && !self.Terminated()) std::this_thread::yield();
    nice_after_raise = CurrentNice();
  });
  thread.SetPriority(TKDBThread::kPriorityLowest);
  thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return lowered.load(); }));
  // Lowering always works (unless the process was already lower still).
  EXPECT_EQ(nice_at_start.load(), std::max(10, initial_nice));

  // Raising to time-critical needs privileges: without them it is refused quietly.
  EXPECT_NO_THROW(thread.SetPriority(TKDBThread::kPriorityTimeCritical));
  EXPECT_EQ(thread.Priority(), TKDBThread::kPriorityTimeCritical);
  raise_asked = true;
  thread.WaitFor();
  // Either the raise took effect or the nice value stayed where it started.
  EXPECT_TRUE(nice_after_raise.load() == -20 || nice_after_raise.load() == nice_at_start.load())
      << nice_after_raise.load();

  thread.SetPriority(99);
  EXPECT_EQ(thread.Priority(), TKDBThread::kPriorityTimeCritical) << "clamped";
}

TEST(TKDBThreadTest, WaitingForItselfIsAThreadError) {
  std::string message;
  FunctionThread thread([&](FunctionThread& self) {
    try {
      // Joining itself fails on its own thread, so the error is caught there and checked
      // afterwards on the test thread.
      self.WaitFor();
    } catch (const std::runtime_error& failure) {
      message = failure.what();
    }
  });
  thread.Resume();
  thread.WaitFor();
  // rfind at position 0 tests for a prefix: the message starts with "Thread error: " and carries
  // the errno value EDEADLK in parentheses.
  EXPECT_EQ(message.rfind("Thread error: ", 0), 0u) << message;
  EXPECT_NE(message.find("(" + std::to_string(EDEADLK) + ")"), std::string::npos) << message;
}

// Wait(0) polls without blocking, Wait(20) blocks at least 20 ms before reporting false, and a
// successful wait clears the signal.
TEST(TKDBEventTest, AutoResetAndTimeouts) {
  TKDBEvent event;
  EXPECT_FALSE(event.Wait(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  event.Signal();
  event.Signal();  // signals do not accumulate
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0)) << "the wait reset the event";
}

// Request and reply events form a round trip across threads; the request may be signalled before
// the partner waits, since a signal stays set until a wait consumes it.
TEST(TKDBEventTest, SignalFromAnotherThreadWakesAWaiter) {
  TKDBEvent request;
  TKDBEvent reply;
  std::thread partner([&] {
    ASSERT_TRUE(request.Wait(TKDBEvent::kInfinite));
    reply.Signal();
  });
  request.Signal();
  EXPECT_TRUE(reply.Wait(10000));
  partner.join();
}

}  // namespace
}  // namespace kdb
