/*
 * Implements whole-file reads, file replacement through a temporary sibling and rename, and
 * recursive folder creation; every failure goes through RaisePlatformError. TDescriptor owns each
 * opened descriptor, so a raise part-way still closes it. WriteAll and SyncFolder are the helpers
 * that WriteFileSafely relies on.
 */
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/kdbfilenames.h"
#include "platform/platformerror.h"

namespace kdb {

void RaisePlatformError(const std::string& action, const std::string& path, int error_number) {
  throw EPlatformError(action + " " + path + " (" + OSErrorText(error_number) + ")");
}

namespace {

// Closes a descriptor when the scope ends.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() {
    // A negative descriptor, from a failed open or after Close, is not closed.
    if (fd_ >= 0) close(fd_);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now and reports the result of close.
  int Close() {
    const int result = close(fd_);
    // Marks the descriptor closed so the destructor does not close it a second time.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = write(fd, content.data() + done, content.size() - done);
    if (written < 0) {
      // An interrupted write is retried; a partial write only advances `done`, and the loop
      // continues from there.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  TDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) fsync(fd.Get());  // best effort: some file systems refuse fsync on folders
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  TDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    // A missing file is the only failure that is not raised; errno is read before anything else
    // can change it.
    if (errno == ENOENT) return std::nullopt;
    RaisePlatformError("Cannot open the file", path, errno);
  }
  std::string content;
  // Reads in 64 KiB chunks, retrying interrupted reads, until read returns 0.
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaisePlatformError("Cannot read the file", path, errno);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

void WriteFileSafely(const std::string& path, const std::string& content, mode_t mode) {
  // mkostemp fills in the XXXXXX in place; the temporary file sits beside the target, so the
  // rename stays within one file system.
  std::string temp_path = path + ".XXXXXX";
  TDescriptor fd(mkostemp(temp_path.data(), O_CLOEXEC));
  if (fd.Get() < 0) RaisePlatformError("Cannot create a temporary file for", path, errno);
  int failure = 0;
  // The first failing step stops the chain through short-circuit evaluation, and its errno is
  // kept.
  if (!WriteAll(fd.Get(), content) || fchmod(fd.Get(), mode) != 0 || fsync(fd.Get()) != 0) failure = errno;
  // Close is always attempted, but its error is recorded only when nothing failed before it.
  if (fd.Close() != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temp_path.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // On any failure the temporary file is removed and the target keeps its old content.
    unlink(temp_path.c_str());
    RaisePlatformError("Cannot write the file", path, failure);
  }
  // Flushes the folder after the rename so the new directory entry reaches the disk.
  SyncFolder(FolderOfPath(path));
}

void CreateFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  size_t position = 0;
  while (position != std::string::npos) {
    // Visits each prefix ending before a "/", then the whole path: "/a/b" yields "/a" and then
    // "/a/b"; "a/b" yields "a" and then "a/b".
    position = path.find('/', position + 1);
    const std::string part = path.substr(0, position);
    if (part.empty() || part == "/") continue;
    if (mkdir(part.c_str(), mode) == 0) continue;
    const int error_number = errno;
    struct stat info {};
    // EEXIST is accepted only when the existing entry is a folder; any other entry raises ENOTDIR.
    if (error_number == EEXIST && stat(part.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      RaisePlatformError("Cannot create the folder", part, ENOTDIR);
    }
    RaisePlatformError("Cannot create the folder", part, error_number);
  }
}

}  // namespace kdb
