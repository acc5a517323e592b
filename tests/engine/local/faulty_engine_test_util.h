// An engine whose disk files fail where a test says, to reach the failure paths of statements that a
// real disk only takes when it breaks: a hook is asked before each operation with the file's full
// name and fails the operation when it answers true.
#pragma once

#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "files/kdbosfilemgr.h"
#include "manager/kdbenginemgr.h"

namespace kdb::testing {

struct TFileFaults {
  std::function<bool(const std::string& name)> write;   // the write stores nothing
  std::function<void(const std::string& name)> flush;   // told after a flush, to arm the others
  std::function<bool(const std::string& name)> unlock;  // the range is unlocked but reported not to be
  std::function<bool(const std::string& name)> remove;  // deleting a closed file is refused
};

class TFaultyFile : public TKDBOSFile {
 public:
  TFaultyFile(TKDBFileManager& manager, const TFileFaults& faults) : TKDBOSFile(manager), faults_(faults) {}

  int32_t Write(int64_t position, const void* buffer, int32_t count) override {
    if (faults_.write && faults_.write(Name())) return 0;
    return TKDBOSFile::Write(position, buffer, count);
  }
  void Flush() override {
    TKDBOSFile::Flush();
    if (faults_.flush) faults_.flush(Name());
  }
  bool UnlockRange(int64_t offset, int64_t length) override {
    const bool unlocked = TKDBOSFile::UnlockRange(offset, length);
    return unlocked && !(faults_.unlock && faults_.unlock(Name()));
  }

 private:
  const TFileFaults& faults_;
};

class TFaultyFileManager : public TKDBEngineOSFileManager {
 public:
  TFaultyFileManager(const TKDBEngineManager& engine, const TFileFaults& faults)
      : TKDBEngineOSFileManager(engine), faults_(faults) {}
  std::unique_ptr<TKDBFile> CreateFileObject() override { return std::make_unique<TFaultyFile>(*this, faults_); }

 protected:
  void DeleteUnlisted(const std::string& name) override {
    if (faults_.remove && faults_.remove(name)) RaiseAccessDenied(name);
    TKDBEngineOSFileManager::DeleteUnlisted(name);
  }

 private:
  const TFileFaults& faults_;
};

// requires: `faults` outlives the engine (the engine's own destructor still closes files).
class TFaultyEngine : public TKDBEngineManager {
 public:
  explicit TFaultyEngine(const TFileFaults& faults) : faults_(faults) {}

 protected:
  std::unique_ptr<TKDBFileManager> CreateOSFileManager() override {
    return std::make_unique<TFaultyFileManager>(*this, faults_);
  }

 private:
  const TFileFaults& faults_;
};

// Whether `name` ends with `suffix`, ignoring case.
inline bool NameEndsWith(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kdb::testing
