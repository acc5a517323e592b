// The file layer: every byte the engine stores goes through a file manager.
//
// A file manager keeps one shared file object (TKDBFile) per open file name, hands out streams
// (TKDBFileStream) on it, enforces exclusive versus shared opening (disk managers also between
// processes) and turns operating-system failures into engine error 600 ("File manager error (%s)")
// whose parameter is the specific text ("Access denied to the file %s", "File %s not found", ...). Two
// families exist: disk files (files/kdbosfilemgr.h) and memory files that live only in the process
// (files/kdbmemfilemgr.h).
//
// Invariants
// - The manager's list holds at most one file object per name; names compare ignoring ASCII case
//   (CaseInsensitiveNames) and the list is kept sorted in that order, so lookups are binary searches.
// - A file object's open count equals the number of live streams on it. A file opened exclusively has
//   exactly one stream. A file with streams is never freed or renamed.
// - A failed create or open leaves the list as it was.
// - Lock order: the manager's section, then a file's section. Every list operation runs under the
//   manager's section; every file operation under the file's section.
//
// Ownership: the manager owns its file objects; a caller owns the streams it gets. Streams must be
// destroyed before their manager. Destroying a stream releases it (ReleaseFile): when the last stream
// of a file goes, a temporary file is deleted; a memory file stays listed (it is the storage); a disk
// file object is freed unless the manager has exclusive file access (then its in-process locks live on
// in it).
//
// Positions: every stream has its own 64-bit position and reads and writes at it; a file object has no
// position of its own, so streams sharing a file never disturb each other's position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/kdbfilelocks.h"
#include "files/kdbfilemodes.h"
#include "frame/kdbcommon/kdbsections.h"
#include "frame/kdbcommon/kdbstream.h"

namespace kdb {

class TKDBFileManager;
class TKDBFileStream;

// One object per open file name, shared by all streams on it.
class TKDBFile {
 public:
  explicit TKDBFile(TKDBFileManager& manager);
  virtual ~TKDBFile();
  TKDBFile(const TKDBFile&) = delete;
  TKDBFile& operator=(const TKDBFile&) = delete;

  // Logical size in bytes.
  virtual int64_t GetSize() = 0;
  // Cuts or extends the file (new bytes read as zeros). Raises error 600 when that is not possible,
  // also for a negative size.
  virtual void SetSize(int64_t size) = 0;
  // Creation and last modification time as engine timestamps.
  virtual int64_t CreatedAt() = 0;
  virtual int64_t ModifiedAt() = 0;
  // requires: open count 0. Makes the file new and empty (replacing the content of an existing one) and
  // returns a read-write stream on it. Raises error 600 on failure, leaving the open count at 0.
  virtual std::unique_ptr<TKDBFileStream> Create() = 0;
  // Returns a new stream on the file, opening the storage first when the open count is 0. The stream is
  // read-only when `read_only` is asked or the file itself is read-only.
  virtual std::unique_ptr<TKDBFileStream> Open(bool read_only) = 0;
  // One stream released: the open count decreases; at 0 the storage is closed (disk files).
  virtual void Close();
  // requires: open count 0. Renames the storage and takes the new name.
  virtual void Rename(const std::string& new_name) = 0;
  // requires: open count 0. Removes the storage.
  virtual void Delete() = 0;
  // Asks the operating system to write its buffers to the device (disk files).
  virtual void Flush() = 0;
  // Copies up to `count` bytes at `position` into `buffer`; returns the number copied (0 at or beyond
  // the end, for a negative position or count) or -1 when the operating system fails.
  virtual int32_t Read(int64_t position, void* buffer, int32_t count) = 0;
  // Writes `count` bytes at `position`, extending the file; returns the number written (0 for a negative
  // position or count) or -1 on failure.
  virtual int32_t Write(int64_t position, const void* buffer, int32_t count) = 0;
  // Locks bytes offset..offset + length - 1 without waiting: true when granted, false at once when any
  // of them is locked already (or the range is invalid). Base: the in-process lock list only.
  virtual bool LockRange(int64_t offset, int64_t length);
  // Releases the lock that starts exactly at `offset` (its whole recorded range); false when there is
  // none. `length` is not compared.
  virtual bool UnlockRange(int64_t offset, int64_t length);

  TKDBFileManager& Manager() const { return manager_; }
  // Held by callers that need several operations to be seen as one (e.g. a header read and validation).
  TKDBCriticalSection& Section() { return section_; }
  const std::string& Name() const { return name_; }
  bool IsExclusive() const { return exclusive_; }
  bool IsOpenedForReading() const { return opened_for_reading_; }
  bool IsReadOnly() const { return read_only_; }
  bool IsTemporary() const { return temporary_; }
  bool IsHidden() const { return hidden_; }
  // Who besides the owner may use the file on disk (see files/kdbfilemodes.h).
  TKDBFilePrivacy Privacy() const { return privacy_; }
  int32_t OpenCount() const { return open_count_; }
  // Snapshot of the in-process lock list (sorted by start).
  std::vector<TKDBFileLock> Locks();

 protected:
  // Makes a stream through the manager's factory and counts it as an open.
  std::unique_ptr<TKDBFileStream> NewStream(bool read_only);

  TKDBFileManager& manager_;
  TKDBCriticalSection section_;
  bool exclusive_ = false;           // opened for one user only
  bool opened_for_reading_ = false;  // the storage is open with read access only
  bool read_only_ = false;           // the file itself cannot be written
  bool temporary_ = false;           // deleted when its last stream is released
  bool hidden_ = false;
  TKDBFilePrivacy privacy_ = fpOwnerAndGroup;
  std::string name_;                 // full path (disk) or the virtual name (memory)
  int32_t open_count_ = 0;           // live streams
  TKDBFileLockList locks_;

 private:
  friend class TKDBFileManager;
  void SetFlags(bool exclusive, bool hidden, bool temporary, TKDBFilePrivacy privacy);
};

// A stream over a file at the stream's own position.
class TKDBFileStream : public TKDBStream {
 public:
  // requires: `file` outlives the stream (its manager guarantees this for streams it hands out). The
  // stream counts as one open of the file (the file's NewStream counts it); destroying it releases it
  // to the manager.
  TKDBFileStream(TKDBFile& file, bool read_only);
  ~TKDBFileStream() override;
  TKDBFileStream(const TKDBFileStream&) = delete;
  TKDBFileStream& operator=(const TKDBFileStream&) = delete;

  int64_t GetPosition() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position; }
  int64_t GetSize() const override;
  // Raises "Access denied to the file %s" on a read-only stream.
  void SetSize(int64_t size) override;
  // Saturates instead of overflowing; never clamps to the size.
  int64_t Seek(int64_t offset, TKDBSeekOrigin origin) override;
  // Never negative: an operating-system failure reads as 0 bytes, which callers see as a short read.
  int32_t Read(void* buffer, int32_t count) override;
  // Raises "Access denied to the file %s" on a read-only stream (nothing is written). Otherwise never
  // negative: a failure writes 0 bytes, which callers see as a short write.
  int32_t Write(const void* buffer, int32_t count) override;
  void Flush();

  TKDBFile& File() const { return file_; }
  bool IsReadOnly() const { return read_only_; }
  bool IsExclusive() const { return exclusive_; }

 private:
  void CheckWritable() const;

  TKDBFile& file_;
  int64_t position_ = 0;
  bool exclusive_;  // copied from the file when the stream was made
  bool read_only_;  // the file is read-only or the opener asked for read-only access
};

// The abstract file manager. The virtual operations follow the order the engine defines for them; the
// base answers as a memory-resident manager (a file not in the list does not exist).
class TKDBFileManager {
 public:
  static constexpr int64_t kDefaultMaxFileSize = 2000000000;

  TKDBFileManager();
  virtual ~TKDBFileManager();
  TKDBFileManager(const TKDBFileManager&) = delete;
  TKDBFileManager& operator=(const TKDBFileManager&) = delete;

  // Only this process uses the files: disk files lock in-process only, stay listed when closed and are
  // opened exclusively for other processes.
  virtual bool ExclusiveFileAccess() const;
  // Files exist only in the list.
  virtual bool MemoryResident() const;
  // Names (in the list and in patterns) compare ignoring ASCII case.
  virtual bool CaseInsensitiveNames() const;
  // Largest size of a row file; also the base offset of row locks, so above any row file's size.
  virtual int64_t MaxRowFileSize() const;
  // Largest size of any other file.
  virtual int64_t MaxFileSize() const;
  // A new, empty file object of this manager's kind.
  virtual std::unique_ptr<TKDBFile> CreateFileObject() = 0;
  // The stream factory used by the files (see TKDBFile::NewStream).
  virtual std::unique_ptr<TKDBFileStream> CreateFileStream(TKDBFile& file, bool read_only);

  // Error raisers: every one ends in RaiseFileManagerError, i.e. error 600 with the text as parameter.
  [[noreturn]] virtual void RaiseFileManagerError(const std::string& text) const;
  [[noreturn]] virtual void RaiseCannotCreate(const std::string& name, const std::string& os_error) const;
  [[noreturn]] virtual void RaiseCannotOpen(const std::string& name, const std::string& os_error) const;
  [[noreturn]] virtual void RaiseAccessDenied(const std::string& name) const;
  [[noreturn]] virtual void RaiseNotFound(const std::string& name) const;
  [[noreturn]] virtual void RaiseCannotRename(const std::string& old_name, const std::string& new_name,
                                              const std::string& os_error) const;
  [[noreturn]] virtual void RaiseCannotDelete(const std::string& name, const std::string& os_error) const;

  // Appends the names of the files matching `pattern` ('*' and '?' wildcards in the name part; the
  // folder part names one folder) to `result`, without folder, sorted ignoring case, with or without
  // their extension. Base: the listed files.
  virtual void FindFiles(const std::string& pattern, bool with_extension, std::vector<std::string>& result);
  // The list first; disk managers then ask the file system. A missing file (or a folder) gives false or
  // 0.
  virtual bool FileExists(const std::string& name);
  virtual int64_t FileCreatedAt(const std::string& name);
  virtual int64_t FileModifiedAt(const std::string& name);
  virtual int64_t FileSize(const std::string& name);
  // Base: folders are virtual, so they always exist and creating or removing one succeeds.
  virtual bool DirectoryExists(const std::string& path);
  // Creates the missing folders of `path`, parents first; true when the folder exists afterwards.
  virtual bool CreateDirectory(const std::string& path);
  // Removes the last level of `path` (which must be empty); true on success.
  virtual bool RemoveDirectory(const std::string& path);

  // Makes `name` new and empty and returns a read-write stream on it. Raises "Access denied to the
  // file %s" when the file has a stream open. `privacy` gives the permission bits of a disk file (an
  // existing one is tightened to them).
  std::unique_ptr<TKDBFileStream> CreateFile(const std::string& name, bool exclusive, bool hidden,
                                             bool temporary, TKDBFilePrivacy privacy = fpOwnerAndGroup);
  // Returns a stream on `name`. Raises "Access denied to the file %s" when the file is open and either
  // it is open exclusively or `exclusive` is asked; "File %s not found" when a memory-resident manager
  // does not list it. A disk file opened for writing is tightened to `privacy` by its first open.
  std::unique_ptr<TKDBFileStream> OpenFile(const std::string& name, bool exclusive, bool hidden,
                                           bool read_only, TKDBFilePrivacy privacy = fpOwnerAndGroup);
  // Raises "Access denied to the file %s" when `new_name` is listed or `old_name` is open.
  void RenameFile(const std::string& old_name, const std::string& new_name);
  // Raises "Access denied to the file %s" when the file is open.
  void DeleteFile(const std::string& name);
  // Called by a stream being destroyed; see the ownership note above. Never throws.
  void ReleaseFile(TKDBFile& file) noexcept;

  TKDBCriticalSection& Section() { return section_; }
  // The listed names in list order (diagnostics and tests).
  std::vector<std::string> ListedFiles();

 protected:
  // requires: the manager's section is held. The listed file of that name, or null.
  TKDBFile* FindListed(const std::string& name);
  // Rename and delete of a file that is not listed. Base: "File %s not found".
  virtual void RenameUnlisted(const std::string& old_name, const std::string& new_name);
  virtual void DeleteUnlisted(const std::string& name);

 private:
  // Raises through RaiseFileManagerError, falling back to the plain error if an override returns.
  [[noreturn]] void Fail(const std::string& text) const;
  int CompareNames(const std::string& a, const std::string& b) const;
  // Index of the first listed file not ordered before `name`.
  size_t LowerBound(const std::string& name) const;
  size_t IndexOf(const TKDBFile& file) const;
  void Insert(std::unique_ptr<TKDBFile> file);
  // requires: the manager's section is held and `file` is closed. Runs `action` (its create or open)
  // with the given flags; a failure puts the old flags back.
  static std::unique_ptr<TKDBFileStream> WithFlags(TKDBFile& file, bool exclusive, bool hidden, bool temporary,
                                                   TKDBFilePrivacy privacy,
                                                   const std::function<std::unique_ptr<TKDBFileStream>()>& action);

  TKDBCriticalSection section_;
  std::vector<std::unique_ptr<TKDBFile>> files_;  // sorted by name
};

}  // namespace kdb
