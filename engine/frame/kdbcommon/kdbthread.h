// The engine's thread base class and its auto-reset event.
//
// A TKDBThread is created suspended: no operating-system thread exists until the first Resume brings the
// suspend count from 1 to 0. (A base class cannot start a thread that runs the derived Execute from its
// own constructor, because the derived part does not exist yet; "create running" is construct, then
// Resume.) The thread routine runs Execute unless Terminate was called before it got there, then, also
// when Execute raised, calls DoTerminate (which calls the terminate callback), marks the thread finished
// and, with free-on-terminate, deletes the object.
//
// There is no Suspend: a running thread cannot be stopped from outside on Linux, so Resume on a started
// thread does nothing. Stopping is cooperative: Terminate sets a flag that Execute polls.
//
// Priorities are an index 0..6 (idle, lowest, below normal, normal, above normal, highest,
// time-critical) applied as the nice value of the thread. Lowering a priority always works; raising one
// above normal needs privileges the engine usually lacks, and a refusal is ignored (best effort).
//
// Contract for derived classes: a class whose Execute uses its own members must stop the thread in its
// own destructor with TerminateAndWait(), because by the time the base destructor runs those members are
// gone. An object with free-on-terminate must be created with new and, once resumed, belongs to its
// thread: nobody else may delete it or call WaitFor on it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace kdb {

// Raised (as std::runtime_error) with the system's message and error number.
inline constexpr std::string_view kThreadErrorText = "Thread error: %s (%s)";

class TKDBThread {
 public:
  static constexpr int32_t kPriorityIdle = 0;
  static constexpr int32_t kPriorityLowest = 1;
  static constexpr int32_t kPriorityBelowNormal = 2;
  static constexpr int32_t kPriorityNormal = 3;
  static constexpr int32_t kPriorityAboveNormal = 4;
  static constexpr int32_t kPriorityHighest = 5;
  static constexpr int32_t kPriorityTimeCritical = 6;

  using TerminateCallback = std::function<void(TKDBThread&)>;

  TKDBThread();
  TKDBThread(const TKDBThread&) = delete;
  TKDBThread& operator=(const TKDBThread&) = delete;
  // If the thread was started and has not finished: Terminate, then wait for it.
  virtual ~TKDBThread();

  // Decreases the suspend count; when it reaches 0 the first time the operating-system thread starts.
  // Raises "Thread error" when the system refuses to create a thread.
  void Resume();
  // Sets the terminated flag and nothing else.
  virtual void Terminate();
  // Waits without limit until the thread has ended and returns its exit code. Returns at once (with the
  // exit code, 0 unless set) when the thread was never started. Not from the thread itself.
  uint32_t WaitFor();
  // Terminate, then WaitFor; called on the thread itself it only terminates.
  void TerminateAndWait();
  // Whether the caller runs on this thread.
  bool IsCurrentThread() const;

  int32_t Priority() const { return priority_.load(); }
  // Stores the index (clamped to 0..6) and applies it when the thread runs.
  void SetPriority(int32_t priority);

  // Set before Resume; read by the thread when it ends.
  void SetFreeOnTerminate(bool free_on_terminate) { free_on_terminate_.store(free_on_terminate); }
  bool FreeOnTerminate() const { return free_on_terminate_.load(); }
  // Set before Resume; called on the thread by DoTerminate.
  void SetOnTerminate(TerminateCallback callback) { on_terminate_ = std::move(callback); }

  bool Terminated() const { return terminated_.load(); }
  bool Suspended() const;
  int32_t SuspendCount() const;
  bool Started() const;
  bool Finished() const { return finished_.load(); }
  uint32_t ExitCode() const { return exit_code_.load(); }
  // The exception that ended Execute, if any (valid once the thread has finished).
  std::exception_ptr FatalException() const;
  // The thread's id while it runs (default id before it starts).
  std::thread::id ThreadId() const;

 protected:
  // The thread's work. Should poll Terminated() and return soon after it becomes true.
  virtual void Execute() = 0;
  // Runs on the thread after Execute: calls the terminate callback when one is set.
  virtual void DoTerminate();
  void SetExitCode(uint32_t exit_code) { exit_code_.store(exit_code); }

 private:
  void Routine();
  void ApplyPriority(pid_t tid, int32_t priority, bool raise_errors) const;

  mutable std::mutex state_mutex_;        // guards the fields below up to fatal_exception_
  std::condition_variable finished_cv_;
  std::thread thread_;
  std::thread::id thread_id_;
  bool suspended_ = true;
  int32_t suspend_count_ = 1;
  bool started_ = false;
  std::exception_ptr fatal_exception_;
  std::mutex join_mutex_;                 // one joiner at a time

  std::atomic<pid_t> tid_{0};             // kernel id of the running thread, 0 before it runs
  std::atomic<int32_t> priority_{kPriorityNormal};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> free_on_terminate_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> exit_code_{0};
  TerminateCallback on_terminate_;
};

// An auto-reset event, initially not signalled. Signal wakes one waiter (or the next one to wait).
class TKDBEvent {
 public:
  static constexpr uint32_t kInfinite = UINT32_MAX;

  void Signal();
  // True only when the event was signalled within `timeout_ms` (kInfinite: no limit); resets it.
  bool Wait(uint32_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable signalled_cv_;
  bool signalled_ = false;
};

}  // namespace kdb
