// BLOB and CLOB columns through the table manager: contents stored, read, rewritten and freed with
// their rows, NULL kept apart from empty, the transaction's rollback and the maximum LOB size.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tables/tables_test_util.h"
#include "engine/test_errors.h"
#include "tables/kdbtablemgr.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::FileBytes;

using testing::DocsStorage;
using testing::Pattern;
// Column numbers of the Docs table and its maximum LOB size, all taken from the test utilities.
constexpr int32_t kCode = testing::kDocCode;
constexpr int32_t kBody = testing::kDocBody;
constexpr int32_t kNote = testing::kDocNote;
constexpr int32_t kMaxLob = testing::kDocsMaxLob;

// A content: none for NULL.
using Content = std::optional<std::string>;

class TableLobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the Docs files in the temporary folder; the first test checks that this includes the
    // BLOB file.
    TKDBTableStorage storage = DocsStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(storage);
    Reopen();
  }
  // Each call opens the table again on the files on disk, so reads after it show what was written,
  // not what was cached.
  void Reopen() {
    // The old manager holds references into the old session, so it is destroyed before make_unique
    // replaces that session.
    docs_.reset();
    database_ = std::make_unique<testing::DatabaseSession>(
        files_, TKDBLockFileLocation{folder_.Path(), "KDBDatabase", ".KDBLck", ""});
    // The lock manager is connected before the table opens with it.
    database_->locks.Connect();
    docs_ = std::make_unique<TKDBTableManager>(DocsStorage(files_, folder_.Path()), TKDBTableRules(),
                                               database_->customers, &database_->locks);
    docs_->Open(false);
  }
  // An empty string is set as a value, so only nullopt becomes NULL: this keeps empty apart from
  // NULL.
  static void Set(TKDBValue& value, const Content& content) {
    if (content) {
      value.SetString(*content);
    } else {
      value.SetIsNull(true);
    }
  }
  // Returns the row number Insert gave the new row.
  int32_t Insert(int32_t code, const Content& body, const Content& note) {
    auto values = docs_->NewValues();
    values->Value(kCode).SetInteger(code);
    Set(values->Value(kBody), body);
    Set(values->Value(kNote), note);
    return docs_->Insert(*values);
  }
  // Body and Note of row `row`, read by fresh values.
  std::pair<Content, Content> Read(int32_t row) {
    // Fresh values, so nothing left from an earlier read can show through.
    auto values = docs_->NewValues();
    EXPECT_TRUE(docs_->ReadRow(row, *values));
    const auto content = [&](int32_t column) -> Content {
      if (values->Value(column).GetIsNull()) return std::nullopt;
      return values->Value(column).GetString();
    };
    return {content(kBody), content(kNote)};
  }
  // Sets Body (and leaves Note as read) of row `row`.
  void UpdateBody(int32_t row, const Content& body) {
    // Reading first gives Update the row's stamp and keeps Note as it was.
    auto values = docs_->NewValues();
    ASSERT_TRUE(docs_->ReadRow(row, *values));
    Set(values->Value(kBody), body);
    ASSERT_TRUE(docs_->Update(*values, values->Stamp()));
  }
  TKDBRowStamp StampOf(int32_t row) {
    auto values = docs_->NewValues();
    EXPECT_TRUE(docs_->ReadRow(row, *values));
    return values->Stamp();
  }
  // A snapshot of the three files, taken so tests can check that an operation left every byte as
  // it was.
  std::map<std::string, std::vector<char>> Files() {
    std::map<std::string, std::vector<char>> bytes;
    for (const std::string name : {"Docs.KDBTbl", "Docs.KDBIdx", "Docs.KDBBlb"}) {
      bytes[name] = FileBytes(folder_.File(name));
    }
    return bytes;
  }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
  std::unique_ptr<testing::DatabaseSession> database_;
  std::unique_ptr<TKDBTableManager> docs_;
};

// The values cover NULL, empty, short, a 700-character pattern and 3,000 repeated characters.
const std::vector<Content> kContents = {std::nullopt, std::string(), std::string("abc"), Pattern(700),
                                         std::string(3000, 'x')};

TEST_F(TableLobsTest, ContentsSurviveInsertUpdateAndReopenWithNullApartFromEmpty) {
  ASSERT_TRUE(files_.FileExists(folder_.File("Docs.KDBBlb")));
  std::vector<int32_t> rows;
  for (size_t i = 0; i < kContents.size(); ++i) {
    // Row i gets value i as Body and the values in reverse order as Note; with five values, row 0
    // gets NULL and 3,000 'x'.
    rows.push_back(Insert(static_cast<int32_t>(i), kContents[i], kContents[kContents.size() - 1 - i]));
  }
  Reopen();
  for (size_t i = 0; i < kContents.size(); ++i) {
    EXPECT_EQ(Read(rows[i]), std::make_pair(kContents[i], kContents[kContents.size() - 1 - i])) << i;
  }
  // The compressed column stores the zlib form of a repetitive text.
  auto values = docs_->NewValues();
  // Row 0's Note is the 3,000 'x' value, which compresses to fewer than 3,000 stored bytes.
  ASSERT_TRUE(docs_->ReadRow(rows[0], *values));
  EXPECT_LT(values->Stored(kNote)->LobStoredSize(), 3000);
  EXPECT_GT(values->Stored(kNote)->LobStoredSize(), 0);

  // Each row's Body goes through every content in turn (larger, smaller, NULL, empty); Note stays.
  for (size_t step = 1; step <= kContents.size(); ++step) {
    for (size_t i = 0; i < kContents.size(); ++i) {
      // At step s, row i takes value (i + s) mod 5, so each row's Body moves through every value
      // and returns to its own at step 5.
      UpdateBody(rows[i], kContents[(i + step) % kContents.size()]);
    }
    // Reopening after each round checks that the rewritten chains were stored, not only cached.
    Reopen();
    for (size_t i = 0; i < kContents.size(); ++i) {
      EXPECT_EQ(Read(rows[i]), std::make_pair(kContents[(i + step) % kContents.size()],
                                              kContents[kContents.size() - 1 - i]))
          << "step " << step << " row " << i;
    }
  }
}

TEST_F(TableLobsTest, DeleteFreesTheChainsForTheNextRows) {
  const int32_t first = Insert(1, Pattern(2000), std::string(500, 'n'));
  Insert(2, std::string("kept"), std::nullopt);
  // The BLOB file size with both rows in place.
  const int64_t size = FileBytes(folder_.File("Docs.KDBBlb")).size();
  // Delete takes the row's current stamp, read from the file.
  ASSERT_TRUE(docs_->Delete(StampOf(first)));
  // A new row in the deleted row's slot and one in a new slot take the freed blocks.
  const int32_t reused = Insert(3, std::nullopt, std::string("short"));
  const int32_t fresh = Insert(4, Pattern(1500), std::nullopt);
  // The next insert takes the deleted row's slot.
  EXPECT_EQ(reused, first);
  Reopen();
  EXPECT_EQ(Read(reused), std::make_pair(Content(), Content("short")));
  EXPECT_EQ(Read(fresh), std::make_pair(Content(Pattern(1500)), Content()));
  EXPECT_EQ(Read(2), std::make_pair(Content("kept"), Content()));
  // The freed chains hold both new rows' contents, so the BLOB file does not grow.
  EXPECT_EQ(static_cast<int64_t>(FileBytes(folder_.File("Docs.KDBBlb")).size()), size);
}

TEST_F(TableLobsTest, RollbackLeavesRowIndexAndBlobFilesByteIdentical) {
  const int32_t row = Insert(1, Pattern(900), std::string("note"));
  Insert(2, std::string(), std::nullopt);
  // Closing and reopening flushes the files before the snapshot is taken.
  docs_->Close();
  docs_->Open(false);
  const auto before = Files();
  docs_->StartTransaction();
  Insert(3, Pattern(2500), Pattern(100));
  UpdateBody(row, Pattern(3000));
  // Row 2 is the second row inserted, whose Body is the empty string.
  UpdateBody(2, std::string("now longer than before"));
  ASSERT_TRUE(docs_->Delete(StampOf(row)));
  docs_->Rollback();
  // After rollback the insert, both updates and the delete have left no bytes behind in any of the
  // three files.
  EXPECT_TRUE(Files() == before);
  EXPECT_EQ(Read(row), std::make_pair(Content(Pattern(900)), Content("note")));
  EXPECT_EQ(Read(2), std::make_pair(Content(std::string()), Content()));
}

TEST_F(TableLobsTest, AValueOverTheMaximumIsRefusedWithTheTableUnchanged) {
  const int32_t row = Insert(1, std::string("small"), std::nullopt);
  docs_->Close();
  docs_->Open(false);
  const auto before = Files();
  // One byte more than the maximum LOB size.
  const std::string over(kMaxLob + 1, 'z');
  // The insert puts the value in Note and the update puts it in Body, so both columns are checked.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"insert", [&] { Insert(2, std::string("fits"), over); }}, {"update", [&] { UpdateBody(row, over); }}};
  for (const auto& [what, action] : refused) {
    const auto error = ErrorOf(action);
    // Code 1011, and the message must name the maximum LOB size.
    EXPECT_EQ(error.first, 1011) << what;
    EXPECT_NE(error.second.find("maximum LOB size"), std::string::npos) << what << ": " << error.second;
    EXPECT_TRUE(Files() == before) << what;
  }
  // Inside a transaction the refusal keeps what the transaction wrote before it.
  docs_->StartTransaction();
  // Outside the transaction's refusals, this insert takes row 2.
  Insert(3, std::string("in the transaction"), std::nullopt);
  // Each refusal raises the same 1011 error inside the transaction.
  for (const auto& [what, action] : refused) EXPECT_EQ(ErrorOf(action).first, 1011) << what;
  // The commit keeps row 2, so the refusals did not undo the transaction's earlier insert.
  docs_->Commit();
  EXPECT_EQ(Read(row), std::make_pair(Content("small"), Content()));
  EXPECT_EQ(Read(2), std::make_pair(Content("in the transaction"), Content()));
  // A value of exactly the maximum size is accepted and goes in as row 3.
  EXPECT_EQ(Insert(4, std::string(kMaxLob, 'm'), std::nullopt), 3) << "the maximum itself fits";
}

}  // namespace
}  // namespace kdb
