// Disk files: the operating-system file managers and their file object.
//
// A disk file object holds one POSIX file descriptor shared by all streams of the file in this process;
// streams read and write with pread/pwrite at their own positions, so there is no shared seek position.
//
// Mapping of the file flags to this platform
// - read-only: a file whose permission bits grant no write access to anyone, or one that cannot be
//   opened for writing (then it is opened for reading only). Permission bits are checked explicitly
//   because a privileged process could otherwise write files that are marked read-only.
// - exclusive: enforced inside the process by the manager's list (another open is refused while the
//   file is open exclusively), and between processes by the share byte below.
// - temporary: the file is deleted when its last stream in this process is released.
// - hidden: recorded only; the file system has no such attribute.
// - privacy: the permission bits of a new file, and those an existing file is tightened to when it is
//   opened for writing (files/kdbfilemodes.h).
//
// Sharing between processes: every open descriptor holds an open-file-description lock on the share
// byte, the last byte a file offset can name (no caller may lock it). A file opened exclusively, or by
// a manager with exclusive file access, holds it for writing; any other open holds it for reading. So a
// file that one process opened exclusively refuses every open and create of another process, and a
// file open in another process refuses an exclusive open, with "Cannot open file %s (OS Error: The file
// is in use by another process)" (or "Cannot create file ..."). The lock goes with the descriptor, so a
// process that dies frees its files at once. A descriptor open for reading only can hold the byte for
// reading only: it keeps exclusive openers out but not other readers and writers. The byte is far
// beyond every range the lock manager uses, and locks of one open file never conflict with each other,
// so it does not disturb the byte-range locks below.
//
// Byte-range locks come in two layers unless the manager has exclusive file access: the file's
// in-process lock list keeps the sessions of this process apart (they share one descriptor, and locks
// taken through one open file never conflict with each other), and open-file-description locks
// (F_OFD_SETLK, never waiting) keep other processes out. These are released by the kernel when the
// descriptor is closed or the process dies, and may lie beyond the end of the file. A file open for
// reading only takes read locks, which still conflict with any lock another process holds through a
// writable descriptor. Under exclusive file access only the in-process list is used.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "files/kdbfilemgr.h"

namespace kdb {

class TKDBOSFile : public TKDBFile {
 public:
  // The byte whose lock tells other processes how the file is open (see above).
  static constexpr int64_t kShareByte = std::numeric_limits<int64_t>::max();
  // The reason given when another process's open keeps this one out.
  static constexpr const char* kFileInUseText = "The file is in use by another process";

  explicit TKDBOSFile(TKDBFileManager& manager);
  // Closes the descriptor when still open.
  ~TKDBOSFile() override;

  // End of file (0 when it cannot be read).
  int64_t GetSize() override;
  // Raises "Cannot set the size of the file %s to %s (OS Error: %s)" on failure.
  void SetSize(int64_t size) override;
  // Creation time when the file system records it, else the last modification time.
  int64_t CreatedAt() override;
  int64_t ModifiedAt() override;
  // Raises "Cannot create file %s (OS Error: %s)"; a read-only file, or one another process holds
  // exclusively, is not replaced.
  std::unique_ptr<TKDBFileStream> Create() override;
  // Raises "Cannot open file %s (OS Error: %s)", also for a folder and for a file the sharing rules
  // above keep out.
  std::unique_ptr<TKDBFileStream> Open(bool read_only) override;
  void Close() override;
  // Never replaces an existing file. Raises "Cannot rename the file %s to %s (OS Error: %s)".
  void Rename(const std::string& new_name) override;
  // Raises "Cannot delete the file %s (OS Error: %s)".
  void Delete() override;
  // Raises "Cannot flush the file %s (OS Error: %s)" when the device does not take the data.
  void Flush() override;
  int32_t Read(int64_t position, void* buffer, int32_t count) override;
  int32_t Write(int64_t position, const void* buffer, int32_t count) override;
  // False also for a range that reaches the share byte.
  bool LockRange(int64_t offset, int64_t length) override;
  bool UnlockRange(int64_t offset, int64_t length) override;

  // The descriptor, -1 while the file is closed.
  int Handle() const { return handle_; }

 private:
  // Returns a new stream; closes the descriptor again when the stream cannot be made for a first open.
  std::unique_ptr<TKDBFileStream> StreamOrClose(bool read_only);
  // Exclusive for other processes: opened exclusively or under exclusive file access.
  bool OpensExclusively() const;
  void CloseHandle();

  int handle_ = -1;
};

// Standard disk files: 4,000,000,000 bytes at most for every kind of file.
class TKDBOSFileManager : public TKDBFileManager {
 public:
  static constexpr int64_t kMaxStandardFileSize = 4000000000;

  // False here; the engine's managers answer from the engine setting.
  bool ExclusiveFileAccess() const override;
  bool MemoryResident() const override;
  int64_t MaxRowFileSize() const override;
  int64_t MaxFileSize() const override;
  std::unique_ptr<TKDBFile> CreateFileObject() override;

  // Enumerates the pattern's folder (not its sub-folders), skipping folders; a missing folder gives
  // nothing.
  void FindFiles(const std::string& pattern, bool with_extension, std::vector<std::string>& result) override;
  bool FileExists(const std::string& name) override;
  int64_t FileCreatedAt(const std::string& name) override;
  int64_t FileModifiedAt(const std::string& name) override;
  int64_t FileSize(const std::string& name) override;
  bool DirectoryExists(const std::string& path) override;
  bool CreateDirectory(const std::string& path) override;
  bool RemoveDirectory(const std::string& path) override;

 protected:
  // Rename and delete on disk of files that are not open in this process.
  void RenameUnlisted(const std::string& old_name, const std::string& new_name) override;
  void DeleteUnlisted(const std::string& name) override;
};

// Large disk files: 128,000,000,000 bytes for row files, 1,000,000,000,000 for the others.
class TKDBLargeOSFileManager : public TKDBOSFileManager {
 public:
  static constexpr int64_t kMaxLargeRowFileSize = 128000000000;
  static constexpr int64_t kMaxLargeFileSize = 1000000000000;

  int64_t MaxRowFileSize() const override;
  int64_t MaxFileSize() const override;
};

// File-system helpers shared by the disk file and its managers.
namespace osfiles {
// Renames without replacing an existing target; returns 0 or an error number.
int RenameNoReplace(const std::string& old_name, const std::string& new_name);
// Time of a file as an engine timestamp, through the descriptor when it is not -1 else through the path;
// 0 for a missing file or a folder. `creation` asks for the creation time (the modification time when
// the file system has none).
int64_t FileTime(int handle, const std::string& path, bool creation);
}  // namespace osfiles

}  // namespace kdb
