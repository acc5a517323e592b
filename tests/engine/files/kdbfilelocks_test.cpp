// Byte-range locks: the in-process rules on every kind of file, and the operating-system layer between
// two open files of one disk file (two managers in one process behave like two processes here, since
// open-file-description locks of different opens conflict).
#include "files/kdbfilelocks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/files/files_test_util.h"
#include "files/kdbmemfilemgr.h"
#include "files/kdbosfilemgr.h"

namespace kdb {
namespace {

constexpr int64_t kRowLockBase = 4000000000;
constexpr int64_t kLargeRowLockBase = 128000000000;

struct LockStep {
  bool lock;  // false: unlock
  int64_t offset;
  int64_t length;
  bool granted;
};

// The sequence every lock list must follow.
const LockStep kLockSteps[] = {
    {true, 10, 10, true},    // 10-19
    {true, 15, 10, false},   // overlaps the end of 10-19
    {true, 5, 6, false},     // overlaps its start
    {true, 10, 1, false},    // same start
    {true, 12, 2, false},    // inside
    {true, 0, 100, false},   // around it
    {true, 20, 10, true},    // 20-29, adjacent
    {true, 0, 10, true},     // 0-9, adjacent on the other side
    {false, 12, 1, false},   // no lock starts at 12
    {false, 10, 10, true},
    {false, 10, 10, false},  // already gone
    {true, 12, 3, true},     // the freed range can be taken again
    {true, kRowLockBase + 7, 1, true},
    {true, kLargeRowLockBase + 7, 1, true},
    {true, kLargeRowLockBase + 7, 1, false},
    {false, 20, 99, true},   // the length is not compared
};

TEST(FileLockListTest, FollowsTheOverlapRules) {
  TKDBFileLockList list;
  for (const LockStep& step : kLockSteps) {
    const bool granted = step.lock ? list.Add(step.offset, step.length) : list.Remove(step.offset).has_value();
    EXPECT_EQ(granted, step.granted) << (step.lock ? "lock " : "unlock ") << step.offset << "+" << step.length;
  }
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Locks()[0].start, 0);
  EXPECT_EQ(list.Locks()[1].start, 12);
  EXPECT_EQ(list.Locks()[1].end, 14);
  EXPECT_EQ(list.Locks()[3].start, kLargeRowLockBase + 7);
}

TEST(FileLockListTest, RefusesInvalidRanges) {
  TKDBFileLockList list;
  EXPECT_FALSE(list.Add(-1, 5));
  EXPECT_FALSE(list.Add(0, 0));
  EXPECT_FALSE(list.Add(0, -3));
  EXPECT_FALSE(list.Add(INT64_MAX - 1, 3));
  EXPECT_TRUE(list.Add(INT64_MAX - 1, 2));  // ends exactly at the largest offset
  EXPECT_TRUE(list.Empty() == false && list.Count() == 1);
}

using testing::Kind;
using testing::KindName;

class FileLockTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<TKDBFileManager> NewManager() const { return testing::NewFileManager(GetParam()); }
  testing::TempFolder folder_;
};

TEST_P(FileLockTest, FileFollowsTheOverlapRules) {
  auto manager = NewManager();
  auto stream = manager->CreateFile(folder_.File("Rows.dat"), false, false, false);
  auto other = manager->OpenFile(folder_.File("Rows.dat"), false, false, false);
  for (const LockStep& step : kLockSteps) {
    // Alternate the streams: sessions of one process share the file's locks.
    TKDBFile& file = (&step - kLockSteps) % 2 == 0 ? stream->File() : other->File();
    const bool granted = step.lock ? file.LockRange(step.offset, step.length) : file.UnlockRange(step.offset, step.length);
    EXPECT_EQ(granted, step.granted) << (step.lock ? "lock " : "unlock ") << step.offset << "+" << step.length;
  }
  EXPECT_EQ(stream->File().Locks().size(), 4U);
  EXPECT_EQ(stream->GetSize(), 0);  // locks beyond the end do not grow the file
}

INSTANTIATE_TEST_SUITE_P(AllFiles, FileLockTest,
                         ::testing::Values(Kind::kMemory, Kind::kDisk, Kind::kDiskExclusiveAccess), KindName);

TEST(DiskFileLockTest, SeparateOpensOfOneFileExcludeEachOther) {
  testing::TempFolder folder;
  const std::string name = folder.File("Shared.lck");
  testing::TestOSFileManager first_manager;
  testing::TestOSFileManager second_manager;
  auto first = first_manager.CreateFile(name, false, false, false);
  auto second = second_manager.OpenFile(name, false, false, false);
  TKDBFile& a = first->File();
  TKDBFile& b = second->File();

  ASSERT_TRUE(a.LockRange(10, 10));
  EXPECT_FALSE(b.LockRange(15, 10));
  EXPECT_TRUE(b.Locks().empty());  // the refused range is not kept in-process either
  EXPECT_TRUE(b.LockRange(20, 10));
  EXPECT_FALSE(a.LockRange(25, 1));
  ASSERT_TRUE(a.LockRange(kLargeRowLockBase + 42, 1));
  EXPECT_FALSE(b.LockRange(kLargeRowLockBase + 40, 5));

  EXPECT_TRUE(a.UnlockRange(10, 10));
  EXPECT_TRUE(b.LockRange(15, 5));
  // Releasing the last stream closes the descriptor and with it every lock taken through it.
  first.reset();
  EXPECT_TRUE(b.LockRange(kLargeRowLockBase + 40, 5));
}

TEST(DiskFileLockTest, TheShareByteIsNoCallersRange) {
  testing::TempFolder folder;
  testing::TestOSFileManager manager;
  auto stream = manager.CreateFile(folder.File("Top.dat"), false, false, false);
  TKDBFile& file = stream->File();
  EXPECT_FALSE(file.LockRange(TKDBOSFile::kShareByte, 1));
  EXPECT_FALSE(file.LockRange(TKDBOSFile::kShareByte - 10, 11));
  EXPECT_TRUE(file.LockRange(TKDBOSFile::kShareByte - 10, 10));
}

TEST(DiskFileLockTest, ReadOnlyOpenStillConflictsWithWriters) {
  testing::TempFolder folder;
  const std::string name = folder.File("ReadOnly.dat");
  testing::WriteWholeFile(name, "x");
  testing::TestOSFileManager writer_manager;
  auto writer = writer_manager.OpenFile(name, false, false, false);
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  testing::TestOSFileManager reader_manager;
  auto reader = reader_manager.OpenFile(name, false, false, false);
  ASSERT_TRUE(reader->File().IsOpenedForReading());
  ASSERT_TRUE(writer->File().LockRange(kRowLockBase + 1, 1));
  EXPECT_FALSE(reader->File().LockRange(kRowLockBase + 1, 1));
  EXPECT_TRUE(reader->File().LockRange(kRowLockBase + 2, 1));
  EXPECT_FALSE(writer->File().LockRange(kRowLockBase + 2, 1));
}

TEST(DiskFileLockTest, ExclusiveAccessKeepsLocksInProcessOnly) {
  testing::TempFolder folder;
  const std::string name = folder.File("Only.dat");
  testing::TestOSFileManager manager(true);
  testing::TestOSFileManager stranger;
  auto stream = manager.CreateFile(name, false, false, false);
  ASSERT_TRUE(stream->File().LockRange(100, 10));
  {
    // Nothing reaches the operating system: another open file of it sees the range free.
    const int other = open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 100;
    probe.l_len = 10;
    EXPECT_EQ(fcntl(other, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_UNLCK);
    close(other);
  }
  // The file itself is open exclusively, so the other manager's open is refused.
  EXPECT_EQ(testing::FileErrorOf([&] { stranger.OpenFile(name, false, false, false); }),
            testing::FileManagerText("Cannot open file " + name + " (OS Error: The file is in use by another process)"));
  TKDBFile* file = &stream->File();
  stream.reset();
  // The closed file object stays listed and keeps its locks.
  auto again = manager.OpenFile(name, false, false, false);
  EXPECT_EQ(&again->File(), file);
  EXPECT_FALSE(again->File().LockRange(105, 1));
  EXPECT_TRUE(again->File().UnlockRange(100, 10));
}

}  // namespace
}  // namespace kdb
