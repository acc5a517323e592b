#include "frame/kdbcommon/kdbthread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "frame/kdbcommon/kdbplainerror.h"

namespace kdb {

namespace {

// Nice values for the priority indexes 0..6.
constexpr int kNiceOfPriority[] = {19, 10, 5, 0, -5, -10, -20};

[[noreturn]] void RaiseThreadError(int error_number) {
  RaisePlainError(kThreadErrorText, {std::strerror(error_number), error_number});
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TKDBThread

TKDBThread::TKDBThread() = default;

TKDBThread::~TKDBThread() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!started_) return;
    if (thread_id_ == std::this_thread::get_id()) {
      // Deleted by its own thread (free-on-terminate): nothing to wait for.
      if (thread_.joinable()) thread_.detach();
      return;
    }
  }
  if (!finished_.load()) TKDBThread::Terminate();
  WaitFor();
}

void TKDBThread::Resume() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (suspend_count_ <= 0) return;
  if (--suspend_count_ > 0) return;
  if (!started_) {
    try {
      thread_ = std::thread(&TKDBThread::Routine, this);
    } catch (const std::system_error& failure) {
      ++suspend_count_;
      RaisePlainError(kThreadErrorText, {failure.code().message(), failure.code().value()});
    }
    thread_id_ = thread_.get_id();
    started_ = true;
  }
  suspended_ = false;
}

void TKDBThread::Terminate() { terminated_.store(true); }

uint32_t TKDBThread::WaitFor() {
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    if (!started_) return exit_code_.load();
    if (thread_id_ == std::this_thread::get_id()) RaiseThreadError(EDEADLK);
    finished_cv_.wait(lock, [this] { return finished_.load(); });
  }
  std::lock_guard<std::mutex> join_lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
  return exit_code_.load();
}

void TKDBThread::TerminateAndWait() {
  Terminate();
  if (!IsCurrentThread()) WaitFor();
}

bool TKDBThread::IsCurrentThread() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return started_ && thread_id_ == std::this_thread::get_id();
}

void TKDBThread::SetPriority(int32_t priority) {
  priority = std::clamp(priority, kPriorityIdle, kPriorityTimeCritical);
  priority_.store(priority);
  // Before the thread publishes its id it applies the stored index itself (see Routine).
  const pid_t tid = tid_.load();
  if (tid != 0) ApplyPriority(tid, priority, true);
}

// Raising a thread above normal needs privileges (and, once lowered, even going back to normal does);
// those refusals are ignored, as is a thread that has just ended. Anything else is a failure.
void TKDBThread::ApplyPriority(pid_t tid, int32_t priority, bool raise_errors) const {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceOfPriority[priority]) == 0) return;
  const int error_number = errno;
  if (error_number == EPERM || error_number == EACCES || error_number == ESRCH) return;
  if (raise_errors) RaiseThreadError(error_number);
}

bool TKDBThread::Suspended() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return suspended_;
}

int32_t TKDBThread::SuspendCount() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return suspend_count_;
}

bool TKDBThread::Started() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return started_;
}

std::exception_ptr TKDBThread::FatalException() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return fatal_exception_;
}

std::thread::id TKDBThread::ThreadId() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return thread_id_;
}

void TKDBThread::DoTerminate() {
  if (on_terminate_) on_terminate_(*this);
}

void TKDBThread::Routine() {
  // Resume holds the state lock until thread_ is assigned; taking it once here orders this thread after.
  { std::lock_guard<std::mutex> lock(state_mutex_); }
  const pid_t tid = gettid();
  tid_.store(tid);
  ApplyPriority(tid, priority_.load(), false);

  std::exception_ptr fatal;
  if (!terminated_.load()) {
    try {
      Execute();
    } catch (...) {
      fatal = std::current_exception();
    }
  }
  const bool free_self = free_on_terminate_.load();
  try {
    DoTerminate();
  } catch (...) {
    if (!fatal) fatal = std::current_exception();
  }
  tid_.store(0);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    fatal_exception_ = fatal;
    finished_.store(true);
    if (free_self) {
      thread_.detach();
    } else {
      // Notified under the lock: a waiter may destroy the object as soon as the lock is released.
      finished_cv_.notify_all();
    }
  }
  if (free_self) delete this;
}

// ---------------------------------------------------------------------------------------------------
// TKDBEvent

void TKDBEvent::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  signalled_cv_.notify_one();
}

bool TKDBEvent::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == kInfinite) {
    signalled_cv_.wait(lock, [this] { return signalled_; });
  } else if (!signalled_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

}  // namespace kdb
