// TKDBFileManager: the sorted list of file objects and the create, open, release, rename and delete
// rules shared by all managers.
#include "files/kdbfilemgr.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "files/kdbfilenames.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"

namespace kdb {

TKDBFileManager::TKDBFileManager() = default;

// Streams hold a reference to their file and call the manager's ReleaseFile when destroyed, so no
// stream may outlive this destructor.
TKDBFileManager::~TKDBFileManager() {
  // Last to first, like every list of the engine.
  while (!files_.empty()) files_.pop_back();
}

// These are the base defaults: shared access, memory-resident, case-insensitive names, and
// kDefaultMaxFileSize for both limits. They steer ReleaseFile's dropping, OpenFile's not-found
// rule and every name comparison.
bool TKDBFileManager::ExclusiveFileAccess() const { return false; }
bool TKDBFileManager::MemoryResident() const { return true; }
bool TKDBFileManager::CaseInsensitiveNames() const { return true; }
int64_t TKDBFileManager::MaxRowFileSize() const { return kDefaultMaxFileSize; }
int64_t TKDBFileManager::MaxFileSize() const { return kDefaultMaxFileSize; }

std::unique_ptr<TKDBFileStream> TKDBFileManager::CreateFileStream(TKDBFile& file, bool read_only) {
  return std::make_unique<TKDBFileStream>(file, read_only);
}

void TKDBFileManager::RaiseFileManagerError(const std::string& text) const { RaiseError(emFileManager, {text}); }

// Every Raise helper of this file ends here, so each of them always throws, whatever
// RaiseFileManagerError is overridden to do.
void TKDBFileManager::Fail(const std::string& text) const {
  RaiseFileManagerError(text);
  // Reached only through an override that returns: the error must still be raised.
  RaiseError(emFileManager, {text});
}

void TKDBFileManager::RaiseCannotCreate(const std::string& name, const std::string& os_error) const {
  Fail("Cannot create file " + name + " (OS Error: " + os_error + ")");
}

void TKDBFileManager::RaiseCannotOpen(const std::string& name, const std::string& os_error) const {
  Fail("Cannot open file " + name + " (OS Error: " + os_error + ")");
}

void TKDBFileManager::RaiseAccessDenied(const std::string& name) const {
  Fail("Access denied to the file " + name);
}

void TKDBFileManager::RaiseNotFound(const std::string& name) const {
  Fail("File " + name + " not found");
}

void TKDBFileManager::RaiseCannotRename(const std::string& old_name, const std::string& new_name,
                                        const std::string& os_error) const {
  Fail("Cannot rename the file " + old_name + " to " + new_name + " (OS Error: " + os_error +
                        ")");
}

void TKDBFileManager::RaiseCannotDelete(const std::string& name, const std::string& os_error) const {
  Fail("Cannot delete the file " + name + " (OS Error: " + os_error + ")");
}

void TKDBFileManager::FindFiles(const std::string& pattern, bool with_extension,
                                std::vector<std::string>& result) {
  // Only listed objects are searched. Folders are compared with CompareNames, and names are
  // matched against the pattern using the manager's case rule.
  const std::string folder = FolderOfPath(pattern);
  const std::string name_pattern = NameOfPath(pattern);
  const bool ignore_case = CaseInsensitiveNames();
  std::vector<std::string> found;
  {
    // Matches are collected under the section and sorted after it is released. They are appended
    // to `result`, which is not cleared first.
    std::lock_guard guard(section_);
    for (const auto& file : files_) {
      if (CompareNames(FolderOfPath(file->Name()), folder) != 0) continue;
      const std::string name = NameOfPath(file->Name());
      if (!MatchFilePattern(name_pattern, name, ignore_case)) continue;
      found.push_back(with_extension ? name : NameWithoutExtension(name));
    }
  }
  SortFileNames(found);
  result.insert(result.end(), found.begin(), found.end());
}

bool TKDBFileManager::FileExists(const std::string& name) {
  std::lock_guard guard(section_);
  return FindListed(name) != nullptr;
}

int64_t TKDBFileManager::FileCreatedAt(const std::string& name) {
  std::lock_guard guard(section_);
  TKDBFile* file = FindListed(name);
  // An unlisted name gives 0 here and in the next two queries.
  return file != nullptr ? file->CreatedAt() : 0;
}

int64_t TKDBFileManager::FileModifiedAt(const std::string& name) {
  std::lock_guard guard(section_);
  TKDBFile* file = FindListed(name);
  return file != nullptr ? file->ModifiedAt() : 0;
}

int64_t TKDBFileManager::FileSize(const std::string& name) {
  std::lock_guard guard(section_);
  TKDBFile* file = FindListed(name);
  return file != nullptr ? file->GetSize() : 0;
}

// The base has no folders: every folder exists, and creating or removing one succeeds.
bool TKDBFileManager::DirectoryExists(const std::string& /*path*/) { return true; }
bool TKDBFileManager::CreateDirectory(const std::string& /*path*/) { return true; }
bool TKDBFileManager::RemoveDirectory(const std::string& /*path*/) { return true; }

std::unique_ptr<TKDBFileStream> TKDBFileManager::CreateFile(const std::string& name, bool exclusive,
                                                            bool hidden, bool temporary,
                                                            TKDBFilePrivacy privacy) {
  std::lock_guard guard(section_);
  // A listed file is created anew in place, but only when no stream is open on it.
  if (TKDBFile* file = FindListed(name)) {
    if (file->OpenCount() > 0) RaiseAccessDenied(name);
    // WithFlags puts the old flags back if Create throws, so a failed re-create leaves the object
    // as it was.
    return WithFlags(*file, exclusive, hidden, temporary, privacy, [file] { return file->Create(); });
  }
  files_.reserve(files_.size() + 1);  // so that the insert below cannot fail after the create
  std::unique_ptr<TKDBFile> file = CreateFileObject();
  file->name_ = name;
  file->SetFlags(exclusive, hidden, temporary, privacy);
  // The file is created before its object is listed. A Create that throws frees the object, and
  // the list is unchanged.
  std::unique_ptr<TKDBFileStream> stream = file->Create();
  Insert(std::move(file));
  return stream;
}

std::unique_ptr<TKDBFileStream> TKDBFileManager::OpenFile(const std::string& name, bool exclusive, bool hidden,
                                                          bool read_only, TKDBFilePrivacy privacy) {
  std::lock_guard guard(section_);
  if (TKDBFile* file = FindListed(name)) {
    // A file already open can be opened again only when neither the existing opening nor this one
    // is exclusive. The flags of the first opener stay.
    if (file->OpenCount() > 0) {
      if (file->IsExclusive() || exclusive) RaiseAccessDenied(name);
      return file->Open(read_only);
    }
    // With no stream open, the flags are taken from this call, except temporary, which is kept
    // from the object.
    return WithFlags(*file, exclusive, hidden, file->IsTemporary(), privacy,
                     [file, read_only] { return file->Open(read_only); });
  }
  // A memory-resident manager has nothing outside its list, so an unlisted name is not found.
  // Otherwise a new object is made, opened, and listed.
  if (MemoryResident()) RaiseNotFound(name);
  files_.reserve(files_.size() + 1);
  std::unique_ptr<TKDBFile> file = CreateFileObject();
  file->name_ = name;
  file->SetFlags(exclusive, hidden, false, privacy);
  std::unique_ptr<TKDBFileStream> stream = file->Open(read_only);
  Insert(std::move(file));
  return stream;
}

std::unique_ptr<TKDBFileStream> TKDBFileManager::WithFlags(
    TKDBFile& file, bool exclusive, bool hidden, bool temporary, TKDBFilePrivacy privacy,
    const std::function<std::unique_ptr<TKDBFileStream>()>& action) {
  // The current flags are kept so that they can be restored if the action throws.
  const bool old_exclusive = file.IsExclusive();
  const bool old_hidden = file.IsHidden();
  const bool old_temporary = file.IsTemporary();
  const TKDBFilePrivacy old_privacy = file.Privacy();
  file.SetFlags(exclusive, hidden, temporary, privacy);
  try {
    return action();
  } catch (...) {
    file.SetFlags(old_exclusive, old_hidden, old_temporary, old_privacy);
    throw;
  }
}

void TKDBFileManager::RenameFile(const std::string& old_name, const std::string& new_name) {
  std::lock_guard guard(section_);
  // The new name is checked before the old one, so renaming onto a listed name is refused even
  // when the source does not exist.
  if (FindListed(new_name) != nullptr) RaiseAccessDenied(new_name);
  TKDBFile* file = FindListed(old_name);
  if (file == nullptr) {
    // An unlisted source goes to RenameUnlisted, which in the base raises not-found.
    RenameUnlisted(old_name, new_name);
    return;
  }
  if (file->OpenCount() > 0) RaiseAccessDenied(old_name);
  file->Rename(new_name);
  // Move the object to its new sorted place. Erasing first leaves room, so the insert cannot fail.
  const size_t index = IndexOf(*file);
  std::unique_ptr<TKDBFile> moved = std::move(files_[index]);
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
  Insert(std::move(moved));
}

void TKDBFileManager::DeleteFile(const std::string& name) {
  std::lock_guard guard(section_);
  TKDBFile* file = FindListed(name);
  if (file == nullptr) {
    DeleteUnlisted(name);
    return;
  }
  if (file->OpenCount() > 0) RaiseAccessDenied(name);
  // Delete runs before the erase, so a Delete that throws leaves the object listed.
  file->Delete();
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(IndexOf(*file)));
}

// This is called from the stream destructor, hence noexcept. An exception from Close or IndexOf
// would end the program.
void TKDBFileManager::ReleaseFile(TKDBFile& file) noexcept {
  std::lock_guard guard(section_);
  file.Close();
  // Other streams are still open, so the object stays as it is.
  if (file.OpenCount() > 0) return;
  bool drop = false;
  if (file.IsTemporary()) {
    try {
      file.Delete();
    } catch (...) {
      // A temporary file that cannot be removed is left behind; the stream is gone either way.
    }
    drop = true;
  } else {
    // A non-temporary object is unlisted only when the manager is neither memory-resident nor
    // exclusive. A memory-resident file lives only in this list; OpenFile reports unlisted names
    // as not found.
    drop = !MemoryResident() && !ExclusiveFileAccess();
  }
  if (!drop) return;
  const size_t index = IndexOf(file);
  // IndexOf returns files_.size() when the object is not listed, so nothing is erased in that
  // case.
  if (index < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<std::string> TKDBFileManager::ListedFiles() {
  std::lock_guard guard(section_);
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const auto& file : files_) names.push_back(file->Name());
  return names;
}

TKDBFile* TKDBFileManager::FindListed(const std::string& name) {
  const size_t index = LowerBound(name);
  // LowerBound gives the first name not below `name`. Only an equal name under CompareNames is a
  // hit.
  if (index < files_.size() && CompareNames(files_[index]->Name(), name) == 0) return files_[index].get();
  return nullptr;
}

void TKDBFileManager::RenameUnlisted(const std::string& old_name, const std::string& /*new_name*/) {
  RaiseNotFound(old_name);
}

void TKDBFileManager::DeleteUnlisted(const std::string& name) { RaiseNotFound(name); }

int TKDBFileManager::CompareNames(const std::string& a, const std::string& b) const {
  if (CaseInsensitiveNames()) return CompareText(a, b);
  // This is a plain byte-wise three-way comparison, reduced to -1, 0 or 1.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// This is a binary search for the first listed name not below `name` under CompareNames. With A,
// C, E listed, D gives 2, and C gives 1.
size_t TKDBFileManager::LowerBound(const std::string& name) const {
  size_t low = 0;
  size_t high = files_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (CompareNames(files_[middle]->Name(), name) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

size_t TKDBFileManager::IndexOf(const TKDBFile& file) const {
  const size_t index = LowerBound(file.Name());
  // The fast path finds the object at its sorted place. The scan covers an object whose name no
  // longer matches its place, such as one just renamed. files_.size() means the object is not
  // listed.
  if (index < files_.size() && files_[index].get() == &file) return index;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].get() == &file) return i;
  }
  return files_.size();
}

void TKDBFileManager::Insert(std::unique_ptr<TKDBFile> file) {
  // Inserting at the lower bound keeps the list sorted by CompareNames.
  const size_t index = LowerBound(file->Name());
  files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
}

}  // namespace kdb
