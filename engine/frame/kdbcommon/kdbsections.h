// Mutual exclusion for the engine: a re-entrant critical section and a spin-style reader/writer section.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kdb {

// A re-entrant exclusive section. Also usable with std::lock_guard / std::unique_lock.
class TKDBCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

// A reader/writer section over one counter: 0 free, n > 0 readers inside, -1 one writer inside.
// Waiting spins with sleeps of `wait_ms`; `attempts` bounds the tries (kUnbounded: effectively none).
// No fairness: a steady stream of readers can starve a writer.
class TKDBReadWriteSection {
 public:
  static constexpr uint32_t kUnbounded = UINT32_MAX;

  bool BeginRead(uint32_t attempts, uint32_t wait_ms);
  // Returns whether a reader was released (false when no reader was inside).
  bool EndRead();
  bool BeginWrite(uint32_t attempts, uint32_t wait_ms);
  // Returns whether the writer was released (false when no writer was inside).
  bool EndWrite();

  int32_t Counter() const { return counter_.load(); }

 private:
  std::atomic<int32_t> counter_{0};
};

}  // namespace kdb
