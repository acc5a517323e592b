// Permission bits of the files and folders the disk file managers make, and the tightening of existing
// files opened for writing. The umask is 0 in these tests so that it cannot hide bits the engine asks
// for.
#include "files/kdbfilemodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/files/files_test_util.h"

namespace kdb {
namespace {

// The permission bits of `path` (of the link's target for a link).
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class FileModeTest : public ::testing::Test {
 protected:
  FileModeTest() : old_umask_(umask(0)) {}
  ~FileModeTest() override { umask(old_umask_); }

  std::string Existing(const std::string& name, mode_t mode) {
    const std::string path = folder_.File(name);
    testing::WriteWholeFile(path, "existing");
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  mode_t old_umask_;
  testing::TempFolder folder_;
  testing::TestOSFileManager manager_;
};

TEST_F(FileModeTest, NewFilesAndFoldersGiveOthersNoAccess) {
  manager_.CreateFile(folder_.File("Table.dat"), false, false, false);
  manager_.CreateFile(folder_.File("Config.dat"), false, false, false, fpOwnerOnly);
  EXPECT_EQ(ModeOf(folder_.File("Table.dat")), 0660);
  EXPECT_EQ(ModeOf(folder_.File("Config.dat")), 0600);
  ASSERT_TRUE(manager_.CreateDirectory(folder_.File("db/sub")));
  EXPECT_EQ(ModeOf(folder_.File("db")), 0770);
  EXPECT_EQ(ModeOf(folder_.File("db/sub")), 0770);
}

TEST_F(FileModeTest, ExistingFilesAreTightenedWhenOpenedForWriting) {
  struct Case {
    const char* name;
    mode_t before;
    bool create;  // create (empty in place) instead of open
    TKDBFilePrivacy privacy;
    mode_t after;
  };
  const Case cases[] = {
      {"open 0644", 0644, false, fpOwnerAndGroup, 0640},
      {"open 0777", 0777, false, fpOwnerAndGroup, 0770},
      {"open 0664 owner only", 0664, false, fpOwnerOnly, 0600},
      {"open 0640 stays", 0640, false, fpOwnerAndGroup, 0640},
      {"open 0600 stays", 0600, false, fpOwnerAndGroup, 0600},
      {"create over 0666", 0666, true, fpOwnerAndGroup, 0660},
      {"create over 0644 owner only", 0644, true, fpOwnerOnly, 0600},
      // Opened for reading only: the engine does not change what it cannot write.
      {"open read-only 0444", 0444, false, fpOwnerAndGroup, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Existing(std::string(c.name) + ".dat", c.before);
    if (c.create) {
      manager_.CreateFile(path, false, false, false, c.privacy);
    } else {
      manager_.OpenFile(path, false, false, false, c.privacy);
    }
    EXPECT_EQ(ModeOf(path), c.after);
  }
}

TEST_F(FileModeTest, ALinkNeverLeadsToChangingItsTarget) {
  const std::string target = Existing("Elsewhere.dat", 0644);
  const std::string link = folder_.File("Linked.dat");
  std::filesystem::create_symlink(target, link);
  {
    auto stream = manager_.OpenFile(link, false, false, false);
    EXPECT_FALSE(stream->IsReadOnly());
  }
  manager_.CreateFile(link, false, false, false);
  EXPECT_EQ(ModeOf(target), 0644);
}

}  // namespace
}  // namespace kdb
