// One running process per name on this machine: a lock file locked with flock.
//
// The lock file lives in the lock folder (paths.h) and is named after the instance name, with every
// "/" replaced by "_" (so that no name can reach another folder) and ".lock" appended; a name too long
// for a file name is shortened and given a hash of the whole name. The lock belongs to the open file:
// it ends when the object is destroyed or the process ends in any way, so a crashed process never
// blocks the next start. The file itself stays (removing it would race with a starting process); it
// holds the process id of the last owner, for people looking at it.
#pragma once

#include <memory>
#include <string>

namespace kdb {

class TInstanceLock {
 public:
  // Takes the lock named `name` in `folder` (created when missing). Returns null when another open
  // file, in this process or another, holds it. Raises EPlatformError when the file cannot be opened.
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& folder, const std::string& name);
  // The lock file's name for an instance name.
  static std::string FileNameFor(const std::string& name);

  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  const std::string& Path() const { return path_; }

 private:
  TInstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

}  // namespace kdb
