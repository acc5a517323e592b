// The standard and large disk file managers and the file-system helpers they share with TKDBOSFile.
#include "files/kdbosfilemgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "files/kdbfilenames.h"
#include "frame/kdbdatetime.h"

namespace kdb {

namespace osfiles {

int RenameNoReplace(const std::string& old_name, const std::string& new_name) {
  // renameat2 with RENAME_NOREPLACE fails with EEXIST when the target exists; only EINVAL or
  // ENOSYS, meaning the file system or kernel lacks the flag, fall back to a check followed by a
  // plain rename.
  if (renameat2(AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename without replacing: check first (a small window remains).
  struct stat info {};
  // lstat, so a target that is a broken symbolic link still counts as existing and is not
  // replaced.
  if (lstat(new_name.c_str(), &info) == 0) return EEXIST;
  return rename(old_name.c_str(), new_name.c_str()) == 0 ? 0 : errno;
}

int64_t FileTime(int handle, const std::string& path, bool creation) {
  struct statx info {};
  const unsigned int mask = STATX_TYPE | STATX_MTIME | (creation ? STATX_BTIME : 0U);
  // With AT_EMPTY_PATH and an empty path, statx describes the open descriptor itself, so an open
  // file that was renamed still answers.
  const int result = handle >= 0 ? statx(handle, "", AT_EMPTY_PATH, mask, &info)
                                 : statx(AT_FDCWD, path.c_str(), 0, mask, &info);
  if (result != 0 || S_ISDIR(info.stx_mode)) return 0;
  // stx_mask reports which fields were filled; where no birth time is recorded STATX_BTIME stays
  // clear and the modification time is used.
  const struct statx_timestamp& time =
      creation && (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
  return LocalTimestampFromUnix(static_cast<time_t>(time.tv_sec), static_cast<int32_t>(time.tv_nsec / 1000000));
}

}  // namespace osfiles

namespace {

// Regular (non-folder) file on disk; fills `info` when it exists.
bool StatFile(const std::string& name, struct stat& info) {
  // stat follows symbolic links, so a link to a regular file counts and a broken link does not.
  return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Keeps at least one character: "/a/b//" gives "/a/b" and "//" gives "/".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool TKDBOSFileManager::ExclusiveFileAccess() const { return false; }
bool TKDBOSFileManager::MemoryResident() const { return false; }
int64_t TKDBOSFileManager::MaxRowFileSize() const { return kMaxStandardFileSize; }
int64_t TKDBOSFileManager::MaxFileSize() const { return kMaxStandardFileSize; }

std::unique_ptr<TKDBFile> TKDBOSFileManager::CreateFileObject() { return std::make_unique<TKDBOSFile>(*this); }

void TKDBOSFileManager::FindFiles(const std::string& pattern, bool with_extension,
                                  std::vector<std::string>& result) {
  const std::string folder = FolderOfPath(pattern);
  const std::string name_pattern = NameOfPath(pattern);
  const bool ignore_case = CaseInsensitiveNames();
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  // Entries are gathered, sorted and only then appended, so names already in result stay first and
  // keep their order.
  std::vector<std::string> found;
  while (const struct dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchFilePattern(name_pattern, name, ignore_case)) continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems leave d_type unknown; such entries, like links, are typed by fstatat on
    // the open folder's descriptor.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info {};
      // A link is judged by its target; a broken link is no file.
      is_folder = fstatat(dirfd(directory), entry->d_name, &info, 0) != 0 || S_ISDIR(info.st_mode);
    }
    if (is_folder) continue;
    found.push_back(with_extension ? name : NameWithoutExtension(name));
  }
  closedir(directory);
  SortFileNames(found);
  result.insert(result.end(), found.begin(), found.end());
}

bool TKDBOSFileManager::FileExists(const std::string& name) {
  // The base manager's answer is taken first; otherwise only a non-folder on disk exists.
  if (TKDBFileManager::FileExists(name)) return true;
  struct stat info {};
  return StatFile(name, info);
}

int64_t TKDBOSFileManager::FileCreatedAt(const std::string& name) {
  {
    // The manager's section is held only for the lookup and the listed file's answer; an unlisted
    // file is queried by path outside the lock.
    std::lock_guard guard(Section());
    if (TKDBFile* file = FindListed(name)) return file->CreatedAt();
  }
  return osfiles::FileTime(-1, name, true);
}

int64_t TKDBOSFileManager::FileModifiedAt(const std::string& name) {
  {
    std::lock_guard guard(Section());
    if (TKDBFile* file = FindListed(name)) return file->ModifiedAt();
  }
  return osfiles::FileTime(-1, name, false);
}

int64_t TKDBOSFileManager::FileSize(const std::string& name) {
  {
    std::lock_guard guard(Section());
    // A listed file reports its own end of file; a missing unlisted file or a folder gives 0.
    if (TKDBFile* file = FindListed(name)) return file->GetSize();
  }
  struct stat info {};
  return StatFile(name, info) ? static_cast<int64_t>(info.st_size) : 0;
}

bool TKDBOSFileManager::DirectoryExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool TKDBOSFileManager::CreateDirectory(const std::string& path) {
  const std::string folder = WithoutTrailingSlashes(path);
  // Nothing, the root or the current folder always exist.
  if (folder.empty() || folder == "/" || folder == ".") return true;
  if (DirectoryExists(folder)) return true;
  const std::string parent = FolderOfPath(folder);
  // Parents are made first, recursively; the parent != folder test ends the recursion when
  // FolderOfPath cannot shorten the path.
  if (parent != folder && !CreateDirectory(parent)) return false;
  if (mkdir(folder.c_str(), FolderModeOf(fpOwnerAndGroup)) == 0) return true;
  // EEXIST with a folder now in place means it appeared between the check and mkdir, which still
  // counts as success.
  return errno == EEXIST && DirectoryExists(folder);
}

bool TKDBOSFileManager::RemoveDirectory(const std::string& path) {
  // rmdir removes only an empty folder; anything else gives false.
  return !path.empty() && rmdir(WithoutTrailingSlashes(path).c_str()) == 0;
}

void TKDBOSFileManager::RenameUnlisted(const std::string& old_name, const std::string& new_name) {
  const int error = osfiles::RenameNoReplace(old_name, new_name);
  // Unlike TKDBOSFile::Rename, no stored name changes here, since the file is not listed in this
  // process.
  if (error != 0) RaiseCannotRename(old_name, new_name, OSErrorText(error));
}

void TKDBOSFileManager::DeleteUnlisted(const std::string& name) {
  if (unlink(name.c_str()) != 0) RaiseCannotDelete(name, OSErrorText(errno));
}

int64_t TKDBLargeOSFileManager::MaxRowFileSize() const { return kMaxLargeRowFileSize; }
int64_t TKDBLargeOSFileManager::MaxFileSize() const { return kMaxLargeFileSize; }

}  // namespace kdb
