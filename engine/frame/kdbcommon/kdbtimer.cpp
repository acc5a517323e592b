#include "frame/kdbcommon/kdbtimer.h"

#include <utility>

namespace kdb {

// ---------------------------------------------------------------------------------------------------
// TKDBTimerThread

TKDBTimerThread::TKDBTimerThread(TKDBThreadTimer& timer, uint32_t interval_ms, Handler handler)
    : timer_(timer), interval_ms_(interval_ms), handler_(std::move(handler)) {
  SetPriority(kPriorityBelowNormal);
}

TKDBTimerThread::~TKDBTimerThread() { TerminateAndWait(); }

void TKDBTimerThread::Terminate() {
  TKDBThread::Terminate();
  event_.Signal();
}

void TKDBTimerThread::Execute() {
  while (!Terminated()) {
    if (event_.Wait(interval_ms_)) {
      Terminate();
    } else if (!Terminated()) {
      handler_(timer_);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// TKDBThreadTimer

TKDBThreadTimer::~TKDBThreadTimer() { SetEnabled(false); }

void TKDBThreadTimer::SetInterval(uint32_t interval_ms) {
  if (interval_ms == interval_ms_) return;
  interval_ms_ = interval_ms;
  Restart();
}

void TKDBThreadTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TKDBThreadTimer::SetHandler(Handler handler) {
  handler_ = std::move(handler);
  Restart();
}

void TKDBThreadTimer::Restart() {
  StopThread();
  if (interval_ms_ != 0 && enabled_ && handler_) {
    // Published before the start: the handler may look at (and stop) its timer on its first tick.
    thread_ = std::make_unique<TKDBTimerThread>(*this, interval_ms_, handler_);
    thread_->Resume();
  }
}

void TKDBThreadTimer::StopThread() {
  if (!thread_) return;
  if (thread_->IsCurrentThread()) {
    // Called from the handler: the thread cannot wait for itself. It ends when the handler returns and
    // frees itself; it no longer touches this timer.
    thread_->SetFreeOnTerminate(true);
    thread_->Terminate();
    static_cast<void>(thread_.release());
    return;
  }
  thread_->Terminate();
  while (thread_->SuspendCount() > 0) thread_->Resume();
  thread_->WaitFor();
  thread_.reset();
}

}  // namespace kdb
