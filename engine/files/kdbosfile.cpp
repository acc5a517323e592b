// TKDBOSFile: a disk file reached through one POSIX descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>

#include "files/kdbfilenames.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdbdatetime.h"

namespace kdb {

namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Sets or clears an open-file-description lock without waiting; true when done.
bool SetOSLock(int handle, int64_t offset, int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;  // required for open-file-description locks
  return fcntl(handle, F_OFD_SETLK, &lock) == 0;
}

// Takes the share byte for an open of the given kind. False only when another open file holds it in a
// conflicting way; a file system without locks lets the open go on unguarded.
bool TakeShareByte(int handle, bool exclusive, bool writable) {
  // A descriptor open for reading only cannot hold a write lock: it shares the byte for reading.
  const short type = exclusive && writable ? F_WRLCK : F_RDLCK;
  if (SetOSLock(handle, TKDBOSFile::kShareByte, 1, type)) return true;
  return errno != EAGAIN && errno != EACCES;
}

}  // namespace

TKDBOSFile::TKDBOSFile(TKDBFileManager& manager) : TKDBFile(manager) {}

TKDBOSFile::~TKDBOSFile() { CloseHandle(); }

int64_t TKDBOSFile::GetSize() {
  std::lock_guard guard(section_);
  struct stat info {};
  const int result = handle_ >= 0 ? fstat(handle_, &info) : stat(name_.c_str(), &info);
  return result == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

void TKDBOSFile::SetSize(int64_t size) {
  std::lock_guard guard(section_);
  int error = 0;
  if (size < 0) {
    error = EINVAL;
  } else if (handle_ < 0) {
    error = EBADF;
  } else {
    while (ftruncate(handle_, size) != 0) {
      if (errno != EINTR) {
        error = errno;
        break;
      }
    }
  }
  if (error != 0) {
    manager_.RaiseFileManagerError("Cannot set the size of the file " + name_ + " to " + std::to_string(size) +
                                   " (OS Error: " + OSErrorText(error) + ")");
  }
}

int64_t TKDBOSFile::CreatedAt() {
  std::lock_guard guard(section_);
  return osfiles::FileTime(handle_, name_, true);
}

int64_t TKDBOSFile::ModifiedAt() {
  std::lock_guard guard(section_);
  return osfiles::FileTime(handle_, name_, false);
}

std::unique_ptr<TKDBFileStream> TKDBOSFile::Create() {
  {
    std::lock_guard guard(section_);
    struct stat info {};
    if (stat(name_.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) manager_.RaiseCannotCreate(name_, OSErrorText(EISDIR));
      if ((info.st_mode & kAnyWriteBit) == 0) manager_.RaiseCannotCreate(name_, OSErrorText(EACCES));
    }
    // Emptied in place rather than removed and made anew: another process may hold the file open and
    // lock ranges in it, and those must stay on the same file. It is emptied only once the share byte
    // shows that no other process holds it exclusively.
    const int handle = open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FileModeOf(privacy_));
    if (handle < 0) manager_.RaiseCannotCreate(name_, OSErrorText(errno));
    if (!TakeShareByte(handle, OpensExclusively(), true)) {
      close(handle);
      manager_.RaiseCannotCreate(name_, kFileInUseText);
    }
    if (ftruncate(handle, 0) != 0) {
      const int error = errno;
      close(handle);
      manager_.RaiseCannotCreate(name_, OSErrorText(error));
    }
    RestrictFileMode(handle, name_, privacy_);
    CloseHandle();
    handle_ = handle;
    opened_for_reading_ = false;
    read_only_ = false;
  }
  return StreamOrClose(false);
}

std::unique_ptr<TKDBFileStream> TKDBOSFile::Open(bool read_only) {
  {
    std::lock_guard guard(section_);
    if (open_count_ == 0) {
      opened_for_reading_ = false;
      read_only_ = false;
      struct stat info {};
      if (stat(name_.c_str(), &info) != 0) manager_.RaiseCannotOpen(name_, OSErrorText(errno));
      if (S_ISDIR(info.st_mode)) manager_.RaiseCannotOpen(name_, OSErrorText(EISDIR));
      if ((info.st_mode & kAnyWriteBit) == 0) {
        opened_for_reading_ = true;
        read_only_ = true;
      }
      int handle = open(name_.c_str(), (opened_for_reading_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      if (handle < 0 && !opened_for_reading_) {
        // Not writable by this process: a read-only file for us.
        opened_for_reading_ = true;
        read_only_ = true;
        handle = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
      }
      if (handle < 0) manager_.RaiseCannotOpen(name_, OSErrorText(errno));
      // The path may have been replaced by a folder between the checks and the open.
      if (fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(handle);
        manager_.RaiseCannotOpen(name_, OSErrorText(EISDIR));
      }
      if (!TakeShareByte(handle, OpensExclusively(), !opened_for_reading_)) {
        close(handle);
        manager_.RaiseCannotOpen(name_, kFileInUseText);
      }
      if (!opened_for_reading_) RestrictFileMode(handle, name_, privacy_);
      CloseHandle();
      handle_ = handle;
    }
  }
  return StreamOrClose(read_only);
}

void TKDBOSFile::Close() {
  std::lock_guard guard(section_);
  if (open_count_ > 0) --open_count_;
  if (open_count_ > 0) return;
  CloseHandle();
  // Closing the descriptor dropped the operating system's locks; the in-process list must follow,
  // except under exclusive file access where the list is the only record and outlives the descriptor.
  if (!manager_.ExclusiveFileAccess()) locks_.Clear();
}

void TKDBOSFile::Rename(const std::string& new_name) {
  std::lock_guard guard(section_);
  const int error = osfiles::RenameNoReplace(name_, new_name);
  if (error != 0) manager_.RaiseCannotRename(name_, new_name, OSErrorText(error));
  name_ = new_name;
}

void TKDBOSFile::Delete() {
  std::lock_guard guard(section_);
  if (unlink(name_.c_str()) != 0) manager_.RaiseCannotDelete(name_, OSErrorText(errno));
}

void TKDBOSFile::Flush() {
  std::lock_guard guard(section_);
  if (handle_ < 0) return;
  if (fsync(handle_) != 0) {
    manager_.RaiseFileManagerError("Cannot flush the file " + name_ + " (OS Error: " + OSErrorText(errno) + ")");
  }
}

// Reads and writes do not take the file's section: pread and pwrite carry their own offset, and the
// descriptor stays open while any stream (and so any caller) exists.
int32_t TKDBOSFile::Read(int64_t position, void* buffer, int32_t count) {
  if (position < 0 || count <= 0 || position > std::numeric_limits<int64_t>::max() - count) return 0;
  if (handle_ < 0) return -1;
  auto* target = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t got = pread(handle_, target + done, static_cast<size_t>(count - done), position + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;  // end of file
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t TKDBOSFile::Write(int64_t position, const void* buffer, int32_t count) {
  if (position < 0 || count <= 0) return 0;
  if (handle_ < 0 || position > std::numeric_limits<int64_t>::max() - count) return -1;
  const auto* source = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(handle_, source + done, static_cast<size_t>(count - done), position + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
  }
  return done;
}

bool TKDBOSFile::LockRange(int64_t offset, int64_t length) {
  std::lock_guard guard(section_);
  // The share byte is not a range a caller can lock (nor, by unlocking, release).
  if (offset < 0 || offset >= kShareByte || length > kShareByte - offset) return false;
  if (!locks_.Add(offset, length)) return false;
  if (manager_.ExclusiveFileAccess()) return true;
  // A descriptor open for reading only cannot hold a write lock.
  const short type = opened_for_reading_ ? F_RDLCK : F_WRLCK;
  if (handle_ >= 0 && SetOSLock(handle_, offset, length, type)) return true;
  locks_.Remove(offset);
  return false;
}

bool TKDBOSFile::UnlockRange(int64_t offset, int64_t /*length*/) {
  std::lock_guard guard(section_);
  const std::optional<TKDBFileLock> lock = locks_.Remove(offset);
  if (!lock) return false;
  if (!manager_.ExclusiveFileAccess() && handle_ >= 0) SetOSLock(handle_, lock->start, lock->length, F_UNLCK);
  return true;
}

std::unique_ptr<TKDBFileStream> TKDBOSFile::StreamOrClose(bool read_only) {
  try {
    return NewStream(read_only);
  } catch (...) {
    std::lock_guard guard(section_);
    if (open_count_ == 0) CloseHandle();
    throw;
  }
}

bool TKDBOSFile::OpensExclusively() const { return exclusive_ || manager_.ExclusiveFileAccess(); }

void TKDBOSFile::CloseHandle() {
  if (handle_ < 0) return;
  close(handle_);
  handle_ = -1;
}

}  // namespace kdb
