// Rules every file manager shares: sharing, streams, read-only streams, temporary files, rename and
// delete, sizes. Each test runs against a memory manager, a disk manager and a disk manager with
// exclusive file access.
#include "files/kdbfilemgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/files_test_util.h"
#include "files/kdbmemfilemgr.h"
#include "files/kdbosfilemgr.h"

namespace kdb {
namespace {

using testing::FileErrorOf;
using testing::FileManagerText;

using testing::Kind;
using testing::KindName;

// Parameterised fixture: each TEST_P body runs once for every Kind in the instantiation at the
// end, and each run gets a fresh manager and a fresh temporary folder.
class FileManagerTest : public ::testing::TestWithParam<Kind> {
 protected:
  // The manager is built from the test's parameter in the initialiser list, so every run starts
  // with an empty file list of its own kind.
  FileManagerTest() : manager_(testing::NewFileManager(GetParam())) {}

  // Gives a full path inside the test's own folder. The disk kinds need real paths, and all kinds
  // get the same names, so the expected error texts, which contain the name, read the same for
  // each kind.
  std::string Name(const std::string& file) const { return folder_.File(file); }
  // Whether a file object with no streams stays in the list.
  bool KeepsClosedFiles() const { return GetParam() != Kind::kDisk; }

  // Reads from position 0 whatever the stream's position was, and leaves the position at the end.
  // The sizes in these tests, up to 30001 bytes, fit the int32_t count.
  static std::string ReadAll(TKDBFileStream& stream) {
    std::string content(static_cast<size_t>(stream.GetSize()), '\0');
    stream.SetPosition(0);
    // EXPECT, not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
    // value. A short read shows up as a failure and leaves zeros at the tail.
    EXPECT_EQ(stream.Read(content.data(), static_cast<int32_t>(content.size())),
              static_cast<int32_t>(content.size()));
    return content;
  }

  // Members are destroyed in reverse order, so manager_ and its file objects go before the folder
  // object.
  testing::TempFolder folder_;
  std::unique_ptr<TKDBFileManager> manager_;
};

// Shared opens of one name share a single file object with an open count. An exclusive request is
// refused while any stream is open, and any request is refused while an exclusive stream is open.
// The second argument asks for exclusive access.
TEST_P(FileManagerTest, ExclusiveAndSharedOpening) {
  const std::string name = Name("Rows.dat");
  const std::string denied = FileManagerText("Access denied to the file " + name);
  {
    auto first = manager_->CreateFile(name, false, false, false);
    auto second = manager_->OpenFile(name, false, false, false);
    EXPECT_EQ(&first->File(), &second->File());
    EXPECT_EQ(first->File().OpenCount(), 2);
    // A refused request must not raise the open count, which is still 2 afterwards.
    EXPECT_EQ(FileErrorOf([&] { manager_->OpenFile(name, true, false, false); }), denied);
    EXPECT_EQ(FileErrorOf([&] { manager_->CreateFile(name, false, false, false); }), denied);
    EXPECT_EQ(first->File().OpenCount(), 2);
  }
  {
    // The block above freed both shared streams, so nothing stands in the way of the exclusive
    // open.
    auto only = manager_->OpenFile(name, true, false, false);
    EXPECT_TRUE(only->IsExclusive());
    EXPECT_EQ(FileErrorOf([&] { manager_->OpenFile(name, false, false, false); }), denied);
    EXPECT_EQ(FileErrorOf([&] { manager_->OpenFile(name, true, false, false); }), denied);
    EXPECT_EQ(FileErrorOf([&] { manager_->CreateFile(name, true, false, false); }), denied);
  }
  // Once the exclusive stream is gone the file opens shared again.
  auto again = manager_->OpenFile(name, false, false, false);
  EXPECT_FALSE(again->IsExclusive());
}

// Streams on one file read and write the same bytes, but each stream keeps its own position.
TEST_P(FileManagerTest, StreamsShareContentButKeepTheirOwnPosition) {
  const std::string name = Name("Index.idx");
  auto writer = manager_->CreateFile(name, false, false, false);
  auto reader = manager_->OpenFile(name, false, false, false);
  ASSERT_EQ(writer->Write("abcdef", 6), 6);
  EXPECT_EQ(writer->GetPosition(), 6);
  EXPECT_EQ(reader->GetPosition(), 0);
  char got[4] = {};
  ASSERT_EQ(reader->Read(got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  // Seek returns the new position: the size of 6 minus 2 gives 4.
  EXPECT_EQ(reader->Seek(-2, soEnd), 4);
  EXPECT_EQ(reader->Read(got, 4), 2);  // only two bytes left
  EXPECT_EQ(std::string(got, 2), "ef");
  EXPECT_EQ(reader->Read(got, 4), 0);
  // The writer steps back from 6 to 5. The 4-byte int then covers bytes 5 to 8, so the size grows
  // from 6 to 9, and the other stream sees that at once.
  EXPECT_EQ(writer->Seek(-1, soCurrent), 5);
  writer->WriteInt32(0x04030201);
  EXPECT_EQ(reader->GetSize(), 9);
  reader->SetPosition(5);
  // Reading the int32 back from the reader at 5 shows that both streams see the writer's bytes,
  // whatever byte order the stream uses.
  EXPECT_EQ(reader->ReadInt32(), 0x04030201);
}

// The last OpenFile argument asks for read-only. Such a stream refuses Write and SetSize with the
// access-denied text and changes neither its position nor the content, while the writer on the
// same file stays writable.
TEST_P(FileManagerTest, ReadOnlyStreamRefusesChanges) {
  const std::string name = Name("Catalog.cat");
  auto writer = manager_->CreateFile(name, false, false, false);
  ASSERT_EQ(writer->Write("keep", 4), 4);
  auto reader = manager_->OpenFile(name, false, false, true);
  EXPECT_TRUE(reader->IsReadOnly());
  EXPECT_FALSE(writer->IsReadOnly());
  const std::string denied = FileManagerText("Access denied to the file " + name);
  EXPECT_EQ(FileErrorOf([&] { reader->Write("xx", 2); }), denied);
  EXPECT_EQ(FileErrorOf([&] { reader->SetSize(0); }), denied);
  EXPECT_EQ(reader->GetPosition(), 0);
  EXPECT_EQ(ReadAll(*reader), "keep");
}

// CreateFile's last argument makes the file temporary. It stays while any stream is left. When the
// last stream is freed it leaves the manager and its list, and for the disk kinds the disk too.
TEST_P(FileManagerTest, TemporaryFileIsDeletedWithItsLastStream) {
  const std::string name = Name("Temp.tmp");
  auto first = manager_->CreateFile(name, false, false, true);
  ASSERT_EQ(first->Write("x", 1), 1);
  auto second = manager_->OpenFile(name, false, false, false);
  first.reset();
  EXPECT_TRUE(manager_->FileExists(name));
  second.reset();
  EXPECT_FALSE(manager_->FileExists(name));
  EXPECT_TRUE(manager_->ListedFiles().empty());
  // The memory kind has no disk file to look for.
  if (GetParam() != Kind::kMemory) {
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

// The stream CreateFile returns is destroyed at the end of the statement, so the file has no
// stream when it is checked. Only the plain disk kind drops the file object. Either way the file
// still exists with 4 bytes and reopens with its data.
TEST_P(FileManagerTest, ReleaseKeepsOrDropsTheFileObject) {
  const std::string name = Name("Blob.blb");
  manager_->CreateFile(name, false, false, false)->Write("data", 4);
  EXPECT_EQ(manager_->ListedFiles().size(), KeepsClosedFiles() ? 1U : 0U);
  EXPECT_TRUE(manager_->FileExists(name));
  EXPECT_EQ(manager_->FileSize(name), 4);
  auto reopened = manager_->OpenFile(name, false, false, false);
  EXPECT_EQ(ReadAll(*reopened), "data");
}

// Rename and delete are refused while the file has a stream. Renaming onto a name that is open is
// refused too.
TEST_P(FileManagerTest, RenameAndDeleteRefuseOpenFiles) {
  const std::string first = Name("b.dat");
  const std::string second = Name("a.dat");
  const std::string third = Name("C.dat");
  auto stream = manager_->CreateFile(first, false, false, false);
  stream->Write("12345", 5);
  EXPECT_EQ(FileErrorOf([&] { manager_->RenameFile(first, third); }),
            FileManagerText("Access denied to the file " + first));
  EXPECT_EQ(FileErrorOf([&] { manager_->DeleteFile(first); }),
            FileManagerText("Access denied to the file " + first));
  {
    auto other = manager_->CreateFile(second, false, false, false);
    // The error names the target, first, which stream still holds, even though the source, second,
    // is open as well.
    EXPECT_EQ(FileErrorOf([&] { manager_->RenameFile(second, first); }),
              FileManagerText("Access denied to the file " + first));
  }
  stream.reset();
  // With no stream left, the rename goes through and the 5 bytes move with the name.
  manager_->RenameFile(first, third);
  EXPECT_FALSE(manager_->FileExists(first));
  EXPECT_EQ(manager_->FileSize(third), 5);
  if (KeepsClosedFiles()) {
    // With b.dat gone, a.dat comes before C.dat. A case-sensitive order would put C.dat first.
    EXPECT_EQ(manager_->ListedFiles(), (std::vector<std::string>{second, third}));  // sorted ignoring case
  }
  manager_->DeleteFile(third);
  EXPECT_FALSE(manager_->FileExists(third));
  EXPECT_TRUE(manager_->FileExists(second));
}

// Shrinking cuts the content, and growing again adds zeros rather than the old bytes. A write far
// past the end fills the gap with zeros. A negative size fails and leaves the size as it was.
TEST_P(FileManagerTest, SizeChangesReadBackAsZeros) {
  auto stream = manager_->CreateFile(Name("Sized.dat"), false, false, false);
  std::string pattern(40000, 'q');
  ASSERT_EQ(stream->Write(pattern.data(), static_cast<int32_t>(pattern.size())), 40000);
  stream->SetSize(10);
  EXPECT_EQ(stream->GetSize(), 10);
  stream->SetSize(20000);
  // 40000 q's are cut to 10 and then grown to 20000, giving 10 q's and 19990 zeros: the 39990
  // bytes that were cut do not come back.
  EXPECT_EQ(ReadAll(*stream), std::string(10, 'q') + std::string(19990, '\0'));
  // A write past the end leaves a zero gap.
  stream->SetPosition(30000);
  ASSERT_EQ(stream->Write("z", 1), 1);
  EXPECT_EQ(stream->GetSize(), 30001);
  // From offset 19990 there are the last 10 zeros of the grown part, then the 10000-byte gap from
  // 20000 to 29999, then z at 30000: 10010 zeros followed by z.
  EXPECT_EQ(ReadAll(*stream).substr(19990), std::string(10010, '\0') + "z");
  EXPECT_EQ(FileErrorOf([&] { stream->SetSize(-1); }),
            FileManagerText("Cannot set the size of the file " + stream->File().Name() +
                            " to -1 (OS Error: Invalid argument)"));
  EXPECT_EQ(stream->GetSize(), 30001);
}

// Negative counts move no bytes and return 0. Seek accepts a negative position, where reads and
// writes return 0 and the size stays 3. A seek past INT64_MAX stops at INT64_MAX. LockRange
// refuses a negative offset, a zero length, and a range whose end would pass INT64_MAX.
TEST_P(FileManagerTest, NegativeCountsAndPositionsTransferNothing) {
  auto stream = manager_->CreateFile(Name("Edge.dat"), false, false, false);
  ASSERT_EQ(stream->Write("abc", 3), 3);
  char buffer[8] = {};
  stream->SetPosition(0);
  EXPECT_EQ(stream->Read(buffer, -5), 0);
  EXPECT_EQ(stream->Write(buffer, -5), 0);
  EXPECT_EQ(stream->Read(buffer, 0), 0);
  // Seek reports the position -10 instead of failing, so the check falls to Read and Write.
  EXPECT_EQ(stream->Seek(-10, soBeginning), -10);
  EXPECT_EQ(stream->Read(buffer, 3), 0);
  EXPECT_EQ(stream->Write("zz", 2), 0);
  EXPECT_EQ(stream->GetPosition(), -10);
  EXPECT_EQ(stream->GetSize(), 3);
  EXPECT_EQ(stream->Seek(INT64_MAX, soBeginning), INT64_MAX);
  EXPECT_EQ(stream->Seek(10, soCurrent), INT64_MAX);  // saturates instead of overflowing
  EXPECT_EQ(stream->Read(buffer, 8), 0);
  EXPECT_FALSE(stream->File().LockRange(-1, 10));
  EXPECT_FALSE(stream->File().LockRange(5, 0));
  EXPECT_FALSE(stream->File().LockRange(INT64_MAX, 2));
}

// A failed open of a missing file, or on disk a create in a folder that does not exist, adds no
// entry to the list. FileErrorOf's text is ignored here because only the list is compared.
TEST_P(FileManagerTest, FailedOpenOrCreateLeavesTheListAsItWas) {
  auto kept = manager_->CreateFile(Name("kept.dat"), false, false, false);
  const std::vector<std::string> before = manager_->ListedFiles();
  FileErrorOf([&] { manager_->OpenFile(Name("missing.dat"), false, false, false); });
  EXPECT_EQ(manager_->ListedFiles(), before);
  if (GetParam() != Kind::kMemory) {
    // Only the disk kinds need a real parent folder, so only they are asked to fail this way.
    FileErrorOf([&] { manager_->CreateFile(Name("no/such/folder.dat"), false, false, false); });
    EXPECT_EQ(manager_->ListedFiles(), before);
  }
}

// Sessions of one process open, lock, write and release the same file at the same time; the file
// object is made and freed again and again (disk) while other threads hold streams on it.
TEST_P(FileManagerTest, ConcurrentSessionsShareOneFileSafely) {
  // The file is created and released once, so each thread only has to open it.
  const std::string name = Name("Shared.dat");
  manager_->CreateFile(name, false, false, false).reset();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread owns the 8 bytes at t*16, with 8 spare bytes between neighbours, so neither
      // locks nor values overlap. For example, thread 3 uses bytes 48 to 55.
      const int64_t slot = t * 16;
      for (int round = 0; round < kRounds; ++round) {
        auto stream = manager_->OpenFile(name, false, false, false);
        // A failure is counted but the thread carries on, so one failed step does not hide the
        // others in the same round.
        if (!stream->File().LockRange(slot, 8)) ++failures;
        // The thread number goes in the high 32 bits and the round in the low bits. Thread 2 in
        // round 5 gives 0x0000000200000005, so each thread's last value is known in advance.
        const int64_t value = int64_t{t} << 32 | round;
        stream->SetPosition(slot);
        if (stream->Write(&value, 8) != 8) ++failures;
        int64_t back = 0;
        stream->SetPosition(slot);
        if (stream->Read(&back, 8) != 8 || back != value) ++failures;
        if (!stream->File().UnlockRange(slot, 8)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // failures is atomic because all eight threads add to it at the same time.
  EXPECT_EQ(failures.load(), 0);
  auto stream = manager_->OpenFile(name, false, false, false);
  // Each thread's stream was freed at the end of its round, so this stream is the only one left,
  // and every range was unlocked.
  EXPECT_EQ(stream->File().OpenCount(), 1);
  EXPECT_TRUE(stream->File().Locks().empty());
  for (int t = 0; t < kThreads; ++t) {
    int64_t value = 0;
    stream->SetPosition(t * 16);
    ASSERT_EQ(stream->Read(&value, 8), 8);
    // Each slot holds its thread's value from round 1999. That shows no thread's write landed in
    // another thread's slot.
    EXPECT_EQ(value, int64_t{t} << 32 | (kRounds - 1));
  }
}

// Each TEST_P above runs three times. KindName gives every run a readable suffix in the test name.
INSTANTIATE_TEST_SUITE_P(AllManagers, FileManagerTest,
                         ::testing::Values(Kind::kMemory, Kind::kDisk, Kind::kDiskExclusiveAccess), KindName);

}  // namespace
}  // namespace kdb
