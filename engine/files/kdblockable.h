// Lockable objects: what the lock manager needs to know about anything it locks.
//
// The configuration, the log, users, jobs, stores, modules, a database, its catalog, tables, views and
// routines are all locked the same way. Each implements TKDBLockable: it names itself for messages
// ("table", "Customers", inside "database", "QuillonDB"), gives its byte ranges in its lock file (see
// files/kdblocklayout.h), says whether it is read-only or temporary, and carries this session's lock
// state on it. The state belongs to one session: every session has its own copy of the objects.
//
// Lock state. `HeldKinds` is the one-byte set of kinds this session holds (bit 0 shared, 1 exclusive,
// 2 read, 3 write, 4 transaction), and `TransactionCount` the nesting count of transaction requests.
// The set is the union of two parts:
// - own kinds: ranges this object's requests actually locked; only these are ever unlocked for it;
// - inherited kinds: write and transaction held by the object's container. A database passes its write
//   and transaction kinds to all its tables, and every change of its nesting count to theirs, so that a
//   session that locks the whole database sees each table as locked (the database's ranges cover the
//   tables' ranges in the file). Keeping the inherited kinds apart means releasing a table never tries
//   to unlock bytes that only the database locked.
// Only the lock manager changes the state (see files/kdblockmgr.h).
//
// A container reaches its children through ForEachLockChild; a child created while its container holds
// locks takes them over with AdoptContainerLocks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/kdblocklayout.h"

namespace kdb {

class TKDBLockManager;

// Lock kinds, numbered as stored; LockKindName gives the word used in messages.
enum TKDBLockKind : uint8_t {
  lkNone = 0,
  lkShared = 1,
  lkExclusive = 2,
  lkRead = 3,
  lkWrite = 4,
  lkTransaction = 5,
};

// "none", "shared", "exclusive", "read", "write", "transaction"; "" for a value outside the enumeration.
std::string_view LockKindName(TKDBLockKind kind);
// The kind's bit in a held-kinds set (bit kind - 1); 0 for lkNone.
constexpr uint8_t LockKindBit(TKDBLockKind kind) {
  return kind == lkNone ? 0 : static_cast<uint8_t>(1u << (kind - 1));
}

// How hard a request tries: `attempts` tries after the first one, `sleep_ms` between two tries.
struct TKDBLockRetry {
  int32_t attempts = 0;
  int32_t sleep_ms = 0;
};

// Defaults: shared and exclusive 256 attempts, read, write and transaction 32,768; 3 ms sleeps.
inline constexpr int32_t kSharedExclusiveAttempts = 256;
inline constexpr int32_t kReadWriteTransactionAttempts = 32768;
inline constexpr int32_t kLockSleepMs = 3;
TKDBLockRetry DefaultLockRetry(TKDBLockKind kind);

class TKDBLockable {
 public:
  TKDBLockable();
  TKDBLockable(const TKDBLockable&) = delete;
  TKDBLockable& operator=(const TKDBLockable&) = delete;
  virtual ~TKDBLockable();

  // The kind word and the name used in lock messages ("table", "Customers").
  virtual std::string LockObjectKind() const = 0;
  virtual std::string LockObjectName() const = 0;
  // The container named in messages ("... in the database QuillonDB ..."), or null for none.
  virtual const TKDBLockable* LockContainer() const { return nullptr; }
  // The object's ranges in its lock file, normally LockRegionsOf(target, number).
  virtual TKDBLockRegions LockRegions() const = 0;
  // Calls `visit` for every child that inherits write and transaction locks (a database's tables).
  // Base: none.
  virtual void ForEachLockChild(const std::function<void(TKDBLockable&)>& visit);

  // A read-only object takes no read, write or transaction locks. The owner of a lock file (the
  // configuration or the database) is made read-only by its lock manager when the lock file is
  // read-only or cannot be created; a read-only owner takes no locks at all.
  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  // A temporary object (or the owner of a lock file that is temporary) is never locked.
  bool IsTemporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }

  // The kinds this session holds on the object, own and inherited (bit 0 shared .. bit 4 transaction).
  uint8_t HeldKinds() const { return own_kinds_ | inherited_kinds_; }
  bool Holds(TKDBLockKind kind) const { return (HeldKinds() & LockKindBit(kind)) != 0; }
  // The kinds whose ranges this object's own requests locked.
  uint8_t OwnKinds() const { return own_kinds_; }
  bool HoldsOwn(TKDBLockKind kind) const { return (own_kinds_ & LockKindBit(kind)) != 0; }
  // Nesting count of transaction requests, including those of the container.
  int32_t TransactionCount() const { return transaction_count_; }

  TKDBLockRetry LockRetry(TKDBLockKind kind) const;
  // Changes how hard requests of `kind` try (kinds outside 1..5 are ignored).
  void SetLockRetry(TKDBLockKind kind, TKDBLockRetry retry);

  // For a child made while `container` holds locks: takes over its write and transaction kinds and adds
  // its nesting count.
  void AdoptContainerLocks(const TKDBLockable& container);
  // The reverse, for a child leaving a container that holds locks.
  void DropContainerLocks(const TKDBLockable& container);
  // Forgets every held kind and the nesting count (own and inherited), passing the change on to the
  // children. For owners that dropped their locks by other means (a lock manager's Disconnect).
  void ResetLockState();

 private:
  friend class TKDBLockManager;
  static constexpr uint8_t kInheritedMask = LockKindBit(lkWrite) | LockKindBit(lkTransaction);

  // Lock manager only: records that this object's own range of `kind` is now locked or unlocked.
  void SetOwnKind(TKDBLockKind kind, bool held);
  // Lock manager only: changes the nesting count by `delta`, and the children's with it.
  void AddTransactionCount(int32_t delta);
  // Recomputes the children's inherited kinds from this object's held kinds.
  void PassKindsToChildren();

  bool read_only_ = false;
  bool temporary_ = false;
  uint8_t own_kinds_ = 0;
  uint8_t inherited_kinds_ = 0;  // write and transaction held by the container
  int32_t transaction_count_ = 0;
  std::array<TKDBLockRetry, 6> retries_;  // indexed by kind; entry 0 unused
};

// A lockable object whose texts and ranges are fixed when it is made, with an explicit list of
// children. Used where no richer object exists (and by tests and tools).
class TKDBNamedLockable : public TKDBLockable {
 public:
  // requires: `container`, when given, outlives this object.
  TKDBNamedLockable(std::string kind, std::string name, TKDBLockRegions regions,
                    const TKDBLockable* container = nullptr);

  std::string LockObjectKind() const override { return kind_; }
  std::string LockObjectName() const override { return name_; }
  const TKDBLockable* LockContainer() const override { return container_; }
  TKDBLockRegions LockRegions() const override { return regions_; }
  void ForEachLockChild(const std::function<void(TKDBLockable&)>& visit) override;

  // requires: `child` outlives this object or is removed first. The child adopts the current locks on
  // the way in and drops them on the way out.
  void AddLockChild(TKDBLockable& child);
  void RemoveLockChild(TKDBLockable& child);

 private:
  std::string kind_;
  std::string name_;
  TKDBLockRegions regions_;
  const TKDBLockable* container_;
  std::vector<TKDBLockable*> children_;  // not owned
};

}  // namespace kdb
