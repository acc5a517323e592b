// Verification and repair of index files, and damaged index files of every kind: refused with error
// 100 or 601, or verified and rebuilt from the row file, and never a crash or an endless walk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_test_util.h"

namespace kdb {
namespace {

constexpr size_t kDataStart = 8192;
constexpr size_t kPageSize = 1024;
constexpr int32_t kRows = 200;

size_t PageAt(int32_t page) { return kDataStart + static_cast<size_t>(page - 1) * kPageSize; }
// Overwrites 4 bytes at the offset in place.
void PutInt32(std::string& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

class IndexVerifyTest : public ::testing::Test {
 protected:
  // Builds 200 rows, flushes and closes, then keeps good copies of both files so every case starts
  // from them.
  void SetUp() override {
    parts_.Create();
    for (int32_t code = 0; code < kRows; ++code) {
      parts_.Insert(code, "name " + std::to_string(code % 13), "a few words " + std::to_string(code));
    }
    parts_.rows->WriteHeaderAndFlush(false);
    parts_.indexes->WriteHeaderAndFlush(false);
    parts_.Close();
    good_ = testing::FileBytes(files_, parts_.IndexFile());
    good_rows_ = testing::FileBytes(files_, parts_.table.RowFile());
    // 200 keys exceed the 112 a leaf holds, so ByCode's root is a branch, and 7 + 5 is its first
    // child pointer.
    by_code_root_ = testing::Int32At(good_, 54);
    first_leaf_ = testing::Int32At(good_, PageAt(by_code_root_) + 7 + 5);
  }

  // Keeps only the verification lines from the session output.
  std::vector<std::string> Findings() const {
    std::vector<std::string> findings;
    for (const std::string& line : parts_.table.session.lines) {
      if (line.starts_with("Verification error")) findings.push_back(line);
    }
    return findings;
  }

  // Every index walked both ways; the entries met.
  int32_t WalkAll() {
    // Each index is walked forwards and backwards, and the entries met are added up.
    int32_t met = 0;
    for (int32_t index = 0; index < parts_.indexes->IndexCount(); ++index) {
      met += static_cast<int32_t>(parts_.Walk(index).size() + parts_.Walk(index, true).size());
    }
    return met;
  }

  TKDBMemoryFileManager files_;
  testing::IndexedTable parts_{files_};
  std::string good_;
  std::string good_rows_;
  int32_t by_code_root_ = 0;
  int32_t first_leaf_ = 0;
};

TEST_F(IndexVerifyTest, FindingsAreReportedAndTheIndexRebuilt) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string finding;
  };
  // Offset 54 is ByCode's root, 54 + 4 its branch count and 54 + 16 its leaf key count. Offset +12
  // of the first leaf is its first key's value, and the circle case points the root's first child
  // back at the root.
  const std::vector<Case> cases = {
      {"clean", [](std::string&) {}, ""},
      {"root beyond the file", [](std::string& f) { PutInt32(f, 54, 999); }, "Invalid root index page pointer (999)"},
      {"leaf key count", [](std::string& f) { PutInt32(f, 54 + 16, 7); }, "Invalid external index page key count (7)"},
      {"branch count", [](std::string& f) { PutInt32(f, 54 + 4, 3); }, "Invalid internal index page count (3)"},
      {"keys out of order",
       [this](std::string& f) { PutInt32(f, PageAt(first_leaf_) + 12, 5000); },
       "Invalid index page " + std::to_string(first_leaf_) + " key value (0)"},
      {"broken leaf chain", [this](std::string& f) { PutInt32(f, PageAt(first_leaf_), 0); },
       "Invalid next index page " + std::to_string(first_leaf_) + " pointer (0)"},
      {"row pointer beyond the rows", [this](std::string& f) { PutInt32(f, PageAt(first_leaf_) + 16, 777); },
       "Invalid index page " + std::to_string(first_leaf_) + " key row pointer (777)"},
      {"child in a circle", [this](std::string& f) { PutInt32(f, PageAt(by_code_root_) + 7 + 5, by_code_root_); },
       "Invalid recursive index page " + std::to_string(by_code_root_) + " key page pointer (" +
           std::to_string(by_code_root_) + ")"},
  };
  const std::string file = "Verification error for the table Parts file /db/Parts.KDBIdx (";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case damages a fresh copy of the good file.
    std::string bytes = good_;
    test.damage(bytes);
    testing::SetFileBytes(files_, parts_.IndexFile(), bytes);
    parts_.Open();
    parts_.table.session.lines.clear();
    const std::vector<std::string> none;
    const std::vector<std::string> expected = test.finding.empty() ? none : std::vector<std::string>{
        file + test.finding + ") - Not Fixed"};
    // The same count must be found and then fixed, after which a new check finds nothing.
    EXPECT_EQ(parts_.indexes->Verify(false).found, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Findings(), expected);
    EXPECT_EQ(parts_.indexes->Verify(true).fixed, static_cast<int32_t>(expected.size()));
    parts_.table.session.lines.clear();
    EXPECT_EQ(parts_.indexes->Verify(false).found, 0) << ::testing::PrintToString(Findings());
    EXPECT_EQ(parts_.Walk(testing::kByCode).size(), static_cast<size_t>(kRows));
    // The repaired index must also take a new key.
    parts_.Insert(kRows + 1, "after");
    EXPECT_EQ(parts_.Walk(testing::kByCode).size(), static_cast<size_t>(kRows + 1));
    parts_.indexes->DiscardWrites();
    parts_.rows->DiscardWrites();
    parts_.Close();
    // The insert changed the row file, and restoring it keeps the next case at 200 rows.
    testing::SetFileBytes(files_, parts_.table.RowFile(), good_rows_);
  }
}

// A branch's first entry bounds nothing: keys smaller than every key already stored go into the leftmost
// leaf and split it, leaving the branch's first entry above the separators after it. That is a sound
// tree, and verification must not report it.
TEST_F(IndexVerifyTest, KeysArrivingBelowEveryStoredKeyLeaveASoundTree) {
  // Uses its own file manager, apart from the fixture's files.
  TKDBMemoryFileManager files;
  testing::IndexedTable parts{files};
  parts.Create();
  // Codes run from 400 down to 1, so each new key is below every stored key.
  for (int32_t code = 2 * kRows; code > 0; --code) parts.Insert(code, "name " + std::to_string(code % 13));
  parts.rows->WriteHeaderAndFlush(false);
  parts.indexes->WriteHeaderAndFlush(false);
  parts.table.session.lines.clear();
  EXPECT_EQ(parts.indexes->Verify(false).found, 0) << ::testing::PrintToString(parts.table.session.lines);
  EXPECT_EQ(parts.Walk(testing::kByCode).size(), static_cast<size_t>(2 * kRows));
}

// Truncated, zero-filled and randomly damaged copies of a good file.
TEST_F(IndexVerifyTest, DamagedFilesAreRefusedOrRepairedNeverCrash) {
  std::mt19937 random(20261217);
  int32_t refused = 0;
  int32_t repaired = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = good_;
    // A tenth of the rounds truncate the file, a tenth zero up to 2,048 bytes, and the rest change
    // 1 to 4 random bytes. Those rounds with round % 3 == 0 aim at bytes 54..133, the four header
    // entries.
    if (round % 10 == 0) {
      bytes.resize(random() % bytes.size());
    } else if (round % 10 == 1) {
      const size_t at = random() % bytes.size();
      std::memset(bytes.data() + at, 0, std::min<size_t>(bytes.size() - at, 1 + random() % 2048));
    } else {
      for (int hit = 0; hit < 1 + round % 4; ++hit) {
        const size_t at = round % 3 == 0 ? 54 + random() % 80 : random() % bytes.size();
        bytes[at] = static_cast<char>(random());
      }
    }
    testing::SetFileBytes(files_, parts_.IndexFile(), bytes);
    try {
      // Open may refuse the file, but only with error 100 or 601.
      parts_.Open();
    } catch (const EKDBException& error) {
      EXPECT_TRUE(error.ErrorCode() == 100 || error.ErrorCode() == 601) << error.ErrorMessage();
      ++refused;
      continue;
    }
    try {
      // Walking a damaged index may fail, but only with 601. Verification follows either way.
      WalkAll();
    } catch (const EKDBException& error) {
      EXPECT_EQ(error.ErrorCode(), 601) << error.ErrorMessage();
    }
    parts_.indexes->Verify(false);
    parts_.indexes->Verify(true);
    parts_.table.session.lines.clear();
    EXPECT_EQ(parts_.indexes->Verify(false).found, 0) << ::testing::PrintToString(Findings());
    // Three indexes hold 200 keys each, plus the word keys counted after the repair, and every
    // index is walked twice.
    EXPECT_EQ(WalkAll(), 2 * (3 * kRows + static_cast<int32_t>(parts_.indexes->Header(testing::kWords).leaf_keys)));
    ++repaired;
    parts_.indexes->DiscardWrites();
    parts_.Close();
  }
  // The seeded damage must produce both outcomes.
  EXPECT_GT(refused, 0);
  EXPECT_GT(repaired, 0);
}

}  // namespace
}  // namespace kdb
