// The lock managers: session slots and object locks in the lock files.
//
// Every session has one configuration lock manager and one database lock manager per open database.
// A lock manager owns a stream on its lock file (files/kdblocklayout.h describes the bytes), keeps the
// session's slot byte locked while connected, and turns object lock requests into byte-range locks with
// bounded retries. Nothing is ever written into a lock file. A granted lock is a byte-range lock of this
// process: other processes are kept out by the operating system, other sessions of this process by the
// file's in-process lock list (see files/kdbfilemgr.h), and a process that dies loses its locks with its
// descriptors, so dead holders never need cleaning up.
//
// Lock file. It is opened shared and hidden, and created empty when missing. A lock file that cannot
// be created makes the owner (the configuration or the database) read-only, without an error; so does
// a read-only lock file. A read-only or temporary owner takes no object locks at all, and a temporary
// owner has no lock file.
//
// Object locks (LockObject / UnlockObject), per kind:
// - shared: nothing to do when already held shared; refused (error 300) when held exclusive; else the
//   slot's byte of the shared/exclusive range.
// - exclusive: refused when shared or exclusive is held (no upgrade); else the whole range.
// - read: nothing to do when the object is read-only or holds exclusive, read, write or transaction;
//   else the slot's byte of the read/write range.
// - write: nothing to do when the object is read-only, holds exclusive or write, or its transaction
//   nesting count is not exactly 1 (writes happen inside the outermost transaction); else the whole
//   read/write range.
// - transaction: nothing to do when read-only or held exclusive; else the nesting count goes up, and
//   the first level locks the whole transaction range (the count goes back down when that fails).
// Requests retry up to the object's attempt count for the kind, sleeping between tries, and give up
// earlier when a timeout in milliseconds (not kNoTimeout) has been slept away; then error 300
// "Cannot lock the %s %s [in the %s %s ]for %s access". Releases unlock only ranges the object's own
// requests locked (a transaction range when the count returns from 1 to 0; the count always goes down
// while above 0); a failed unlock raises error 301 after forgetting the kind. Objects with empty ranges
// are never locked; objects numbered outside the layout are refused with error 300.
//
// Not thread-safe: a lock manager belongs to one session, used by one thread at a time. Several lock
// managers (sessions) may work on the same lock file from different threads; the file guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/kdbfilemgr.h"
#include "files/kdblockable.h"
#include "files/kdblocklayout.h"

namespace kdb {

// Where a lock file lives: `folder` / `name` + `extension`. A memory-resident file manager uses
// `virtual_folder` instead of `folder` when it is given (callers build it from the session's names, so
// that sessions with private in-memory configurations get lock files of their own).
struct TKDBLockFileLocation {
  std::string folder;
  std::string name;
  std::string extension;
  std::string virtual_folder;
};

class TKDBLockManager {
 public:
  static constexpr std::string_view kDefaultLockFileName = "kdb.lock";
  static constexpr int32_t kNoTimeout = -1;

  // requires: `owner` and `file_manager` outlive the manager. The lock file path is fixed here (the
  // default name is used when the location has neither name nor extension).
  TKDBLockManager(TKDBLockable& owner, TKDBFileManager& file_manager, const TKDBLockFileLocation& location,
                  bool search_downwards);
  // requires: the derived destructor disconnected (it calls DisconnectQuietly).
  virtual ~TKDBLockManager();
  TKDBLockManager(const TKDBLockManager&) = delete;
  TKDBLockManager& operator=(const TKDBLockManager&) = delete;

  // The virtual operations, in the engine's order.
  // 1. The full path (or virtual name) of the lock file.
  virtual std::string LockFilePath() const;
  // 2, 3. The session's slot number (1..4096), 0 while it has none.
  virtual int32_t GetSlot() const = 0;
  virtual void SetSlot(int32_t slot) = 0;
  // 4. Error 504 "The maximum number of concurrent sessions (%s) has been reached" with the slot limit.
  [[noreturn]] virtual void RaiseSlotsExhausted() const;
  // 5. Slot bytes in a lock file (4096).
  virtual int32_t SlotCapacity() const;
  // 6. Opens or creates the lock file (nothing for a temporary owner); see the notes above for the
  // read-only cases. Errors other than a failed create pass on.
  virtual void OpenLockFile();
  // 7. Closes the stream on the lock file.
  virtual void CloseLockFile();
  // 8. Takes the first slot byte that locks (1 upwards, or the limit downwards for system sessions)
  // and stores its number; error 504 when none does.
  virtual void AcquireSlot();
  // 9. Unlocks the session's slot byte (the number is kept for a later reconnect).
  virtual void ReleaseSlot();
  // 10, 11. One try at the slot byte of `slot`; false when refused (or no lock file is open).
  virtual bool LockSlot(int32_t slot);
  virtual bool UnlockSlot(int32_t slot);
  // 12-15. The range behind a request: the slot's byte of the kind's range, or the whole range. Locking
  // retries as described above and returns false when it gives up (at once when there is no lock file,
  // no slot, or the object has no range for the kind). Unlocking returns false when the range was not
  // locked. The object's state is not touched.
  virtual bool LockOwnByte(TKDBLockable& object, TKDBLockKind kind, int32_t timeout);
  virtual bool UnlockOwnByte(TKDBLockable& object, TKDBLockKind kind);
  virtual bool LockWholeRange(TKDBLockable& object, TKDBLockKind kind, int32_t timeout);
  virtual bool UnlockWholeRange(TKDBLockable& object, TKDBLockKind kind);
  // 17. Unless connected: opens the lock file, then locks the slot the session already has or, when it
  // has none or that byte is taken, acquires a free one. On failure the lock file is closed again and
  // the error passes on.
  virtual void Connect();
  // 18. Unlocks every range this manager still holds and the slot byte, and closes the lock file. The
  // objects' lock state is not reset (see TKDBLockable::ResetLockState).
  virtual void Disconnect();
  // 19. After the owner was dropped: unless the owner is temporary, disconnects and deletes the lock
  // file, ignoring failures (another session or process may still have it open).
  virtual void DeleteLockFile();

  // Requests a lock of `kind` on `object` (rules above). Returns true when a range was locked now,
  // false when there was nothing to do; raises error 300 when the lock is refused.
  // requires: connected, unless the owner or the object is read-only or temporary.
  bool LockObject(TKDBLockable& object, TKDBLockKind kind, int32_t timeout = kNoTimeout);
  // Releases a lock of `kind` on `object` (rules above); raises error 301 when an unlock fails.
  void UnlockObject(TKDBLockable& object, TKDBLockKind kind);
  // Locks every object in turn (a transaction over several tables). When one fails, those already
  // requested are released in reverse order and the error passes on.
  void LockObjects(std::span<TKDBLockable* const> objects, TKDBLockKind kind, int32_t timeout = kNoTimeout);

  TKDBLockable& Owner() const { return owner_; }
  TKDBFileManager& FileManager() const { return file_manager_; }
  bool IsConnected() const { return connected_; }
  bool SearchDownwards() const { return search_downwards_; }
  int32_t SlotLimit() const { return slot_limit_; }
  // Clamped to 1..SlotCapacity().
  void SetSlotLimit(int32_t limit);
  // The open lock file, or null (not connected, temporary owner, or the file could not be created).
  TKDBFile* LockFile() const;
  // Ranges this manager holds for objects (diagnostics and tests).
  const std::vector<TKDBLockRegion>& HeldRanges() const { return held_ranges_; }

 protected:
  // Disconnect for destructors: errors are swallowed.
  void DisconnectQuietly() noexcept;

 private:
  // The region of `kind` in `regions`.
  static TKDBLockRegion RegionOf(const TKDBLockRegions& regions, TKDBLockKind kind);
  // Owner read-only or temporary, or object temporary: locks are skipped.
  bool SkipsLocks(const TKDBLockable& object) const;
  // The object's slot byte of `kind`, or an empty region when there is none.
  TKDBLockRegion OwnByteOf(const TKDBLockable& object, TKDBLockKind kind) const;
  bool LockWithRetries(const TKDBLockable& object, TKDBLockKind kind, TKDBLockRegion range, int32_t timeout);
  bool UnlockHeld(TKDBLockRegion range);
  void OpenExisting(const std::string& path);

  // The own-byte or whole-range request behind one kind: false (nothing locked) when the object has no
  // such range; error 300 when refused; else records the kind and returns true.
  bool Acquire(TKDBLockable& object, TKDBLockKind kind, bool own_byte, int32_t timeout);
  // The matching release of an own kind; error 301 when the unlock fails.
  void Release(TKDBLockable& object, TKDBLockKind kind, bool own_byte);
  bool LockTransaction(TKDBLockable& object, int32_t timeout);
  void UnlockTransaction(TKDBLockable& object);

  TKDBLockable& owner_;                  // the configuration or the database whose lock file this is
  TKDBFileManager& file_manager_;
  std::string lock_file_name_;           // full path, fixed at creation
  std::unique_ptr<TKDBFileStream> stream_;
  int32_t slot_limit_ = kLockSlotCount;  // 1..SlotCapacity()
  bool search_downwards_;                // system sessions take slots from the top
  bool connected_ = false;
  std::vector<TKDBLockRegion> held_ranges_;  // object ranges locked through this manager, oldest first
};

// The configuration's lock manager of one session.
class TKDBConfigLockManager : public TKDBLockManager {
 public:
  // `system_session`: the session runs scheduled jobs and searches slots downwards.
  TKDBConfigLockManager(TKDBLockable& configuration, TKDBFileManager& file_manager,
                        const TKDBLockFileLocation& location, bool system_session = false);
  ~TKDBConfigLockManager() override;

  int32_t GetSlot() const override { return slot_; }
  void SetSlot(int32_t slot) override { slot_ = slot; }

 private:
  int32_t slot_ = 0;
};

// The lock manager of one database opened by one session.
class TKDBDatabaseLockManager : public TKDBLockManager {
 public:
  // `session_slots`: the session's configuration lock manager (may be null); its slot number is reused
  // in the database lock file when connecting, so that a session has the same slot everywhere.
  // requires: `session_slots`, when given, outlives this manager.
  TKDBDatabaseLockManager(TKDBLockable& database, TKDBFileManager& file_manager,
                          const TKDBLockFileLocation& location, const TKDBLockManager* session_slots,
                          bool system_session = false);
  ~TKDBDatabaseLockManager() override;

  int32_t GetSlot() const override { return slot_; }
  void SetSlot(int32_t slot) override { slot_ = slot; }
  // Takes over the configuration slot number when the session has one, then connects.
  void Connect() override;

 private:
  const TKDBLockManager* session_slots_;
  int32_t slot_ = 0;
};

}  // namespace kdb
