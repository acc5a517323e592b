#include "frame/kdbcommon/kdbsections.h"

#include <chrono>
#include <thread>

namespace kdb {

namespace {

// A wait of 0 ms gives up the rest of the time slice, as a zero sleep does.
void PauseFor(uint32_t wait_ms) {
  if (wait_ms == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
}

}  // namespace

// Each attempt reads the counter once. While a writer is inside the attempt is used up (with a sleep
// when more attempts follow). While the section is open to readers, a lost exchange only means that
// another reader got in or out at the same moment: it retries at once without using up an attempt, so
// that a single-attempt reader is not refused because of other readers.
bool TKDBReadWriteSection::BeginRead(uint32_t attempts, uint32_t wait_ms) {
  uint32_t attempt = 0;
  while (attempt < attempts) {
    int32_t current = counter_.load(std::memory_order_relaxed);
    if (current >= 0) {
      if (counter_.compare_exchange_strong(current, current + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return true;
      }
      continue;
    }
    ++attempt;
    if (attempts > 1 && attempt < attempts) PauseFor(wait_ms);
  }
  return false;
}

bool TKDBReadWriteSection::EndRead() {
  for (;;) {
    int32_t current = counter_.load(std::memory_order_relaxed);
    if (current <= 0) return false;
    if (counter_.compare_exchange_strong(current, current - 1, std::memory_order_release,
                                         std::memory_order_relaxed)) {
      return true;
    }
    PauseFor(0);
  }
}

// Each attempt reads the counter once; a lost exchange from 0 counts as an attempt because somebody
// else got in.
bool TKDBReadWriteSection::BeginWrite(uint32_t attempts, uint32_t wait_ms) {
  for (uint32_t attempt = 1; attempt <= attempts && attempt != 0; ++attempt) {
    int32_t current = counter_.load(std::memory_order_relaxed);
    if (current == 0) {
      if (counter_.compare_exchange_strong(current, -1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return true;
      }
    } else if (attempts > 1 && attempt < attempts) {
      PauseFor(wait_ms);
    }
  }
  return false;
}

// Only the writer inside can see -1 and nobody else changes the counter while it is -1, so a plain
// store releases it.
bool TKDBReadWriteSection::EndWrite() {
  if (counter_.load(std::memory_order_relaxed) != -1) return false;
  counter_.store(0, std::memory_order_release);
  return true;
}

}  // namespace kdb
