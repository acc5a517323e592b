// Verification and repair of whole tables: a clean table has no finding and a repair leaves its files
// as they were; an index that lacks a row's key, damaged BLOB references and rows that break a
// constraint are reported, repaired as reported, and verify clean afterwards.
#include "tables/kdbtableverify.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/storage_test_util.h"
#include "engine/tables/tables_test_util.h"
#include "tables/kdbtablemgr.h"

namespace kdb {
namespace {

using testing::FileBytes;
using testing::kCustomerCode;
using testing::kCustomerName;
using testing::kOrderCustomer;
using testing::RecordingSession;
using testing::TablesSession;

// Whether one of `lines` contains `text`.
bool Reported(const std::vector<std::string>& lines, const std::string& text) {
  // Matches a substring rather than a whole line, so a test can look for the tail of a finding
  // (such as "- Fixed") without rebuilding the file path in front of it; an empty `lines` gives
  // false.
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Runs the verification (or repair) of `table` with `session` recording what it reports.
TKDBTableVerifyResult Verify(TKDBTableManager& table, bool repair, RecordingSession& session,
                             bool structure_only = false) {
  // The session is attached only for this call and detached afterwards because callers pass local
  // RecordingSessions that die before the table does; leaving it attached would leave the table
  // holding a dangling pointer.
  table.SetStorageSession(&session);
  const TKDBTableVerifyResult result = VerifyTable(table, repair, structure_only);
  table.SetStorageSession(nullptr);
  return result;
}

// Changes the files of `table` behind the table manager's back, as damage would.
void Damage(TKDBTableManager& table, const std::function<void()>& change) {
  // Writes go straight to the row and index files, bypassing the manager's Insert, Update and
  // Delete, so no index key or constraint is kept in step: that mismatch is the damage. The index
  // write is nested inside the row write and ended first.
  table.Rows().BeginWrite();
  table.Indexes().BeginWrite();
  change();
  table.Indexes().EndWrite(false, true);
  table.Rows().EndWrite(false, true);
}

// Each test gets a fresh temporary folder where SetUp creates empty Customers and Orders files;
// every session opened by Session() works on those same files through `files_`.
class TableVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKDBTableStorage customers = testing::CustomersStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(customers);
    TKDBTableStorage orders = testing::OrdersStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(orders);
  }
  // An empty `repaired` opens both tables shared; "Customers" or "Orders" opens that table for
  // repair.
  std::unique_ptr<TablesSession> Session(const std::string& repaired = "") {
    return std::make_unique<TablesSession>(files_, folder_.Path(), repaired);
  }
  // Customers 1..count named "Name<code>", and an order 100 + code for each.
  static void Fill(TablesSession& session, int32_t count) {
    // On a fresh table the tests rely on customer `code` landing in row `code`, and order 100 +
    // code in the same row of Orders, which refers to that customer.
    for (int32_t code = 1; code <= count; ++code) {
      session.AddCustomer(code, "Name" + std::to_string(code));
      session.AddOrder(100 + code, code);
    }
  }
  // Snapshot of the four files' bytes, keyed by name, so a test can prove that verification or a
  // clean repair wrote nothing.
  std::map<std::string, std::vector<char>> Files() {
    std::map<std::string, std::vector<char>> bytes;
    for (const std::string name : {"Customers.KDBTbl", "Customers.KDBIdx", "Orders.KDBTbl", "Orders.KDBIdx"}) {
      bytes[name] = FileBytes(folder_.File(name));
    }
    return bytes;
  }
  // Repairs `table` in a session of its own, then checks that it verifies clean.
  TKDBTableVerifyResult Repair(const std::string& table, RecordingSession& session) {
    // The repairing session is destroyed before a new shared session reopens the files, so the
    // check runs on what the repair left on disk rather than on the repairing session's view.
    std::unique_ptr<TablesSession> repairing = Session(table);
    const TKDBTableVerifyResult result =
        Verify(table == "Customers" ? repairing->customers : repairing->orders, true, session);
    repairing.reset();
    std::unique_ptr<TablesSession> after = Session();
    RecordingSession check;
    // The caller gets the repair's result, not this check's; a failing check prints the check's
    // report lines.
    EXPECT_EQ(Verify(table == "Customers" ? after->customers : after->orders, false, check).found, 0)
        << ::testing::PrintToString(check.lines);
    return result;
  }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

TEST_F(TableVerifyTest, ACleanTableHasNoFindingAndARepairLeavesItsFilesAsTheyWere) {
  {
    std::unique_ptr<TablesSession> session = Session();
    Fill(*session, 30);
    // Rows 5, 10, 15, 20, 25 and 30 are each renamed and then deleted, leaving 24 customers and 24
    // orders. The order goes before its customer so the foreign key holds at every step, and the
    // stamp is read after the update so the delete sees the current version.
    for (int32_t row = 5; row <= 30; row += 5) {
      auto values = session->customers.NewValues();
      ASSERT_TRUE(session->customers.ReadRow(row, *values));
      values->Value(kCustomerName).SetString("Renamed" + std::to_string(row));
      ASSERT_TRUE(session->customers.Update(*values, values->Stamp()));
      ASSERT_TRUE(session->orders.Delete(session->StampOf(session->orders, row)));
      ASSERT_TRUE(session->customers.Delete(session->StampOf(session->customers, row)));
    }
    // Inserted after the deletions, so the verified table mixes live rows, freed rows and a row
    // written after the frees.
    session->AddCustomer(40, "Reuses a slot");
    for (TKDBTableManager* table : {&session->customers, &session->orders}) {
      RecordingSession recorded;
      const TKDBTableVerifyResult result = Verify(*table, false, recorded);
      EXPECT_EQ(result.found, 0) << ::testing::PrintToString(recorded.lines);
      EXPECT_TRUE(result.completed);
      const std::string object = "table " + table->Name();
      EXPECT_TRUE(recorded.lines.front().starts_with("Verification of the " + object + " started at "));
      EXPECT_TRUE(Reported(recorded.lines, "Verifying table contents (logical)"));
      EXPECT_TRUE(Reported(recorded.lines, "Verification of the " + object + " ended at "));
      EXPECT_EQ(recorded.lines.back(), "The " + object + " was verified successfully");
    }
    // A session that asks to stop ends the verification early.
    RecordingSession stopping;
    stopping.keep_going = false;
    EXPECT_FALSE(Verify(session->customers, false, stopping).completed);
    EXPECT_EQ(stopping.lines.back(), "The verify of the table Customers did not complete");
  }
  // Taken after the session above is destroyed at the closing brace, so the snapshot holds the
  // files as that session left them.
  const auto before = Files();
  RecordingSession recorded;
  const TKDBTableVerifyResult repaired = Repair("Customers", recorded);
  EXPECT_EQ(repaired.found, 0);
  EXPECT_EQ(recorded.lines.back(), "The table Customers was repaired successfully");
  // A repair that finds nothing must leave every byte of all four files unchanged, not just
  // Customers'.
  EXPECT_EQ(Files(), before);
}

TEST_F(TableVerifyTest, AnIndexThatLacksARowsKeyIsReportedRebuiltAndFixed) {
  {
    std::unique_ptr<TablesSession> session = Session();
    Fill(*session, 20);
    auto values = session->customers.NewValues();
    // The row's values are read first because DeleteKey needs them to form the key to remove.
    // Index 1 is ByName, the index named in the finding; index 0 is PK.
    ASSERT_TRUE(session->customers.ReadRow(7, *values));
    Damage(session->customers, [&] { session->customers.Indexes().DeleteKey(1, *values, 7); });

    const auto damaged = Files();
    RecordingSession recorded;
    const std::string finding = "Verification error for the table Customers file " +
                                folder_.File("Customers.KDBIdx") +
                                " (The index ByName is missing a required key (row 7)) - ";
    // A structure-only pass neither finds the missing key nor runs the logical phase; `recorded`
    // still holds only this pass's lines when the next check runs.
    EXPECT_EQ(Verify(session->customers, false, recorded, true).found, 0) << "the structure is sound";
    EXPECT_FALSE(Reported(recorded.lines, "Verifying table contents (logical)"));
    // The full pass finds the missing key, but without repair it fixes nothing; its lines are
    // appended to the same `recorded`.
    const TKDBTableVerifyResult found = Verify(session->customers, false, recorded);
    EXPECT_EQ(found.found, 1);
    EXPECT_EQ(found.fixed, 0);
    EXPECT_TRUE(Reported(recorded.lines, finding + "Not Fixed")) << ::testing::PrintToString(recorded.lines);
    EXPECT_EQ(Files(), damaged) << "verification changes nothing";
  }
  RecordingSession recorded;
  // Only the damaged index is rebuilt: the report names ByName and not PK.
  const TKDBTableVerifyResult repaired = Repair("Customers", recorded);
  EXPECT_EQ(repaired.found, 1);
  EXPECT_EQ(repaired.fixed, 1);
  EXPECT_TRUE(Reported(recorded.lines, "(The index ByName is missing a required key (row 7)) - Fixed"));
  EXPECT_TRUE(Reported(recorded.lines, "Rebuilding index ByName"));
  EXPECT_FALSE(Reported(recorded.lines, "Rebuilding index PK"));

  std::unique_ptr<TablesSession> session = Session();
  auto probe = session->customers.NewValues();
  probe->Value(kCustomerName).SetString("Name7");
  // In a fresh session the rebuilt ByName index finds Name7 in row 7 again, and all 20 rows are
  // still present.
  EXPECT_EQ(session->customers.FindKey(1, {&probe->Value(kCustomerName)}), 7);
  EXPECT_EQ(session->customers.Rows().RowCount(), 20);
}

TEST_F(TableVerifyTest, RowsThatBreakAConstraintAreReportedAndFreedByTheRepair) {
  {
    std::unique_ptr<TablesSession> session = Session();
    Fill(*session, 4);
    // Customer 2 goes without the check of the orders that refer to it; customer 3 gets a code its
    // check refuses.
    auto second = session->customers.NewValues();
    // Both rows are read before the damage. The indexes keep code 3 for row 3 while its row now
    // holds -3, and row 2 vanishes from both indexes and the rows without any check of order 102,
    // which still refers to it.
    ASSERT_TRUE(session->customers.ReadRow(2, *second));
    auto third = session->customers.NewValues();
    ASSERT_TRUE(session->customers.ReadRow(3, *third));
    third->Value(kCustomerCode).SetInteger(-3);
    Damage(session->customers, [&] {
      session->customers.Indexes().DeleteKey(0, *second, 2);
      session->customers.Indexes().DeleteKey(1, *second, 2);
      session->customers.Rows().Delete(2);
      session->customers.Rows().Update(3, *third);
    });
    RecordingSession recorded;
    // Orders reports one finding, its row 2 (order 102), whose customer 2 no longer exists;
    // Customers reports row 3, whose code -3 fails the check constraint.
    EXPECT_EQ(Verify(session->orders, false, recorded).found, 1);
    EXPECT_TRUE(Reported(recorded.lines,
                         "(Row 2 deleted (The foreign key FK for the table Orders has been violated (The foreign key 2 "
                         "does not match any existing primary or unique key in the table Customers))) - Not Fixed"))
        << ::testing::PrintToString(recorded.lines);
    EXPECT_EQ(Verify(session->customers, false, recorded).found, 1);
    EXPECT_TRUE(Reported(recorded.lines,
                         "(Row 3 deleted (The check constraint Positive for the table Customers has been violated "
                         "(Check expression evaluated to False))) - Not Fixed"));
  }
  RecordingSession recorded;
  const TKDBTableVerifyResult customers = Repair("Customers", recorded);
  EXPECT_EQ(customers.fixed, 1);
  EXPECT_TRUE(Reported(recorded.lines, "(Row 3 deleted (The check constraint Positive"));
  // The freed customer's row had no key in its primary key's index as it stood: that index is rebuilt.
  EXPECT_TRUE(Reported(recorded.lines, "Rebuilding index PK"));
  {
    std::unique_ptr<TablesSession> session = Session();
    // The repair freed row 3, so only customers 1 and 4 remain; orders 102 and 103 now both refer
    // to missing customers.
    EXPECT_EQ(session->customers.Rows().RowCount(), 2);
    RecordingSession orphans;
    EXPECT_EQ(Verify(session->orders, false, orphans).found, 2) << "orders 102 and 103 lost their customers";
  }
  RecordingSession repaired;
  // Repairing Orders frees both orphan rows, leaving orders 101 and 104. FindKey on index 1 with
  // customer 2 then returns 0, meaning no row matched.
  EXPECT_EQ(Repair("Orders", repaired).fixed, 2);
  std::unique_ptr<TablesSession> session = Session();
  EXPECT_EQ(session->orders.Rows().RowCount(), 2);
  auto probe = session->orders.NewValues();
  probe->Value(kOrderCustomer).SetInteger(2);
  EXPECT_EQ(session->orders.FindKey(1, {&probe->Value(kOrderCustomer)}), 0) << "the freed row's keys went with it";
}

// BLOB and CLOB references damaged in the row file.
class TableVerifyLobsTest : public ::testing::Test {
 protected:
  // A new table in a folder of its own, open shared.
  void Start() {
    // docs_ is released before database_ because the manager was built with the old session's
    // members; releasing them in the other order would leave it pointing at freed objects. Each
    // case then starts in a new folder.
    docs_.reset();
    database_.reset();
    folder_ = std::make_unique<testing::TempFolder>();
    TKDBTableStorage storage = testing::DocsStorage(files_, folder_->Path());
    TKDBTableManager::CreateFiles(storage);
    Open(false);
  }
  void Open(bool repairing) {
    // The same ordering holds on every reopen: the manager goes first, then a new DatabaseSession
    // with its lock manager connected, then a manager opened with the `repairing` flag.
    docs_.reset();
    database_ = std::make_unique<testing::DatabaseSession>(
        files_, TKDBLockFileLocation{folder_->Path(), "KDBDatabase", ".KDBLck", ""});
    database_->locks.Connect();
    TKDBTableStorage storage = testing::DocsStorage(files_, folder_->Path());
    storage.repairing = repairing;
    docs_ = std::make_unique<TKDBTableManager>(std::move(storage), TKDBTableRules(), database_->customers,
                                               &database_->locks);
    docs_->Open(repairing);
  }
  void Insert(int32_t code, const std::string& body) {
    auto values = docs_->NewValues();
    values->Value(testing::kDocCode).SetInteger(code);
    values->Value(testing::kDocBody).SetString(body);
    // Body and Note carry the same text, so a damaged Body shows whether the compressed Note in
    // the same row survives verification and repair.
    values->Value(testing::kDocNote).SetString(body);
    ASSERT_GT(docs_->Insert(*values), 0);
  }
  std::optional<std::string> Body(int32_t row) {
    auto values = docs_->NewValues();
    EXPECT_TRUE(docs_->ReadRow(row, *values));
    // A null Body yields nullopt, which is how the tests see that a repair cleared a reference.
    if (values->Value(testing::kDocBody).GetIsNull()) return std::nullopt;
    return values->Value(testing::kDocBody).GetString();
  }
  // The Body reference of row `row`, as the row file holds it.
  TKDBStaticRowValue& BodyOf(TKDBRowsetRowValues& values, int32_t row) {
    // Reads through Rows() rather than the manager, so Stored gives the row file's reference
    // (first block, stored size) instead of the LOB contents. The returned reference points into
    // `values` and changes with its next read.
    EXPECT_TRUE(docs_->Rows().ReadRow(row, values));
    return *values.Stored(testing::kDocBody);
  }

  testing::TestOSFileManager files_;
  std::unique_ptr<testing::TempFolder> folder_;
  std::unique_ptr<testing::DatabaseSession> database_;
  std::unique_ptr<TKDBTableManager> docs_;
};

TEST_F(TableVerifyLobsTest, ADamagedReferenceIsReportedAndClearedByTheRepair) {
  struct Case {
    const char* name;
    // Changes row 2's Body reference, given the first blocks of the three rows' bodies.
    std::function<void(TKDBStaticRowValue& body, const std::vector<int32_t>& first)> damage;
    const char* finding;
  };
  // With 64-byte blocks, row 1's 700-byte body needs at least 11 blocks, so first[0] + 1 lies
  // inside its chain. first[2] is a real chain start, but it belongs to row 3. A size one larger
  // no longer matches the chain.
  const std::vector<Case> cases = {
      {"beyond the file", [](TKDBStaticRowValue& body, const auto&) { body.SetLobFirstBlock(1000000); },
       "Invalid BLOB block number in the row 2 (Body)"},
      {"a continuation block", [](TKDBStaticRowValue& body, const auto& first) { body.SetLobFirstBlock(first[0] + 1); },
       "Invalid BLOB block number in the row 2 (Body)"},
      {"another row's chain", [](TKDBStaticRowValue& body, const auto& first) { body.SetLobFirstBlock(first[2]); },
       "Invalid BLOB row version in the row 2 (Body)"},
      {"a wrong size",
       [](TKDBStaticRowValue& body, const auto&) { body.SetLobStoredSize(body.LobStoredSize() + 1); },
       "Invalid BLOB size in the row 2 (Body)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Start();
    const std::vector<std::string> bodies = {testing::Pattern(700), testing::Pattern(300), std::string(500, 'z')};
    for (int32_t code = 1; code <= 3; ++code) Insert(code, bodies[static_cast<size_t>(code - 1)]);
    std::vector<int32_t> first;
    auto values = docs_->NewValues();
    // The first blocks are gathered before any damage; reading row 2 last leaves `values` holding
    // row 2 when it is written back.
    for (int32_t row = 1; row <= 3; ++row) first.push_back(BodyOf(*values, row).LobFirstBlock());
    TKDBStaticRowValue& body = BodyOf(*values, 2);
    test.damage(body, first);
    // The damaged reference is written through the row file alone, so the LOB blocks themselves
    // stay untouched.
    docs_->Rows().BeginWrite();
    docs_->Rows().Update(2, *values);
    docs_->Rows().EndWrite(false, true);

    RecordingSession recorded;
    const TKDBTableVerifyResult found = Verify(*docs_, false, recorded);
    EXPECT_EQ(found.found, 1) << ::testing::PrintToString(recorded.lines);
    EXPECT_TRUE(Reported(recorded.lines, std::string(test.finding) + ") - Not Fixed"));

    // Repair runs on a manager reopened with the repairing flag. A shared reopen afterwards must
    // verify clean, with rows 1 and 3 intact and row 2's Body cleared to null.
    Open(true);
    RecordingSession repairing;
    const TKDBTableVerifyResult repaired = Verify(*docs_, true, repairing);
    EXPECT_EQ(repaired.fixed, 1) << ::testing::PrintToString(repairing.lines);
    EXPECT_TRUE(Reported(repairing.lines, std::string(test.finding) + ") - Fixed"));
    Open(false);
    RecordingSession after;
    EXPECT_EQ(Verify(*docs_, false, after).found, 0) << ::testing::PrintToString(after.lines);
    EXPECT_EQ(Body(1), bodies[0]);
    EXPECT_EQ(Body(2), std::nullopt);
    EXPECT_EQ(Body(3), bodies[2]);
  }
}

}  // namespace
}  // namespace kdb
