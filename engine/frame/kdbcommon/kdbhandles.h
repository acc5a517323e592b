// Objects that clients address by number, and the fixed-capacity registry that numbers them.
//
// A registry hands out the handles 1..capacity, always the lowest free one, and owns the registered
// objects. The registry is not locked: its owner serialises Add, Remove and Clear against each other and
// against lookups (typically with a TKDBReadWriteSection: writers add and remove, readers look up).
//
// With locking enabled every handle also has a lock counter used like the writer side of a
// TKDBReadWriteSection (0 free, -1 held), so that one thread at a time uses a registered object. Lock
// and Unlock are safe to call from any number of threads at once, also while the owner adds or removes
// other handles: the counters and the object slots live in chunks of capacity/16 entries that are
// allocated on demand and never move until the registry is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "frame/kdbcommon/kdbbitmap.h"

namespace kdb {

class TKDBHandleObjects;

// The base of every object that a client addresses by number. The handle is 0 while the object is not
// registered; only the registry changes it.
class TKDBHandleObject {
 public:
  TKDBHandleObject() = default;
  TKDBHandleObject(const TKDBHandleObject&) = delete;
  TKDBHandleObject& operator=(const TKDBHandleObject&) = delete;
  virtual ~TKDBHandleObject() = default;

  int32_t Handle() const { return handle_.load(std::memory_order_acquire); }

 private:
  friend class TKDBHandleObjects;
  std::atomic<int32_t> handle_{0};
};

class TKDBHandleObjects {
 public:
  static constexpr std::string_view kCapacityExceededText = "Handle objects container capacity (%s) exceeded";
  static constexpr std::string_view kCannotLockNewText = "Cannot lock new handle object (%s)";

  // requires: capacity >= 1 (smaller values count as 1).
  TKDBHandleObjects(int32_t capacity, bool locking);
  TKDBHandleObjects(const TKDBHandleObjects&) = delete;
  TKDBHandleObjects& operator=(const TKDBHandleObjects&) = delete;
  // Frees every registered object (as Clear).
  ~TKDBHandleObjects();

  int32_t Capacity() const { return capacity_; }
  bool Locking() const { return locking_; }
  bool Clearing() const { return clearing_; }
  int32_t Count() const { return count_; }

  // Registers `object` (not null: std::invalid_argument) under the lowest free handle, takes ownership
  // and returns the handle. Raises the capacity message when every handle is used (the object is then
  // freed). When `lock` is set and locking is enabled the new handle is locked with one attempt; if that
  // fails the object stays registered and "Cannot lock new handle object" is raised.
  int32_t Add(std::unique_ptr<TKDBHandleObject> object, bool lock);
  // The same, but under `preferred_handle` when that handle is in range and free.
  int32_t Add(std::unique_ptr<TKDBHandleObject> object, bool lock, int32_t preferred_handle);

  // Unregisters `object` and gives it back to the caller without freeing it; null when `object` is not
  // registered in this registry (then nothing changes). With `unlock` (and not while clearing) the
  // handle's lock is released. The object's handle becomes 0.
  std::unique_ptr<TKDBHandleObject> Remove(TKDBHandleObject* object, bool unlock);
  std::unique_ptr<TKDBHandleObject> Remove(int32_t handle, bool unlock);

  // The registered object or null; the registry keeps ownership.
  TKDBHandleObject* Find(int32_t handle) const;
  // The next registered handle after `after` (0: the first); 0 when there is none.
  int32_t NextHandle(int32_t after) const;
  // The object of NextHandle(after), or null.
  TKDBHandleObject* Next(int32_t after) const;

  // Takes the handle's lock like a writer of a read/write section: up to `attempts` tries, sleeping
  // `wait_ms` between them when more than one try is allowed. False for a handle outside
  // 1..capacity, a handle whose slot chunk was never allocated, or when locking is disabled.
  bool Lock(int32_t handle, uint32_t attempts, uint32_t wait_ms);
  // The object's current handle; false for null.
  bool Lock(const TKDBHandleObject* object, uint32_t attempts, uint32_t wait_ms);
  // Releases the handle's lock; false when it was not held.
  bool Unlock(int32_t handle);
  bool Unlock(const TKDBHandleObject* object);
  bool IsLocked(int32_t handle) const;

  // Frees every object, lowest handle first, each unregistered before it is freed. The clearing flag is
  // set meanwhile and reset also when a destructor raises. The lock counters of the freed handles are
  // reset, so that a registry cleared while handles were locked can be used again.
  void Clear();

 private:
  struct Chunk {
    explicit Chunk(int32_t size, bool locking);
    std::unique_ptr<std::unique_ptr<TKDBHandleObject>[]> objects;
    std::unique_ptr<std::atomic<int32_t>[]> locks;  // null without locking
  };

  bool InRange(int32_t handle) const { return handle >= 1 && handle <= capacity_; }
  // The chunk of a handle, or null when it was never allocated.
  Chunk* ChunkOf(int32_t handle) const;
  Chunk& EnsureChunkOf(int32_t handle);
  std::unique_ptr<TKDBHandleObject>& SlotOf(Chunk& chunk, int32_t handle) const;
  std::atomic<int32_t>* LockOf(int32_t handle) const;

  int32_t capacity_;
  bool locking_;
  int32_t step_;             // entries per chunk: capacity / 16, at least 1
  bool clearing_ = false;
  int32_t count_ = 0;
  TKDBBitmap used_;          // bit h set: handle h registered
  std::vector<std::atomic<Chunk*>> chunk_table_;  // fixed size; entries published once
  std::vector<std::unique_ptr<Chunk>> chunks_;    // owners of the published chunks
};

}  // namespace kdb
