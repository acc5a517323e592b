// A timer whose handler runs on a private thread.
//
// While the timer is enabled with a non-zero interval and a handler, one TKDBTimerThread waits on its
// event for the interval and calls the handler each time the wait times out. Changing the interval, the
// enabled flag or the handler restarts the timer: the running thread (if any) is stopped and freed
// first, then a new one is started when the timer should run. Destroying the timer disables it.
//
// The handler runs on the timer thread, never on the thread that owns the timer: whatever it touches
// must take its own locks. An exception escaping the handler ends the timer thread (it is kept as the
// thread's fatal exception); handlers that must keep ticking catch their own errors. A handler may
// change or destroy its own timer: the timer thread is then left to end and free itself.
//
// The setters are not thread-safe against each other: the owner calls them from one thread at a time
// (or from the handler).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "frame/kdbcommon/kdbthread.h"

namespace kdb {

class TKDBThreadTimer;

// Created suspended, priority below normal, not freed on terminate. Keeps its own copy of the interval
// and the handler, so that the owning timer can change them while the thread ends.
class TKDBTimerThread : public TKDBThread {
 public:
  using Handler = std::function<void(TKDBThreadTimer&)>;

  TKDBTimerThread(TKDBThreadTimer& timer, uint32_t interval_ms, Handler handler);
  ~TKDBTimerThread() override;

  // Sets the terminated flag and wakes the thread.
  void Terminate() override;
  void Signal() { event_.Signal(); }

 protected:
  void Execute() override;

 private:
  TKDBThreadTimer& timer_;
  uint32_t interval_ms_;
  Handler handler_;
  TKDBEvent event_;
};

class TKDBThreadTimer {
 public:
  using Handler = TKDBTimerThread::Handler;
  static constexpr uint32_t kDefaultInterval = 1000;  // ms

  TKDBThreadTimer() = default;
  TKDBThreadTimer(const TKDBThreadTimer&) = delete;
  TKDBThreadTimer& operator=(const TKDBThreadTimer&) = delete;
  ~TKDBThreadTimer();

  uint32_t Interval() const { return interval_ms_; }
  void SetInterval(uint32_t interval_ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool HasHandler() const { return static_cast<bool>(handler_); }
  // Handlers cannot be compared, so every call counts as a change and restarts the timer.
  void SetHandler(Handler handler);
  // Whether a timer thread is running now.
  bool Running() const { return thread_ != nullptr; }

 private:
  void Restart();
  void StopThread();

  uint32_t interval_ms_ = kDefaultInterval;
  std::unique_ptr<TKDBTimerThread> thread_;  // released to free itself when stopped from its handler
  Handler handler_;
  bool enabled_ = false;
};

}  // namespace kdb
