// Verification of BLOB files: each kind of damage reported with its text, repaired, and found sound
// afterwards; and random damage that never makes reading, verifying or repairing fail otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/blob_test_util.h"
#include "engine/test_errors.h"

namespace kdb {
namespace {

using testing::BlobBlockAt;
using testing::kBody;
using testing::RandomBytes;

// Overwrites four bytes at `offset` with `value` in host byte order.
void SetInt32(std::string& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// The findings among the lines a verification reported, each as "finding - outcome".
std::vector<std::string> Findings(const std::vector<std::string>& lines, const std::string& file) {
  const std::string prefix = "Verification error for the table Documents file " + file + " (";
  std::vector<std::string> findings;
  for (const std::string& line : lines) {
    // Only lines with this prefix count. The text kept after it ends in ") - Fixed" or ") - Not
    // Fixed", which is how the test builds its expected lines.
    if (line.starts_with(prefix)) findings.push_back(line.substr(prefix.size()));
  }
  return findings;
}

class BlobVerifyTest : public ::testing::Test {
 protected:
  // Chains: A at 1 (2,100 bytes, blocks 1-5), B at 6 (empty), C at 7 (600 bytes, 7-8); a chain freed
  // at 9-10 leaves the free list 10, 9.
  void SetUp() override {
    parts_.Create();
    ASSERT_EQ(parts_.Store(1, 0, a_), 1);
    ASSERT_EQ(parts_.Store(2, 0, ""), 6);
    ASSERT_EQ(parts_.Store(3, 0, c_), 7);
    const int32_t freed = parts_.Store(4, 0, RandomBytes(600, 3));
    parts_.blobs->Free(freed);
    // good_ holds the flushed file that every case starts from.
    good_ = parts_.Flushed();
    parts_.blobs->Close();
    ASSERT_EQ(parts_.blobs->FreeListHead(), 10);
  }

  TKDBMemoryFileManager files_;
  testing::BlobTable parts_{files_};
  // a_ and c_ are built before SetUp runs, and their seeds let a read be compared with the same
  // bytes regenerated.
  const std::string a_ = RandomBytes(2100, 1);
  const std::string c_ = RandomBytes(600, 2);
  std::string good_;
};

struct Case {
  const char* name;
  void (*apply)(std::string& bytes);
  std::vector<std::string> findings;
  size_t a_after;  // bytes of A that a read returns after the repair
  std::vector<std::string> repair_findings = {};  // when a repair of the header changes what follows
};

TEST_F(BlobVerifyTest, EachDamageIsReportedAndRepaired) {
  // Take a loop at block 4: repair keeps blocks 1 to 4, which is 495 + 3 × 503 = 2004 bytes, and
  // block 5 is the one lost block. A bad link at block 3 keeps 1501 bytes and loses blocks 4 and
  // 5. A changed count in block 2 leaves A only its first 495 bytes, and an overfull first block
  // leaves it nothing.
  const std::vector<Case> cases = {
      {"sound", [](std::string&) {}, {}, 2100},
      {"a loop inside a chain",
       [](std::string& b) { SetInt32(b, BlobBlockAt(4), 2); },
       {"Recursive next BLOB block pointer (2)", "Invalid BLOB block 1 size (2100)", "Lost BLOB blocks (1)"},
       495 + 3 * 503},
      {"a link beyond the file",
       [](std::string& b) { SetInt32(b, BlobBlockAt(3), 4000); },
       {"Invalid next BLOB block pointer (4000)", "Invalid BLOB block 1 size (2100)", "Lost BLOB blocks (2)"},
       495 + 2 * 503},
      {"two chains sharing a tail",
       [](std::string& b) { SetInt32(b, BlobBlockAt(7), 3); },
       {"Recursive next BLOB block pointer (3)", "Invalid BLOB block 7 size (600)", "Lost BLOB blocks (1)"},
       2100},
      {"a chain into the free list",
       [](std::string& b) { SetInt32(b, BlobBlockAt(7), 9); },
       {"Invalid next BLOB block pointer (9)", "Invalid BLOB block 7 size (600)", "Lost BLOB blocks (1)"},
       2100},
      {"bytes held that do not fit the total",
       [](std::string& b) { SetInt32(b, BlobBlockAt(2) + 5, 17); },
       {"Invalid BLOB block 1 size (2100)"},
       495},
      {"a first block that cannot hold its bytes",
       [](std::string& b) { SetInt32(b, BlobBlockAt(1) + 13, 600); },
       {"Invalid BLOB block 1 size (2100)"},
       0},
      {"a block of an unknown type",
       [](std::string& b) { b[BlobBlockAt(6) + 4] = 9; },
       {"Invalid BLOB block 6 type (9)"},
       2100},
      {"a free list into a chain",
       [](std::string& b) { SetInt32(b, 45, 3); },
       {"Invalid next free BLOB block pointer (3)", "Lost BLOB blocks (2)"},
       2100},
      {"a loop in the free list",
       [](std::string& b) { SetInt32(b, BlobBlockAt(9), 10); },
       {"Recursive next BLOB block pointer (10)"},
       2100},
      {"a file cut inside the last block",
       [](std::string& b) { b.resize(BlobBlockAt(10) + 100); },
       {"Invalid BLOB block boundary detected", "Invalid total BLOB block count (10)",
        "Invalid next free BLOB block pointer (10)", "Lost BLOB blocks (1)"},
       2100,
       // Repaired, the header counts 9 blocks: its free-list head is out of range before the list is walked.
       {"Invalid BLOB block boundary detected", "Invalid total BLOB block count (10)",
        "Invalid free BLOB block list pointer (10)", "Lost BLOB blocks (1)"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Every case starts from a fresh copy of good_.
    std::string bytes = good_;
    test.apply(bytes);
    testing::SetFileBytes(files_, parts_.FileName(), bytes);
    testing::RecordingSession& session = parts_.table.session;
    TKDBBlobManager blobs(parts_.table.storage);
    blobs.OpenFile();
    // The first pass only reports, so each finding ends in "Not Fixed". The second pass repairs
    // the same findings, so each ends in "Fixed".
    for (const bool repair : {false, true}) {
      session.lines.clear();
      const TKDBVerifyResult result = blobs.Verify(repair);
      std::vector<std::string> expected;
      // A case whose header repair changes the later findings supplies its own list for the repair
      // pass.
      const bool own = repair && !test.repair_findings.empty();
      for (const std::string& finding : own ? test.repair_findings : test.findings) {
        expected.push_back(finding + ") - " + (repair ? "Fixed" : "Not Fixed"));
      }
      EXPECT_EQ(Findings(session.lines, parts_.FileName()), expected);
      EXPECT_EQ(result.found, static_cast<int32_t>(expected.size()));
      EXPECT_EQ(result.fixed, repair ? result.found : 0);
    }
    // The lines checked here come from the repair pass, since they were cleared before it.
    EXPECT_NE(std::find(session.lines.begin(), session.lines.end(), "Verifying BLOBs (structure-only)"),
              session.lines.end());
    // After the repair, a third verification must find nothing.
    EXPECT_EQ(blobs.Verify(false).found, 0) << ::testing::PrintToString(session.lines);
    blobs.Close();
    // What the chains read after the repair, and room for a new value.
    parts_.blobs = std::make_unique<TKDBBlobManager>(parts_.table.storage);
    parts_.blobs->OpenFile();
    EXPECT_EQ(parts_.Load(1, 1), a_.substr(0, test.a_after));
    EXPECT_EQ(parts_.Load(2, 6), "");
    const std::string value = RandomBytes(1500, 4);
    const int32_t first = parts_.Store(5, 0, value);
    EXPECT_EQ(parts_.Load(5, first), value);
    parts_.blobs->WriteHeaderAndFlush(false);
    EXPECT_EQ(parts_.blobs->Verify(false).found, 0);
    parts_.blobs->Close();
  }
}

TEST_F(BlobVerifyTest, ZeroFilledBlocksAreAllFreedByRepair) {
  std::string bytes = good_;
  // Zeroes everything from block 1 on and leaves the file header intact.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(BlobBlockAt(1)), bytes.end(), '\0');
  testing::SetFileBytes(files_, parts_.FileName(), bytes);
  parts_.blobs->OpenFile();
  const TKDBVerifyResult result = parts_.blobs->Verify(true);
  // With every block zeroed, the free-list head 10 no longer leads to a free block, and all ten
  // blocks are unreachable. The repair puts all ten on the free list, with block 1 at its head.
  EXPECT_EQ(Findings(parts_.table.session.lines, parts_.FileName()),
            (std::vector<std::string>{"Invalid next free BLOB block pointer (10)) - Fixed",
                                      "Lost BLOB blocks (10)) - Fixed"}));
  EXPECT_EQ(result.fixed, 2);
  EXPECT_EQ(parts_.blobs->FreeListHead(), 1);
  // Block 1 is now a free block, so reading it as the start of a chain fails with the type error.
  EXPECT_EQ(testing::ErrorOf([&] { parts_.Load(1, 1); }),
            std::make_pair(601, std::string("The table Documents is corrupt (Invalid BLOB block type found)")));
  // 2100 bytes take five of the freed blocks, starting at block 1, so the file keeps its 10
  // blocks.
  const int32_t first = parts_.Store(5, 0, a_);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(parts_.blobs->BlockCount(), 10) << "the freed blocks hold the new value";
  EXPECT_EQ(parts_.Load(5, first), a_);
}

TEST_F(BlobVerifyTest, RandomDamageIsReportedOrRefusedAndRepaired) {
  // A fixed seed, so a failing round repeats run after run.
  std::mt19937 random(20261217);
  int32_t damaged = 0;  // rounds whose damage verification found
  for (int32_t round = 0; round < 300; ++round) {
    std::string bytes = good_;
    // Each round makes 1 to 6 changes.
    const int32_t changes = 1 + static_cast<int32_t>(random() % 6);
    for (int32_t change = 0; change < changes; ++change) {
      // Mostly the block headers (links, types, versions, sizes); now and then the file header's
      // counters or content bytes.
      const int32_t block = 1 + static_cast<int32_t>(random() % 10);
      const uint32_t where = random() % 8;
      // A `where` of 0 (one time in eight) picks a byte at offsets 41 to 53 of the file header,
      // which include the free-list head at 45 and the next block at 49. A 1 picks any byte of the
      // block, and 2 to 7 pick one of its 17 header bytes.
      const size_t at = where == 0   ? 41 + random() % 13
                        : where == 1 ? BlobBlockAt(block) + random() % testing::kBlobBlockSize
                                     : BlobBlockAt(block) + random() % 17;
      // A quarter of the changes write 0 to 11, which is within this file's range of block
      // numbers, so links point at real blocks more often than with random bytes.
      bytes[at] = static_cast<char>(random() % 4 == 0 ? random() % 12 : random());
    }
    testing::SetFileBytes(files_, parts_.FileName(), bytes);
    // Set for this round and cleared at its end.
    parts_.table.storage.repairing = true;
    TKDBBlobManager blobs(parts_.table.storage);
    blobs.OpenFile();
    // Reads A, B and C, each with its own version. Each read must either succeed or fail with 601
    // or 1011, never with another code.
    const auto read_all = [&] {
      for (const auto& [column, version, first] : {std::tuple{kBody, 1, 1}, {kBody, 2, 6}, {kBody, 3, 7}}) {
        TKDBMemoryStream value;
        const int32_t code =
            testing::ErrorOf([&] { blobs.Load(parts_.ColumnOf(column), version, first, value); }).first;
        EXPECT_TRUE(code == 0 || code == 601 || code == 1011) << "round " << round << ": " << code;
      }
    };
    read_all();
    // A round counts as damaged when the repairing verification reported anything.
    if (blobs.Verify(true).found > 0) ++damaged;
    EXPECT_EQ(blobs.Verify(false).found, 0)
        << "round " << round << ": " << ::testing::PrintToString(parts_.table.session.lines);
    // After the repair, the reads must still keep to the same three codes.
    read_all();
    parts_.table.storage.repairing = false;
  }
  // Changes to content bytes, version numbers or free blocks' headers go unnoticed: most do not.
  EXPECT_GT(damaged, 200);
}

}  // namespace
}  // namespace kdb
