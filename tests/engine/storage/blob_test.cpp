// BLOB files: the bytes of first and continuation blocks, values around block boundaries (plain and
// compressed, through the disk), chains reused in place, row versions and reused row slots, freeing,
// encryption, the maximum LOB size, and the errors of damaged chains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/blob_test_util.h"
#include "engine/test_errors.h"
#include "manager/kdbsettings.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"

namespace kdb {
namespace {

using testing::BlobBlockAt;
using testing::ByteAt;
using testing::ErrorOf;
using testing::Int32At;
using testing::kBody;
using testing::kPacked;
using testing::RandomBytes;

// A first block spends 17 bytes on its header: the link at +0, the type byte at +4, the row
// version at +5, the total size at +9 and the bytes held at +13, as the first test reads them.
// That leaves it 495 bytes of data. A continuation block keeps only the link, the type and the
// bytes held, 9 bytes, and so carries 503.
constexpr int32_t kFirstCapacity = 512 - 17;
constexpr int32_t kContinuationCapacity = 512 - 9;

// Builds the text of the 601 errors that reading a damaged chain of the Documents table raises,
// with the detail in parentheses.
std::string Corrupt(const std::string& detail) { return "The table Documents is corrupt (" + detail + ")"; }

// Each test starts on a freshly created BLOB file of the Documents table, kept in memory. parts_
// is declared after files_ because members are built in declaration order, and parts_ binds to
// files_ by reference.
class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override { parts_.Create(); }

  TKDBMemoryFileManager files_;
  testing::BlobTable parts_{files_};
};

TEST_F(BlobTest, BlocksAreWrittenByteForByte) {
  const int32_t first = parts_.Store(7, 0, "hello");
  const std::string value = RandomBytes(kFirstCapacity + 100, 1);
  // 595 bytes: block 2 takes the first 495, and the other 100 spill into block 3.
  const int32_t second = parts_.Store(8, 0, value);
  const std::string bytes = parts_.Flushed();
  // The file is the 4096-byte header plus blocks 1 to 3, so it ends exactly where block 4 would
  // start.
  ASSERT_EQ(bytes.size(), BlobBlockAt(4)) << "three blocks";
  // In the header, offset 49 holds the next block to hand out (4 after three blocks). Offset 45
  // holds the free-list head, which stays 0 while nothing has been freed.
  EXPECT_EQ(Int32At(bytes, 49), 4) << "next block";
  EXPECT_EQ(Int32At(bytes, 45), 0) << "free-list head";
  EXPECT_EQ(bytes.substr(54, 2), std::string(2, '\0')) << "the header record is 56 bytes, no fields of its own";

  ASSERT_EQ(first, 1);
  const size_t one = BlobBlockAt(1);
  // "hello" fits in one block, so its link is 0, and the total size and the bytes held are both 5.
  EXPECT_EQ(Int32At(bytes, one), 0) << "last block of its chain";
  EXPECT_EQ(ByteAt(bytes, one + 4), 1) << "first block";
  EXPECT_EQ(Int32At(bytes, one + 5), 7) << "row version";
  EXPECT_EQ(Int32At(bytes, one + 9), 5) << "total size";
  EXPECT_EQ(Int32At(bytes, one + 13), 5) << "bytes held";
  EXPECT_EQ(bytes.substr(one + 17, 5), "hello");

  ASSERT_EQ(second, 2);
  const size_t two = BlobBlockAt(2);
  // Block 2 links on to block 3. Only the first block records the row version and the total size.
  EXPECT_EQ(Int32At(bytes, two), 3);
  EXPECT_EQ(Int32At(bytes, two + 9), kFirstCapacity + 100);
  EXPECT_EQ(Int32At(bytes, two + 13), kFirstCapacity) << "a first block holds block size - 17";
  EXPECT_EQ(bytes.substr(two + 17, kFirstCapacity), value.substr(0, kFirstCapacity));
  const size_t three = BlobBlockAt(3);
  EXPECT_EQ(Int32At(bytes, three), 0);
  EXPECT_EQ(ByteAt(bytes, three + 4), 0) << "continuation block";
  // A continuation block keeps its count at +5 and its data from +9: here 595 - 495 = 100 bytes.
  EXPECT_EQ(Int32At(bytes, three + 5), 100);
  EXPECT_EQ(bytes.substr(three + 9, 100), value.substr(kFirstCapacity));
}

TEST_F(BlobTest, ValuesAroundBlockBoundariesRoundTripThroughTheDisk) {
  // 495 + 503 = 998 is the most that a first block and one continuation can hold. The sizes probe
  // each side of 495 and of 998, plus one long value.
  const int32_t one_continuation = kFirstCapacity + kContinuationCapacity;
  const std::vector<int32_t> sizes = {0,  1, kFirstCapacity - 1, kFirstCapacity, kFirstCapacity + 1,
                                      one_continuation - 1, one_continuation, one_continuation + 1, 200000};
  struct Stored {
    int32_t column;
    std::string value;
    int32_t first;
  };
  std::vector<Stored> stored;
  int32_t version = 0;
  for (const int32_t size : sizes) {
    // Plain random bytes, and text that compresses well.
    const std::string random = RandomBytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
    std::string text;
    while (text.size() < static_cast<size_t>(size)) text += "row " + std::to_string(text.size()) + " of text; ";
    text.resize(static_cast<size_t>(size));
    // The count is taken around the plain store only, so the compressed store that follows does
    // not enter the expected count.
    const int32_t blocks_before = parts_.blobs->BlockCount();
    const int32_t first = parts_.Store(++version, 0, random);
    // One first block, plus the overflow rounded up to whole continuations. For example, 999 bytes
    // give 1 + (504 + 502) / 503 = 3 blocks, 998 bytes give 2, and 0 bytes still take 1.
    const int64_t needed =
        size <= kFirstCapacity ? 1 : 1 + (size - kFirstCapacity + kContinuationCapacity - 1) / kContinuationCapacity;
    EXPECT_EQ(parts_.blobs->BlockCount() - blocks_before, needed) << size << " bytes";
    stored.push_back({kBody, random, first});
    // The -1 shows whether Store wrote a stored size at all.
    int32_t packed_size = -1;
    // Each value gets its own row version, 1 to 18 in push order, so the entry at index `at` was
    // written by version at + 1.
    stored.push_back({kPacked, text, parts_.Store(++version, 0, text, kPacked, &packed_size)});
    if (size == 0) {
      EXPECT_EQ(packed_size, 0) << "an empty value is stored as it is";
    } else if (size > 1000) {
      // Past 1000 bytes, the repetitive text must shrink to under a quarter of its size.
      EXPECT_LT(packed_size, size / 4) << size << " bytes";
    }
  }
  // Read from the cache, then from the file by a manager that has never seen it.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (size_t at = 0; at < stored.size(); ++at) {
      EXPECT_EQ(parts_.Load(static_cast<int32_t>(at) + 1, stored[at].first, stored[at].column), stored[at].value)
          << stored[at].value.size() << " bytes, column " << stored[at].column << ", pass " << pass;
    }
    // After pass 0, this flushes the file and hands reading to a new manager with an empty cache,
    // so pass 1 reads every value from the file.
    parts_.Reopen();
  }
  // A verification without repair finds nothing after all these writes.
  EXPECT_EQ(parts_.blobs->Verify(false).found, 0);
}

TEST_F(BlobTest, AnEmptyValueKeepsAFirstBlockAndNoChainReadsEmpty) {
  // Even an empty value gets block 1, typed as a first block with a total size of 0.
  const int32_t first = parts_.Store(1, 0, "");
  EXPECT_EQ(first, 1) << "an empty value that is not NULL has its first block";
  const std::string bytes = parts_.Flushed();
  EXPECT_EQ(ByteAt(bytes, BlobBlockAt(1) + 4), 1);
  EXPECT_EQ(Int32At(bytes, BlobBlockAt(1) + 9), 0);
  EXPECT_EQ(parts_.Load(1, first), "");
  // First block 0 means there is no chain. Both it and a block number past the end of the file
  // read as empty rather than raising an error.
  EXPECT_EQ(parts_.Load(1, 0), "") << "no chain";
  EXPECT_EQ(parts_.Load(1, 99), "") << "a block beyond the file";
}

TEST_F(BlobTest, RewritesReuseTheChainInPlace) {
  const std::string large = RandomBytes(10000, 2);
  const int32_t first = parts_.Store(1, 0, large);
  const int32_t blocks = parts_.blobs->BlockCount();
  // Eighteen continuations would reach only 9549 bytes, so 10000 bytes need a 19th.
  EXPECT_EQ(blocks, 20) << "495 + 19 x 503 bytes";
  const size_t file_size = parts_.Flushed().size();

  // A shorter value written over the chain keeps its first block as the result.
  EXPECT_EQ(parts_.Store(1, first, "small"), first);
  EXPECT_EQ(parts_.Load(1, first), "small");
  EXPECT_EQ(parts_.blobs->BlockCount(), blocks) << "the rest of the chain stays linked";
  EXPECT_EQ(parts_.blobs->FreeListHead(), 0);
  EXPECT_EQ(parts_.blobs->Verify(false).found, 0);

  const std::string again = RandomBytes(10000, 3);
  EXPECT_EQ(parts_.Store(1, first, again), first);
  EXPECT_EQ(parts_.blobs->BlockCount(), blocks) << "the same blocks hold the longer value again";
  // An unchanged file size shows that the rewrite appended no block.
  EXPECT_EQ(parts_.Flushed().size(), file_size);
  parts_.Reopen();
  EXPECT_EQ(parts_.Load(1, first), again);

  // Longer than ever: the chain grows by the blocks it lacks.
  const std::string longer = RandomBytes(10000 + 2 * kContinuationCapacity, 4);
  EXPECT_EQ(parts_.Store(1, first, longer), first);
  EXPECT_EQ(parts_.blobs->BlockCount(), blocks + 2);
  EXPECT_EQ(parts_.Load(1, first), longer);
}

TEST_F(BlobTest, AChainOfAnotherRowVersionReadsEmptyUntilWritten) {
  const int32_t first = parts_.Store(4, 0, "old row's value");
  EXPECT_EQ(parts_.Load(4, first), "old row's value");
  // Loading compares the version in the first block with the one asked for. Here 5 differs from 4,
  // so the chain reads as empty rather than returning the old row's bytes.
  EXPECT_EQ(parts_.Load(5, first), "") << "a new row in the slot";
  // Storing under version 5 reuses the same first block and restamps it. After that, version 4 is
  // the one that reads empty.
  EXPECT_EQ(parts_.Store(5, first, "new"), first);
  EXPECT_EQ(parts_.Load(5, first), "new");
  EXPECT_EQ(parts_.Load(4, first), "");
}

TEST_F(BlobTest, ARowInAReusedSlotTakesTheOldChainOver) {
  // The row file hands a deleted row's chain on to the next row in its slot.
  TKDBRowsetManager rows(parts_.table.storage);
  rows.CreateFile();
  TKDBRowsetRowValues values(parts_.table.storage.layout);
  // Stores the value under the version in the row's stamp, into the chain the row already holds (0
  // when it has none). It then saves the returned first block and stored size in the row and
  // updates it.
  const auto store = [&](int32_t row, const std::string& value) {
    TKDBStaticRowValue& body = *values.Stored(kBody);
    int32_t stored = 0;
    body.SetLobFirstBlock(parts_.Store(values.Stamp().version, body.LobFirstBlock(), value, kBody, &stored));
    body.SetLobStoredSize(stored);
    rows.Update(row, values);
  };
  // Column 0 is __RowID and takes the next row id before each insert.
  values.Value(0).SetInteger(rows.NextRowID());
  const int32_t row = rows.Insert(rows.NextVersion(), values).row;
  store(row, std::string(3000, 'a'));
  const int32_t chain = values.Stored(kBody)->LobFirstBlock();
  const int32_t blocks = parts_.blobs->BlockCount();
  rows.Delete(row);

  values.Clear();
  values.Value(0).SetInteger(rows.NextRowID());
  // The new row has to land in the deleted row's slot, or the hand-over of the chain would not be
  // tested.
  ASSERT_EQ(rows.Insert(rows.NextVersion(), values).row, row);
  EXPECT_EQ(values.Stored(kBody)->LobFirstBlock(), chain);
  // The chain still carries the deleted row's version, so the new row reads it as empty.
  EXPECT_EQ(parts_.Load(values.Stamp().version, chain), "") << "not written by this row yet";
  store(row, std::string(2000, 'b'));
  EXPECT_EQ(values.Stored(kBody)->LobFirstBlock(), chain);
  // 2000 bytes need 4 of the 6 blocks that the 3000-byte chain holds, so nothing new is allocated.
  EXPECT_EQ(parts_.blobs->BlockCount(), blocks);
  EXPECT_EQ(parts_.Load(values.Stamp().version, chain), std::string(2000, 'b'));
}

TEST_F(BlobTest, AFreedChainServesTheNextValues) {
  // a takes blocks 1 to 6, b takes 7 to 12 and c takes block 13, so `blocks` is 13.
  const int32_t a = parts_.Store(1, 0, RandomBytes(3000, 5));
  const int32_t b = parts_.Store(2, 0, RandomBytes(3000, 6));
  const int32_t c = parts_.Store(3, 0, "third");
  const int32_t blocks = parts_.blobs->BlockCount();
  parts_.blobs->Free(b);
  // Freeing b's six blocks leaves block 12 at the head of the free list.
  EXPECT_EQ(parts_.blobs->FreeListHead(), blocks - 1) << "the chain's last block went on the list last";
  const std::string bytes = parts_.Flushed();
  // A freed block's type byte becomes 255.
  EXPECT_EQ(ByteAt(bytes, BlobBlockAt(b) + 4), 255) << "a free block";
  EXPECT_EQ(parts_.blobs->Verify(false).found, 0);

  const std::string value = RandomBytes(3000, 7);
  // The six free blocks exactly fit another 3000-byte value, so the file does not grow and the
  // free list empties.
  const int32_t d = parts_.Store(4, 0, value);
  EXPECT_EQ(parts_.blobs->BlockCount(), blocks);
  EXPECT_EQ(parts_.blobs->FreeListHead(), 0);
  // The same seed regenerates a's bytes, which shows that a and c survived the reuse of b's
  // blocks.
  EXPECT_EQ(parts_.Load(1, a), RandomBytes(3000, 5));
  EXPECT_EQ(parts_.Load(3, c), "third");
  EXPECT_EQ(parts_.Load(4, d), value);
  EXPECT_EQ(parts_.blobs->Verify(false).found, 0);
}

TEST_F(BlobTest, EncryptedContentNeverReachesTheFile) {
  TKDBMemoryFileManager files;
  TKDBTableStorageLayout layout = testing::DocumentsLayout();
  // A separate file manager and a layout with encryption on, apart from the fixture's table.
  layout.encrypted = true;
  testing::BlobTable parts(files, layout);
  parts.Create();
  std::string text;
  while (text.size() < 3000) text += "Confidential salary of employee " + std::to_string(text.size()) + ". ";
  const int32_t plain = parts.Store(1, 0, text);
  const int32_t packed = parts.Store(2, 0, text, kPacked);
  const std::string bytes = parts.Flushed();
  EXPECT_EQ(bytes.find("Confidential"), std::string::npos);
  EXPECT_EQ(bytes.find("salary"), std::string::npos);
  parts.Reopen();
  // After the reopen, both values come back from the file: the plain one decrypted, and the packed
  // one decrypted and inflated.
  EXPECT_EQ(parts.Load(1, plain), text);
  EXPECT_EQ(parts.Load(2, packed, kPacked), text);
}

TEST_F(BlobTest, ValuesBeyondTheMaximumSizeAreRefused) {
  // The limit is lowered in this table's storage settings. The store checks it before any block is
  // written.
  parts_.table.storage.settings.max_lob_size = 2000;
  const std::string too_large = "An error occurred with the column Body (The value is larger than the maximum LOB size "
                                "of 2000 bytes)";
  EXPECT_EQ(ErrorOf([&] { parts_.Store(1, 0, std::string(2001, 'x')); }), std::make_pair(1011, too_large));
  EXPECT_EQ(parts_.blobs->BlockCount(), 0) << "nothing was written";
  // A value of exactly the limit is accepted.
  const int32_t first = parts_.Store(1, 0, std::string(2000, 'x'));
  EXPECT_EQ(parts_.Load(1, first), std::string(2000, 'x'));
  // Random bytes grow when compressed: the stored form must fit too.
  EXPECT_EQ(ErrorOf([&] { parts_.Store(2, 0, RandomBytes(2000, 8), kPacked); }).first, 1011);

  // A value stored under a larger limit is refused when read under a smaller one.
  parts_.table.storage.settings.max_lob_size = 1999;
  // The limit is also checked on load, against its current value, so the 2000-byte value stored
  // earlier fails under 1999.
  EXPECT_EQ(ErrorOf([&] { parts_.Load(1, first); }),
            std::make_pair(1011, std::string("An error occurred with the column Body (The value is larger than the "
                                             "maximum LOB size of 1999 bytes)")));
  // A compressed value inflates no further than the limit.
  parts_.table.storage.settings.max_lob_size = 100000;
  // 50000 equal bytes compress to far less than 100000.
  const int32_t packed = parts_.Store(3, 0, std::string(50000, 'z'), kPacked);
  parts_.table.storage.settings.max_lob_size = 10000;
  // Under a limit of 10000, the inflated 50000 bytes do not fit. The failure surfaces as a 601
  // error for corrupt content at the chain's first block, not as 1011.
  EXPECT_EQ(ErrorOf([&] { parts_.Load(3, packed, kPacked); }),
            std::make_pair(601, Corrupt("Invalid compressed content of the BLOB block " + std::to_string(packed) +
                                        " (An error occurred while uncompressing data (Buffer error))")));
}

TEST(BlobSettingTest, TheEngineSettingBoundsStorage) {
  TKDBEngineManagerSettings settings(nullptr);
  // 268435456 bytes is 256 MiB, the default in the engine setting, in the storage settings derived
  // from it and in a bare TKDBStorageSettings.
  EXPECT_EQ(settings.MaxLobSize(), 268435456);
  EXPECT_EQ(StorageSettingsOf(settings).max_lob_size, 268435456);
  EXPECT_EQ(TKDBStorageSettings().max_lob_size, 268435456);
  settings.SetMaxLobSize(100);
  EXPECT_EQ(settings.MaxLobSize(), 1024) << "at least 1 KiB";
  settings.SetMaxLobSize(5000000);
  TKDBEngineManagerSettings copy(nullptr);
  // Assign carries the limit over to the copy, and StorageSettingsOf passes it on to storage.
  copy.Assign(settings);
  EXPECT_EQ(StorageSettingsOf(copy).max_lob_size, 5000000);
}

// Damage done to the bytes of a flushed file, and what reading the chain at block 1 then raises.
struct Damage {
  const char* name;
  // Changes a copy of the good flushed file in place.
  void (*apply)(std::string& bytes);
  std::string message;  // of the 601 a read raises
  bool rewrite_refused;  // a rewrite of the chain meets the damage too
};

// Overwrites four bytes at `offset` with `value` in host byte order.
void SetInt32(std::string& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// Each damage is applied to a fresh copy of the same good file and read by a new manager, so each
// case is judged on its own.
TEST_F(BlobTest, DamagedChainsAreRefused) {
  // Block 1 starts a chain of 1 + 4 blocks (2,100 bytes); block 6 starts a compressed one.
  const std::vector<Damage> damages = {
      {"a cycle back to the second block", [](std::string& b) { SetInt32(b, BlobBlockAt(4), 2); },
       Corrupt("Recursive next BLOB block pointer (2)"), true},
      {"a cycle back to the first block", [](std::string& b) { SetInt32(b, BlobBlockAt(4), 1); },
       Corrupt("Recursive next BLOB block pointer (1)"), true},
      {"a link beyond the file", [](std::string& b) { SetInt32(b, BlobBlockAt(3), 4000); },
       Corrupt("Invalid next BLOB block pointer (4000)"), true},
      {"a negative link", [](std::string& b) { SetInt32(b, BlobBlockAt(3), -3); },
       Corrupt("Invalid next BLOB block pointer (-3)"), true},
      {"a chain that ends early", [](std::string& b) { SetInt32(b, BlobBlockAt(4), 0); },
       Corrupt("Cannot find BLOB block during retrieval from cache"), false},
      {"a first block of another type", [](std::string& b) { b[BlobBlockAt(1) + 4] = 0; },
       Corrupt("Invalid BLOB block type found"), true},
      {"a continuation block of another type", [](std::string& b) { b[BlobBlockAt(3) + 4] = 1; },
       Corrupt("Invalid BLOB block type found"), true},
      {"bytes held beyond the block", [](std::string& b) { SetInt32(b, BlobBlockAt(2) + 5, 600); },
       Corrupt("Invalid BLOB block 2 size (600)"), false},
      {"a total size the file cannot hold", [](std::string& b) { SetInt32(b, BlobBlockAt(1) + 9, 2147483647); },
       Corrupt("Invalid BLOB block 1 size (2147483647)"), false},
      {"a negative total size", [](std::string& b) { SetInt32(b, BlobBlockAt(1) + 9, -1); },
       Corrupt("Invalid BLOB block 1 size (-1)"), false},
      {"a zero-filled block", [](std::string& b) { b.replace(BlobBlockAt(1), 512, 512, '\0'); },
       Corrupt("Invalid BLOB block type found"), true},
  };
  // 2100 bytes take blocks 1 to 5, since four continuations reach only 2004 bytes. The compressed
  // 3000 bytes start at block 6.
  parts_.Store(1, 0, RandomBytes(2100, 9));
  parts_.Store(2, 0, std::string(3000, 'q'), kPacked);
  const std::string good = parts_.Flushed();
  // Closes the fixture's manager, so each manager in the loop opens the file with an empty cache.
  parts_.blobs->Close();
  for (const Damage& damage : damages) {
    std::string bytes = good;
    damage.apply(bytes);
    testing::SetFileBytes(files_, parts_.FileName(), bytes);
    TKDBBlobManager blobs(parts_.table.storage);
    blobs.OpenFile();
    TKDBMemoryStream value;
    // Version 1 matches the stamp in block 1, so the read walks the chain instead of stopping at a
    // version mismatch.
    EXPECT_EQ(ErrorOf([&] { blobs.Load(parts_.ColumnOf(kBody), 1, 1, value); }), std::make_pair(601, damage.message))
        << damage.name;
    // A longer value written over a chain with a loop, a bad link or a bad type is refused as well,
    // never written round and round.
    if (damage.rewrite_refused) {
      int32_t stored = 0;
      TKDBMemoryStream large;
      // 5000 bytes exceed the chain's 2100, so the store has to follow every link to the end
      // before it can append.
      large.SetSize(5000);
      EXPECT_EQ(ErrorOf([&] { blobs.Store(parts_.ColumnOf(kBody), 1, 1, large, stored); }).first, 601) << damage.name;
      blobs.DiscardWrites();
    }
  }

  // A compressed content whose bytes were changed does not inflate.
  std::string bytes = good;
  // The compressed content of block 6 starts after its 17-byte header. XOR with 0x55 changes its
  // fifth byte, whatever that byte held.
  bytes[BlobBlockAt(6) + 17 + 4] ^= 0x55;
  testing::SetFileBytes(files_, parts_.FileName(), bytes);
  TKDBBlobManager blobs(parts_.table.storage);
  blobs.OpenFile();
  TKDBMemoryStream value;
  const auto [code, message] = ErrorOf([&] { blobs.Load(parts_.ColumnOf(kPacked), 2, 6, value); });
  EXPECT_EQ(code, 601);
  // Only the first 120 characters are compared. They stop inside the text that comes before the
  // inflater's own error detail.
  EXPECT_TRUE(message.starts_with(Corrupt("Invalid compressed content of the BLOB block 6 (An error occurred while "
                                          "uncompressing data (")
                                      .substr(0, 120)))
      << message;
}

TEST_F(BlobTest, DamagedFilesAreRefusedAtOpenOrRead) {
  // 5000 bytes fill blocks 1 to 10.
  parts_.Store(1, 0, RandomBytes(5000, 10));
  const std::string good = parts_.Flushed();
  parts_.blobs->Close();
  // A zero-filled header carries no engine's signature.
  std::string zeroed = good;
  // Zeroing the whole file also zeroes the header, where OpenFile looks for the signature, so the
  // open fails with 100.
  std::fill(zeroed.begin(), zeroed.end(), '\0');
  testing::SetFileBytes(files_, parts_.FileName(), zeroed);
  TKDBBlobManager blobs(parts_.table.storage);
  EXPECT_EQ(ErrorOf([&] { blobs.OpenFile(); }),
            std::make_pair(100, std::string("There is an error in the metadata for the table Documents (The signature "
                                            "does not match the default or current engine signature)")));
  // A file cut short of its blocks fails on the first read of a missing block.
  testing::SetFileBytes(files_, parts_.FileName(), good.substr(0, BlobBlockAt(5) + 100));
  // The manager whose OpenFile failed above is opened again, this time on the cut file.
  blobs.OpenFile();
  TKDBMemoryStream value;
  const auto [code, message] = ErrorOf([&] { blobs.Load(parts_.ColumnOf(kBody), 1, 1, value); });
  EXPECT_EQ(code, 601);
  // 6244 is the cut file's length: 4096 + 4 × 512 + 100.
  EXPECT_TRUE(message.starts_with("The table Documents is corrupt (Error reading BLOB blocks into cache - Size: 6244 "))
      << message;
}

}  // namespace
}  // namespace kdb
