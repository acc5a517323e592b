#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "files/kdbfilemodes.h"
#include "platform/platformerror.h"
#include "platform/safefile.h"

namespace kdb {

namespace {

constexpr size_t kMaxNameLength = 200;  // leaves room for the hash and ".lock" within 255 bytes

uint64_t HashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string TInstanceLock::FileNameFor(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (file.empty() || file == "." || file == "..") file = "_" + file;
  if (file.size() > kMaxNameLength) {
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(HashOf(name)));
    file = file.substr(0, kMaxNameLength - 17) + "-" + hash;
  }
  return file + ".lock";
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& folder, const std::string& name) {
  CreateFolders(folder);
  const std::string path = folder + "/" + FileNameFor(name);
  // O_NOFOLLOW: the lock folder may be shared by every user; a planted link must not redirect the open.
  // No access for others: whoever can open the file can also lock it and so pass for a running copy.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, FileModeOf(fpOwnerAndGroup));
  if (fd < 0) RaisePlatformError("Cannot open the lock file", path, errno);
  RestrictFileMode(fd, path, fpOwnerAndGroup);
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error_number = errno;
    close(fd);
    if (error_number == EWOULDBLOCK) return nullptr;
    RaisePlatformError("Cannot lock the file", path, error_number);
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The process id is a courtesy to people; the lock holds without it.
  }
  return std::unique_ptr<TInstanceLock>(new TInstanceLock(fd, path));
}

TInstanceLock::~TInstanceLock() { close(fd_); }

}  // namespace kdb
