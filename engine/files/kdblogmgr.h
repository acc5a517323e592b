// The engine log: a ring of fixed-size event records in one file per configuration.
//
// File layout (little-endian):
//     0                       i32   next slot to write, counted from 1 (1 in a new file)
//     4 + (n - 1) * 512       512   event slot n (files/kdblogevent.h gives the record's bytes)
// The file grows by one slot per event until the next event would end beyond the maximum size; then
// the file is cut just after the last slot written so far and writing continues at slot 1, so the ring
// holds the newest events and the next-slot number always points at the oldest one (or at the end of
// the file while it is still growing). The header is written after its slot and both are pushed to the
// device before the writer lets go, so a reader that holds the read lock always finds the header
// pointing just past the newest complete slot.
//
// Invariants
// - 1 <= next slot <= whole slots in the file + 1. A header outside that range (a damaged or foreign
//   file) is read as 1.
// - Slots 1 .. whole slots are events; bytes after the last whole slot (an interrupted extension) are
//   never read and are overwritten by the next write at that slot.
// - Reading from the oldest event to the newest is: slots next .. end of file, then slots 1 .. next - 1.
//
// Locks (in the configuration's lock file, the log's ranges of files/kdblocklayout.h): a writer takes
// the log's transaction lock (writers of all processes queue there), re-reads the header, then takes
// the write lock for the slot and header update; readers hold the read lock, which the write lock
// excludes. So a reader never sees a slot half written nor a header ahead of its slot.
//
// Not thread-safe: a log manager belongs to one session. Sessions of one process each have their own
// manager on the same file and coordinate through the locks like separate processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/kdbfilemgr.h"
#include "files/kdblockable.h"
#include "files/kdblockmgr.h"
#include "files/kdblogevent.h"

namespace kdb {

// The log as a lockable object of the configuration: kind "log", named after the configuration, with
// the log's ranges in the configuration lock file. For sessions whose configuration has no richer log
// object.
class TKDBLogLockable : public TKDBLockable {
 public:
  explicit TKDBLogLockable(std::string configuration_name) : name_(std::move(configuration_name)) {}

  std::string LockObjectKind() const override { return "log"; }
  std::string LockObjectName() const override { return name_; }
  TKDBLockRegions LockRegions() const override { return LockRegionsOf(ltLog); }

 private:
  std::string name_;
};

class TKDBLogManager {
 public:
  static constexpr int32_t kHeaderSize = 4;
  static constexpr int32_t kReadBatchSlots = 63;
  static constexpr int64_t kDefaultMaxFileSize = 1048576;

  // requires: `log`, `lock_manager` and `file_manager` outlive the manager; `lock_manager` is the
  // session's configuration lock manager and is connected whenever the log is used.
  TKDBLogManager(TKDBLockable& log, TKDBLockManager& lock_manager, TKDBFileManager& file_manager,
                 int64_t max_file_size = kDefaultMaxFileSize);
  virtual ~TKDBLogManager();
  TKDBLogManager(const TKDBLogManager&) = delete;
  TKDBLogManager& operator=(const TKDBLogManager&) = delete;

  // Full path or virtual name of the log file.
  virtual std::string LogFilePath() const = 0;

  // The category an event is written with: Warning for errors 1008 (row modified) and 1010 (row no
  // longer visible), which are conflicts between sessions rather than faults; else `category`.
  static TKDBLogCategory EffectiveCategory(TKDBLogCategory category, int32_t error_code);
  // Whether a session whose LogCategories setting is `log_categories` writes the event: its effective
  // category must be in the set.
  static bool ShouldLog(uint8_t log_categories, TKDBLogCategory category, int32_t error_code);

  // Opens the file, creating it with an empty ring when missing (under the log's transaction lock, so
  // that two first users never both create it). A file that cannot be opened for writing makes the log
  // read-only. Nothing to do when open. Errors of the file manager pass on.
  void Open();
  // Closes the stream on the file; a later use opens it again.
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }
  // The file is read-only or the log object is. Opens the log first.
  bool IsReadOnly();

  // Appends `event` to the ring (the algorithm of the notes above) and then runs OnChange. Raises error
  // 101 "There was an error updating the log <name> (The file is read-only)" for a read-only log, error
  // 300 when a lock cannot be had, error 101 with "Error writing to the file <path>" on a short write
  // and error 600 when the device does not take the data; no lock stays held after a failure.
  // requires: no read of this manager is in progress (BeginRead/ReadEvents), whose read lock would keep
  // this manager's own write lock out.
  void Write(const TKDBLogEvent& event);

  // Calls `visit` for every event from the oldest to the newest, in batches of up to 63 slots, under
  // the read lock. `visit` returns false to stop early.
  void ReadEvents(const std::function<bool(const TKDBLogEvent&)>& visit);
  // Every event, oldest first.
  std::vector<TKDBLogEvent> ReadAll();
  // The read lock for several reads that must see the same ring: nested calls count, the lock is taken
  // by the first BeginRead and released by the matching last EndRead.
  void BeginRead();
  void EndRead();
  int32_t ReadNesting() const { return read_nesting_; }

  // Re-reads the next-slot number and runs OnChange when it differs from the one this manager saw last
  // (by opening, writing, reading or refreshing).
  void Refresh();
  // Closes the log and deletes its file (a missing file is not an error). The next use creates it anew.
  void Delete();

  // The next-slot number this manager saw last (1 before the log was used).
  int32_t NextSlot() const { return next_slot_; }
  int64_t MaxFileSize() const { return max_file_size_; }
  // Takes effect at the next write; a smaller size wraps the ring when the write would pass it.
  void SetMaxFileSize(int64_t size) { max_file_size_ = size; }
  TKDBLockable& Log() const { return log_; }

  // Runs after every write of this manager and when Refresh finds that someone else wrote.
  std::function<void(TKDBLogManager&)> OnChange;

 private:
  void OpenExisting(const std::string& path);
  void CreateLocked(const std::string& path);
  // The next-slot number in the file, checked against the file's whole slots (see the invariants).
  int32_t ReadHeader();
  void WriteHeader(int32_t next_slot);
  // requires: the transaction lock is held. Takes the write lock, stores the event, updates the header.
  void WriteSlot(const TKDBLogEvent& event);
  void WriteBytes(int64_t position, const void* bytes, int32_t count);
  // Reads up to `count` whole slots starting at slot `first` into `buffer` (room for kReadBatchSlots
  // slots); returns how many whole slots it got.
  int32_t ReadBatch(int32_t first, int32_t count, std::vector<uint8_t>& buffer);
  [[noreturn]] void RaiseReadOnly() const;

  TKDBLockable& log_;
  TKDBLockManager& lock_manager_;
  TKDBFileManager& file_manager_;
  std::unique_ptr<TKDBFileStream> stream_;
  int64_t max_file_size_;
  int32_t next_slot_ = 1;           // as seen last
  bool read_only_ = false;          // the file could only be opened for reading
  int32_t read_nesting_ = 0;
  TKDBMemoryStream record_;         // the slot being written
};

// Where a log file lives: `folder` / `name` + `extension`, or `virtual_folder` instead of `folder` on
// a memory-resident file manager (when given).
struct TKDBLogFileLocation {
  std::string folder;
  std::string name;
  std::string extension;
  std::string virtual_folder;
};

// The log of a local configuration: configuration name + log extension in the configuration folder.
class TKDBLocalLogManager : public TKDBLogManager {
 public:
  TKDBLocalLogManager(TKDBLockable& log, TKDBLockManager& lock_manager, TKDBFileManager& file_manager,
                      const TKDBLogFileLocation& location, int64_t max_file_size = kDefaultMaxFileSize);

  std::string LogFilePath() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace kdb
