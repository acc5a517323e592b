// Memory files: chunked storage, the list as the only storage, pattern search over the list.
#include "files/kdbmemfilemgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "frame/kdbdatetime.h"

namespace kdb {
namespace {

using testing::FileErrorOf;
using testing::FileManagerText;

TEST(MemoryFileTest, WritesAllocateWholeChunks) {
  TKDBMemoryFileManager manager;
  auto stream = manager.CreateFile("/mem/db/Rows.dat", false, false, false);
  auto& file = static_cast<TKDBMemoryFile&>(stream->File());
  stream->SetPosition(20000);
  ASSERT_EQ(stream->Write("0123456789", 10), 10);
  EXPECT_EQ(stream->GetSize(), 20010);
  // Chunks here are 16384 bytes: size 20010 needs two of them, 32768 bytes.
  EXPECT_EQ(file.AllocatedSize(), 32768);

  // The gap reads as zeros and a read across the chunk boundary joins both chunks.
  std::string content(20010, 'x');
  stream->SetPosition(0);
  ASSERT_EQ(stream->Read(content.data(), 20010), 20010);
  EXPECT_EQ(content, std::string(20000, '\0') + "0123456789");
  // 16380 is 4 bytes before the 16384 boundary, so the 8 bytes lie half in each chunk.
  stream->SetPosition(16380);
  ASSERT_EQ(stream->Write("ABCDEFGH", 8), 8);
  char across[8] = {};
  stream->SetPosition(16380);
  ASSERT_EQ(stream->Read(across, 8), 8);
  EXPECT_EQ(std::string(across, 8), "ABCDEFGH");

  // Reads stop at the end; a read at or beyond it copies nothing.
  char tail[16] = {};
  stream->SetPosition(20005);
  // From 20005 only 5 of the 20010 bytes are left.
  EXPECT_EQ(stream->Read(tail, 16), 5);
  EXPECT_EQ(stream->Read(tail, 16), 0);
  stream->SetPosition(50000);
  EXPECT_EQ(stream->Read(tail, 16), 0);

  stream->SetSize(16384);
  // Shrinking to exactly one chunk frees the second.
  EXPECT_EQ(file.AllocatedSize(), 16384);
  stream.reset();
  // Creating the file again empties it and frees its chunks.
  auto again = manager.CreateFile("/mem/db/Rows.dat", false, false, false);
  EXPECT_EQ(again->GetSize(), 0);
  EXPECT_EQ(static_cast<TKDBMemoryFile&>(again->File()).AllocatedSize(), 0);
}

TEST(MemoryFileTest, WritesBeyondTheSizeLimitChangeNothing) {
  TKDBMemoryFileManager manager;
  auto stream = manager.CreateFile("big", false, false, false);
  stream->SetPosition(TKDBFileManager::kDefaultMaxFileSize - 2);
  // 3 bytes at two below the limit would end one byte past it, so the write returns 0 and
  // allocates nothing.
  EXPECT_EQ(stream->Write("abc", 3), 0);
  EXPECT_EQ(stream->GetSize(), 0);
  EXPECT_EQ(static_cast<TKDBMemoryFile&>(stream->File()).AllocatedSize(), 0);
  EXPECT_EQ(FileErrorOf([&] { stream->SetSize(TKDBFileManager::kDefaultMaxFileSize + 1); }),
            FileManagerText("Cannot set the size of the file big to 2000000001 (OS Error: File too large)"));
}

TEST(MemoryFileTest, OnlyListedFilesExist) {
  TKDBMemoryFileManager manager;
  const std::string not_found = FileManagerText("File /mem/Nothing.dat not found");
  EXPECT_EQ(FileErrorOf([&] { manager.OpenFile("/mem/Nothing.dat", false, false, false); }), not_found);
  EXPECT_EQ(FileErrorOf([&] { manager.DeleteFile("/mem/Nothing.dat"); }), not_found);
  EXPECT_EQ(FileErrorOf([&] { manager.RenameFile("/mem/Nothing.dat", "/mem/Other.dat"); }), not_found);
  EXPECT_FALSE(manager.FileExists("/mem/Nothing.dat"));
  // For an unlisted file, size and modification time come back as 0 rather than as an error.
  EXPECT_EQ(manager.FileSize("/mem/Nothing.dat"), 0);
  EXPECT_EQ(manager.FileModifiedAt("/mem/Nothing.dat"), 0);
  EXPECT_TRUE(manager.ListedFiles().empty());

  const int64_t before = NowTimestamp();
  manager.CreateFile("/mem/Data.DAT", false, false, false)->Write("abc", 3);
  // Names compare ignoring case; the closed file keeps its content.
  auto stream = manager.OpenFile("/mem/data.dat", false, false, false);
  // The stored name keeps the case given at creation, whatever case the lookup used.
  EXPECT_EQ(stream->File().Name(), "/mem/Data.DAT");
  EXPECT_EQ(stream->GetSize(), 3);
  EXPECT_TRUE(manager.FileExists("/MEM/DATA.DAT"));
  // Coarse clock: allow its granularity.
  EXPECT_GE(manager.FileModifiedAt("/mem/Data.DAT"), before - 100);
  EXPECT_LE(manager.FileModifiedAt("/mem/Data.DAT"), NowTimestamp() + 100);
  EXPECT_LE(manager.FileCreatedAt("/mem/Data.DAT"), manager.FileModifiedAt("/mem/Data.DAT"));
}

TEST(MemoryFileTest, FindFilesMatchesTheListInOneFolder) {
  TKDBMemoryFileManager manager;
  for (const char* name : {"/mem/db/Orders.KDBTbl", "/mem/db/items.kdbtbl", "/mem/db/Items.KDBIdx", "/mem/db/x.kdbtbl.old",
                           "/mem/other/Stock.kdbtbl", "/mem/db/sub/Deep.kdbtbl"}) {
    manager.CreateFile(name, false, false, false);
  }
  struct Case {
    const char* pattern;
    bool with_extension;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/mem/db/*.kdbtbl", true, {"items.kdbtbl", "Orders.KDBTbl"}},
      {"/mem/db/*.kdbtbl", false, {"items", "Orders"}},
      {"/MEM/DB/items.*", true, {"Items.KDBIdx", "items.kdbtbl"}},
      {"/mem/db/?????.*", false, {"Items", "items"}},
      {"/mem/db/*", true, {"Items.KDBIdx", "items.kdbtbl", "Orders.KDBTbl", "x.kdbtbl.old"}},
      {"/mem/db/*.old", false, {"x.kdbtbl"}},
      {"/mem/none/*", true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    manager.FindFiles(c.pattern, c.with_extension, found);
    EXPECT_EQ(found, c.expected) << c.pattern;
  }
  std::vector<std::string> appended = {"kept"};
  // Found names are appended after what the list already holds.
  manager.FindFiles("/mem/other/*", true, appended);
  EXPECT_EQ(appended, (std::vector<std::string>{"kept", "Stock.kdbtbl"}));
}

}  // namespace
}  // namespace kdb
