// Helpers of the file layer tests: a private temporary folder per test and error capture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/kdbmemfilemgr.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdberror.h"

namespace kdb::testing {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kdbfiles-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A disk manager whose exclusive-access answer the test chooses, as the engine's managers do.
class TestOSFileManager : public TKDBOSFileManager {
 public:
  explicit TestOSFileManager(bool exclusive_access = false) : exclusive_access_(exclusive_access) {}
  bool ExclusiveFileAccess() const override { return exclusive_access_; }

 private:
  bool exclusive_access_;
};

inline void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of the file manager error (code 600) that `action` raises; fails the test when it raises
// nothing or another code.
template <typename Action>
std::string FileErrorOf(Action&& action) {
  try {
    action();
  } catch (const EKDBException& error) {
    EXPECT_EQ(error.ErrorCode(), 600) << error.ErrorMessage();
    return error.ErrorMessage();
  }
  ADD_FAILURE() << "no error raised";
  return "";
}

// The whole message of error 600 around a specific text.
inline std::string FileManagerText(const std::string& text) { return "File manager error (" + text + ")"; }

// The three kinds of file manager that tests run the same cases on.
enum class Kind { kMemory, kDisk, kDiskExclusiveAccess };

inline std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kMemory: return "Memory";
    case Kind::kDisk: return "Disk";
    case Kind::kDiskExclusiveAccess: return "DiskExclusiveAccess";
  }
  return "Unknown";
}

inline std::unique_ptr<TKDBFileManager> NewFileManager(Kind kind) {
  if (kind == Kind::kMemory) return std::make_unique<TKDBMemoryFileManager>();
  return std::make_unique<TestOSFileManager>(kind == Kind::kDiskExclusiveAccess);
}

}  // namespace kdb::testing
