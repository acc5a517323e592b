// Disk files: read-only files, operating-system errors, the file system queries, folders and the size
// limits of the two disk managers.
#include "files/kdbosfilemgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "frame/kdbdatetime.h"

namespace kdb {
namespace {

using testing::FileErrorOf;
using testing::FileManagerText;

class DiskFileTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  testing::TestOSFileManager manager_;
};

// The file is made read-only before it is opened, and OpenFile with the usual arguments then gives
// a read-only stream instead of failing. Writes and size changes fail with the access-denied text,
// and the bytes on disk stay "original".
TEST_F(DiskFileTest, ReadOnlyFileOpensWithReadOnlyStreams) {
  const std::string name = folder_.File("Locked.dat");
  testing::WriteWholeFile(name, "original");
  // Mode 0444 gives read permission only, to owner, group and others alike.
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  auto stream = manager_.OpenFile(name, false, false, false);
  EXPECT_TRUE(stream->IsReadOnly());
  EXPECT_TRUE(stream->File().IsReadOnly());
  EXPECT_TRUE(stream->File().IsOpenedForReading());
  char got[8] = {};
  // Reading all eight bytes shows that the read-only stream still reads normally.
  ASSERT_EQ(stream->Read(got, 8), 8);
  const std::string denied = FileManagerText("Access denied to the file " + name);
  // Rewinding means that a write which got through would overwrite "original" from its first byte,
  // so the later whole-file check would catch it.
  stream->SetPosition(0);
  EXPECT_EQ(FileErrorOf([&] { stream->Write("changed!", 8); }), denied);
  EXPECT_EQ(FileErrorOf([&] { stream->SetSize(0); }), denied);
  // A second stream on the open file is read-only too.
  EXPECT_TRUE(manager_.OpenFile(name, false, false, false)->IsReadOnly());
  // The stream is released before the helper reads the file back from disk.
  stream.reset();
  EXPECT_EQ(testing::ReadWholeFile(name), "original");
  // Creating replaces the content, which a read-only file refuses.
  EXPECT_EQ(FileErrorOf([&] { manager_.CreateFile(name, false, false, false); }),
            FileManagerText("Cannot create file " + name + " (OS Error: Permission denied)"));
  // The failed CreateFile must not have emptied the file before reporting the error.
  EXPECT_EQ(testing::ReadWholeFile(name), "original");

  // Once writable again the file opens read-write.
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  EXPECT_FALSE(manager_.OpenFile(name, false, false, false)->IsReadOnly());
}

// Each case pairs a failing call with its exact expected message: the manager's own text, then the
// operating system's error string in parentheses, compared after passing through FileManagerText.
TEST_F(DiskFileTest, FailuresCarryTheOperatingSystemText) {
  const std::string missing = folder_.File("missing.dat");
  const std::string in_missing_folder = folder_.File("nowhere/x.dat");
  const std::string existing = folder_.File("existing.dat");
  const std::string target = folder_.File("target.dat");
  testing::WriteWholeFile(existing, "e");
  testing::WriteWholeFile(target, "t");
  // The folder is used both as a file to open and as a file to create, which gives the "Is a
  // directory" cases.
  std::filesystem::create_directory(folder_.File("folder"));
  const std::string folder = folder_.File("folder");
  struct Case {
    std::function<void()> action;
    std::string text;
  };
  const Case cases[] = {
      {[&] { manager_.OpenFile(missing, false, false, false); },
       "Cannot open file " + missing + " (OS Error: No such file or directory)"},
      {[&] { manager_.OpenFile(folder, false, false, false); },
       "Cannot open file " + folder + " (OS Error: Is a directory)"},
      {[&] { manager_.CreateFile(in_missing_folder, false, false, false); },
       "Cannot create file " + in_missing_folder + " (OS Error: No such file or directory)"},
      {[&] { manager_.CreateFile(folder, false, false, false); },
       "Cannot create file " + folder + " (OS Error: Is a directory)"},
      {[&] { manager_.DeleteFile(missing); }, "Cannot delete the file " + missing + " (OS Error: No such file or directory)"},
      {[&] { manager_.RenameFile(missing, target); },
       "Cannot rename the file " + missing + " to " + target + " (OS Error: No such file or directory)"},
      // A rename never replaces an existing file.
      {[&] { manager_.RenameFile(existing, target); },
       "Cannot rename the file " + existing + " to " + target + " (OS Error: File exists)"},
  };
  // After every failure, the manager lists no file. The rename target and the existing file keep
  // their one-byte contents, so a refused rename changed neither of them.
  for (const Case& c : cases) EXPECT_EQ(FileErrorOf(c.action), FileManagerText(c.text));
  EXPECT_TRUE(manager_.ListedFiles().empty());
  EXPECT_EQ(testing::ReadWholeFile(target), "t");
  EXPECT_EQ(testing::ReadWholeFile(existing), "e");
}

// The stream returned by CreateFile is not kept, so the file is no longer held by the test when
// RenameFile and DeleteFile act on it.
TEST_F(DiskFileTest, RenameAndDeleteOnDiskOfClosedFiles) {
  const std::string old_name = folder_.File("Old.dat");
  const std::string new_name = folder_.File("New.dat");
  manager_.CreateFile(old_name, false, false, false)->Write("content", 7);
  manager_.RenameFile(old_name, new_name);
  EXPECT_FALSE(std::filesystem::exists(old_name));
  EXPECT_EQ(testing::ReadWholeFile(new_name), "content");
  manager_.DeleteFile(new_name);
  EXPECT_FALSE(std::filesystem::exists(new_name));
}

// CreateFile on an existing name must truncate that file rather than delete it and make a new one.
// The check compares inode numbers from stat taken before and after.
TEST_F(DiskFileTest, CreateEmptiesAnExistingFileInPlace) {
  const std::string name = folder_.File("Reused.dat");
  testing::WriteWholeFile(name, "old content");
  struct stat before {};
  ASSERT_EQ(stat(name.c_str(), &before), 0);
  auto stream = manager_.CreateFile(name, false, false, false);
  // Size 0 shows that the 11 old bytes were dropped.
  EXPECT_EQ(stream->GetSize(), 0);
  struct stat after {};
  ASSERT_EQ(stat(name.c_str(), &after), 0);
  // The same file (another process may hold it open and locked), not a new one under the old name.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// FileExists is true only for the regular file: the folder and the missing name both answer false.
// A missing name gives 0 for its size and modification time, and a folder gives 0 for its creation
// time.
TEST_F(DiskFileTest, QueriesAskTheFileSystem) {
  const std::string name = folder_.File("Sized.dat");
  // Taken before the write, so it bounds the file's modification time from below, less the margin.
  const int64_t before = NowTimestamp();
  testing::WriteWholeFile(name, std::string(1234, 'a'));
  std::filesystem::create_directory(folder_.File("sub"));
  EXPECT_TRUE(manager_.FileExists(name));
  EXPECT_FALSE(manager_.FileExists(folder_.File("sub")));
  EXPECT_FALSE(manager_.FileExists(folder_.File("none")));
  EXPECT_EQ(manager_.FileSize(name), 1234);
  EXPECT_EQ(manager_.FileSize(folder_.File("none")), 0);
  EXPECT_EQ(manager_.FileModifiedAt(folder_.File("none")), 0);
  EXPECT_EQ(manager_.FileCreatedAt(folder_.File("sub")), 0);
  // File system times have a coarser clock than the engine's: allow a small margin.
  const int64_t modified = manager_.FileModifiedAt(name);
  // The margin of 1000 is in the units of NowTimestamp and allows for the file system's coarser
  // clock.
  EXPECT_GE(modified, before - 1000);
  EXPECT_LE(modified, NowTimestamp() + 1000);
  EXPECT_GT(manager_.FileCreatedAt(name), 0);
  EXPECT_LE(manager_.FileCreatedAt(name), modified + 1000);
  // An open file answers through its object, with the same results.
  auto stream = manager_.OpenFile(name, false, false, false);
  EXPECT_EQ(manager_.FileSize(name), 1234);
  EXPECT_EQ(manager_.FileModifiedAt(name), modified);
  stream->SetPosition(1234);
  stream->Write("b", 1);
  stream->Flush();
  EXPECT_EQ(manager_.FileSize(name), 1235);
}

// The matching ignores case: "*.kdbtbl" finds "Orders.KDBTbl". Only files directly in the folder
// count, so the folder "Folder.kdbtbl", the link to it and "Deep.kdbtbl" inside it are left out.
// "NoteLink.kdbtbl" links to a regular file and is listed. Results are sorted ignoring case, and a
// missing folder gives an empty list.
TEST_F(DiskFileTest, FindFilesListsMatchingFilesOfOneFolder) {
  for (const char* name : {"Orders.KDBTbl", "items.kdbtbl", "Items.KDBIdx", "notes.txt"}) {
    testing::WriteWholeFile(folder_.File(name), "x");
  }
  std::filesystem::create_directory(folder_.File("Folder.kdbtbl"));
  testing::WriteWholeFile(folder_.File("Folder.kdbtbl/Deep.kdbtbl"), "x");
  std::filesystem::create_symlink(folder_.File("Folder.kdbtbl"), folder_.File("Link.kdbtbl"));
  std::filesystem::create_symlink(folder_.File("notes.txt"), folder_.File("NoteLink.kdbtbl"));
  struct Case {
    std::string pattern;
    bool with_extension;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {folder_.File("*.kdbtbl"), true, {"items.kdbtbl", "NoteLink.kdbtbl", "Orders.KDBTbl"}},
      {folder_.File("*.KDBTBL"), false, {"items", "NoteLink", "Orders"}},
      {folder_.File("items.*"), true, {"Items.KDBIdx", "items.kdbtbl"}},
      {folder_.File("?????.t?t"), true, {"notes.txt"}},
      {folder_.File("*.*"), false, {"Items", "items", "NoteLink", "notes", "Orders"}},
      {folder_.File("gone/*"), true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    manager_.FindFiles(c.pattern, c.with_extension, found);
    EXPECT_EQ(found, c.expected) << c.pattern;
  }
}

// CreateDirectory makes missing parents, accepts a trailing slash and returns true when the folder
// is already there. RemoveDirectory removes only the last level and refuses a folder that is not
// empty.
TEST_F(DiskFileTest, FoldersAreCreatedWithParentsAndRemovedOneLevel) {
  const std::string deep = folder_.File("a/b/c");
  EXPECT_FALSE(manager_.DirectoryExists(folder_.File("a")));
  EXPECT_TRUE(manager_.CreateDirectory(deep + "/"));
  EXPECT_TRUE(manager_.DirectoryExists(deep));
  EXPECT_TRUE(manager_.CreateDirectory(deep));  // already there
  EXPECT_TRUE(manager_.RemoveDirectory(deep));
  EXPECT_FALSE(manager_.DirectoryExists(deep));
  EXPECT_TRUE(manager_.DirectoryExists(folder_.File("a/b")));
  testing::WriteWholeFile(folder_.File("a/b/file"), "x");
  EXPECT_FALSE(manager_.RemoveDirectory(folder_.File("a/b")));  // not empty
  // DirectoryExists is false for a regular file.
  EXPECT_FALSE(manager_.DirectoryExists(folder_.File("a/b/file")));
  EXPECT_FALSE(manager_.CreateDirectory(folder_.File("a/b/file/below")));  // a file is in the way
  // The root always exists, so creating it reports success.
  EXPECT_TRUE(manager_.CreateDirectory("/"));
}

// The standard manager allows 4000000000 bytes for row files and for other files alike. The large
// manager allows 128000000000 for row files and 1000000000000 for other files.
TEST(DiskFileManagerTest, SizeLimitsAndKind) {
  TKDBOSFileManager standard;
  TKDBLargeOSFileManager large;
  EXPECT_EQ(standard.MaxRowFileSize(), 4000000000);
  EXPECT_EQ(standard.MaxFileSize(), 4000000000);
  EXPECT_EQ(large.MaxRowFileSize(), 128000000000);
  EXPECT_EQ(large.MaxFileSize(), 1000000000000);
  EXPECT_FALSE(standard.MemoryResident());
  EXPECT_FALSE(standard.ExclusiveFileAccess());
  EXPECT_TRUE(large.CaseInsensitiveNames());
}

}  // namespace
}  // namespace kdb
