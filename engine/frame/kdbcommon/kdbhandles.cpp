/*
 * Maps 1-based integer handles to owned TKDBHandleObject instances. A used_ bitmap sized to the
 * capacity picks the handle: the preferred one when it is free and in range, otherwise the lowest
 * free one. Slots live in chunks of step_ entries that are made on first use and published through
 * chunk_table_ with release stores and acquire loads. With locking on, each slot also has an
 * atomic counter used as a try-lock (0 free, -1 held). Remove gives the object back to the caller
 * with its handle reset to 0, and Clear removes everything and zeroes the counters directly.
 */
#include "frame/kdbcommon/kdbhandles.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "frame/kdbcommon/kdbplainerror.h"

namespace kdb {

namespace {

// The writer side of a read/write section over one counter: 0 free, -1 held.
bool TakeCounter(std::atomic<int32_t>& counter, uint32_t attempts, uint32_t wait_ms) {
  // With attempts 0 nothing is tried; attempt != 0 ends the loop if the counter wraps when
  // attempts is the largest uint32_t.
  for (uint32_t attempt = 1; attempt <= attempts && attempt != 0; ++attempt) {
    int32_t current = counter.load(std::memory_order_relaxed);
    if (current == 0) {
      // A lost compare-exchange falls through to the next attempt without waiting.
      if (counter.compare_exchange_strong(current, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    } else if (attempts > 1 && attempt < attempts) {
      if (wait_ms == 0) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      }
    }
  }
  return false;
}

bool ReleaseCounter(std::atomic<int32_t>& counter) {
  int32_t held = -1;
  // Succeeds only when the counter was -1, so releasing a free counter returns false and leaves it
  // at 0.
  return counter.compare_exchange_strong(held, 0, std::memory_order_release, std::memory_order_relaxed);
}

}  // namespace

TKDBHandleObjects::Chunk::Chunk(int32_t size, bool locking)
    : objects(std::make_unique<std::unique_ptr<TKDBHandleObject>[]>(static_cast<size_t>(size))),
      locks(locking ? std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(size)) : nullptr) {}

// A capacity below 1 counts as 1; capacity 100 gives step_ 6 and a chunk table of 17 entries.
TKDBHandleObjects::TKDBHandleObjects(int32_t capacity, bool locking)
    : capacity_(std::max(capacity, 1)),
      locking_(locking),
      step_(std::max(capacity_ / 16, 1)),
      used_(capacity_),
      chunk_table_(static_cast<size_t>((capacity_ + step_ - 1) / step_)) {}

TKDBHandleObjects::~TKDBHandleObjects() { Clear(); }

TKDBHandleObjects::Chunk* TKDBHandleObjects::ChunkOf(int32_t handle) const {
  return chunk_table_[static_cast<size_t>((handle - 1) / step_)].load(std::memory_order_acquire);
}

TKDBHandleObjects::Chunk& TKDBHandleObjects::EnsureChunkOf(int32_t handle) {
  // chunks_ owns every chunk, while chunk_table_ holds only the pointers that readers load.
  if (Chunk* chunk = ChunkOf(handle)) return *chunk;
  chunks_.push_back(std::make_unique<Chunk>(step_, locking_));
  Chunk* chunk = chunks_.back().get();
  chunk_table_[static_cast<size_t>((handle - 1) / step_)].store(chunk, std::memory_order_release);
  return *chunk;
}

std::unique_ptr<TKDBHandleObject>& TKDBHandleObjects::SlotOf(Chunk& chunk, int32_t handle) const {
  // With step_ 6, handle 14 is chunk 2, slot 1.
  return chunk.objects[static_cast<size_t>((handle - 1) % step_)];
}

std::atomic<int32_t>* TKDBHandleObjects::LockOf(int32_t handle) const {
  if (!locking_ || !InRange(handle)) return nullptr;
  Chunk* chunk = ChunkOf(handle);
  return chunk == nullptr ? nullptr : &chunk->locks[static_cast<size_t>((handle - 1) % step_)];
}

int32_t TKDBHandleObjects::Add(std::unique_ptr<TKDBHandleObject> object, bool lock) {
  return Add(std::move(object), lock, 0);
}

int32_t TKDBHandleObjects::Add(std::unique_ptr<TKDBHandleObject> object, bool lock, int32_t preferred_handle) {
  if (!object) throw std::invalid_argument("Cannot register a null handle object");
  // Handle 0, the default preferred value, is out of range, so it falls back to the lowest free
  // handle.
  bool found = InRange(preferred_handle) && !used_.Test(preferred_handle);
  const int32_t handle = found ? preferred_handle : used_.NextClear(0, found);
  if (!found) RaisePlainError(kCapacityExceededText, {capacity_});
  Chunk& chunk = EnsureChunkOf(handle);
  // The handle is stored in the object before the slot and bit publish it.
  object->handle_.store(handle, std::memory_order_release);
  SlotOf(chunk, handle) = std::move(object);
  used_.Set(handle);
  ++count_;
  // A single try with no wait, so it fails if this handle's counter is still -1 from before.
  if (lock && locking_ && !Lock(handle, 1, 0)) RaisePlainError(kCannotLockNewText, {handle});
  return handle;
}

std::unique_ptr<TKDBHandleObject> TKDBHandleObjects::Remove(TKDBHandleObject* object, bool unlock) {
  if (object == nullptr) return nullptr;
  const int32_t handle = object->Handle();
  if (!InRange(handle) || !used_.Test(handle)) return nullptr;
  // An object of another registry may carry the same number: only the object held here is removed.
  if (SlotOf(*ChunkOf(handle), handle).get() != object) return nullptr;
  return Remove(handle, unlock);
}

std::unique_ptr<TKDBHandleObject> TKDBHandleObjects::Remove(int32_t handle, bool unlock) {
  if (!InRange(handle) || !used_.Test(handle)) return nullptr;
  std::unique_ptr<TKDBHandleObject> object = std::move(SlotOf(*ChunkOf(handle), handle));
  used_.Clear(handle);
  --count_;
  // During Clear the counters are zeroed directly instead.
  if (unlock && !clearing_) Unlock(handle);
  // With the handle at 0, which is out of range, a later Remove or Lock through the same object
  // pointer finds nothing.
  object->handle_.store(0, std::memory_order_release);
  return object;
}

TKDBHandleObject* TKDBHandleObjects::Find(int32_t handle) const {
  if (!InRange(handle) || !used_.Test(handle)) return nullptr;
  return SlotOf(*ChunkOf(handle), handle).get();
}

int32_t TKDBHandleObjects::NextHandle(int32_t after) const {
  bool found = false;
  const int32_t handle = used_.NextSet(after, found);
  return found ? handle : 0;
}

// With no later handle, NextHandle gives 0 and Find returns null.
TKDBHandleObject* TKDBHandleObjects::Next(int32_t after) const { return Find(NextHandle(after)); }

bool TKDBHandleObjects::Lock(int32_t handle, uint32_t attempts, uint32_t wait_ms) {
  std::atomic<int32_t>* counter = LockOf(handle);
  return counter != nullptr && TakeCounter(*counter, attempts, wait_ms);
}

bool TKDBHandleObjects::Lock(const TKDBHandleObject* object, uint32_t attempts, uint32_t wait_ms) {
  return object != nullptr && Lock(object->Handle(), attempts, wait_ms);
}

bool TKDBHandleObjects::Unlock(int32_t handle) {
  std::atomic<int32_t>* counter = LockOf(handle);
  return counter != nullptr && ReleaseCounter(*counter);
}

bool TKDBHandleObjects::Unlock(const TKDBHandleObject* object) {
  return object != nullptr && Unlock(object->Handle());
}

bool TKDBHandleObjects::IsLocked(int32_t handle) const {
  const std::atomic<int32_t>* counter = LockOf(handle);
  // Any nonzero value counts as held; this code only ever stores -1 there.
  return counter != nullptr && counter->load(std::memory_order_acquire) != 0;
}

void TKDBHandleObjects::Clear() {
  // The guard resets clearing_ even when a destructor throws partway through.
  struct ClearingGuard {
    bool& flag;
    ~ClearingGuard() { flag = false; }
  } guard{clearing_};
  clearing_ = true;
  // The search restarts from 0 because each pass removes the handle it found; the loop ends when
  // no handle is used.
  for (int32_t handle = NextHandle(0); handle != 0; handle = NextHandle(0)) {
    std::unique_ptr<TKDBHandleObject> object = Remove(handle, false);
    // The counter is zeroed whoever holds it, so a reused handle starts unlocked.
    if (std::atomic<int32_t>* counter = LockOf(handle)) counter->store(0, std::memory_order_release);
    // The object is destroyed only after its slot and bit are gone, so Find no longer returns it
    // during its destructor.
    object.reset();
  }
}

}  // namespace kdb
