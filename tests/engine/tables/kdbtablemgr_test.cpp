// The table manager on disk: row operations with their constraints, the table-level transaction,
// change detection between two sessions, trigger hooks, and indexes added to and dropped from a table
// that holds rows.
#include "tables/kdbtablemgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/tables_test_util.h"
#include "engine/test_errors.h"
#include "files/kdbrowlocks.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::FileBytes;
using testing::kCustomerCode;
using testing::kCustomerName;
using testing::kCustomerScore;
using testing::kCustomerTwice;
using testing::TablesSession;

class TableManagerTest : public ::testing::Test {
 protected:
  // Both tables' files are created once per test; sessions open them afterwards.
  void SetUp() override {
    TKDBTableStorage customers = testing::CustomersStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(customers);
    TKDBTableStorage orders = testing::OrdersStorage(files_, folder_.Path());
    TKDBTableManager::CreateFiles(orders);
  }
  // Each call opens its own session on the same files, so two sessions act as two users of the
  // tables.
  std::unique_ptr<TablesSession> Session() { return std::make_unique<TablesSession>(files_, folder_.Path()); }
  // The bytes of every file of both tables.
  std::map<std::string, std::vector<char>> Files() {
    std::map<std::string, std::vector<char>> bytes;
    // Only the row and index files of both tables; these tables have no BLOB file.
    for (const std::string name : {"Customers.KDBTbl", "Customers.KDBIdx", "Orders.KDBTbl", "Orders.KDBIdx"}) {
      bytes[name] = FileBytes(folder_.File(name));
    }
    return bytes;
  }
  // The names of the customers in the order of index `index`.
  static std::vector<std::string> NamesByIndex(TKDBTableManager& table, int32_t index) {
    std::vector<std::string> names;
    // Walks the index from its first key to its last and reads each row the index points to.
    TKDBIndexNavigator navigator(table.Indexes(), index);
    auto values = table.NewValues();
    for (bool on = navigator.First(); on; on = navigator.Next()) {
      EXPECT_TRUE(table.ReadRow(navigator.RowNumber(), *values));
      names.push_back(values->Value(kCustomerName).GetString());
    }
    return names;
  }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

TEST_F(TableManagerTest, InsertGivesRowIDsIdentityAndComputedValuesAndKeysInEveryIndex) {
  auto session = Session();
  // Row numbers follow the order of the inserts, not the codes.
  EXPECT_EQ(session->AddCustomer(30, "Carol"), 1);
  EXPECT_EQ(session->AddCustomer(10, "Alice"), 2);
  EXPECT_EQ(session->AddCustomer(20, "Bob"), 3);
  auto values = session->customers.NewValues();
  ASSERT_TRUE(session->customers.ReadRow(3, *values));
  // Column 0 holds the row ID, which equals the row number here.
  EXPECT_EQ(values->Value(0).GetInteger(), 3);
  // The identity column goes up by 1 for each insert, so the third insert gets 13 and the first
  // got 11.
  EXPECT_EQ(values->Value(kCustomerScore).GetInteger(), 13) << "identity seed 10, increment 1";
  // The computed column is twice the code: 2 × 20 = 40.
  EXPECT_EQ(values->Value(kCustomerTwice).GetInteger(), 40);
  // Index 0 orders by code and index 1 by name; here both give the same order.
  EXPECT_EQ(NamesByIndex(session->customers, 0), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  values->Value(kCustomerCode).SetInteger(20);
  // FindKey returns the row number holding the key, or 0 when the key is not there, as for 25.
  EXPECT_EQ(session->customers.FindKey(0, {&values->Value(kCustomerCode)}), 3);
  values->Value(kCustomerCode).SetInteger(25);
  EXPECT_EQ(session->customers.FindKey(0, {&values->Value(kCustomerCode)}), 0);
}

TEST_F(TableManagerTest, AFailedInsertOrUpdateLeavesEveryFileAsItWas) {
  auto session = Session();
  session->AddCustomer(10, "Alice");
  const int32_t bob = session->AddCustomer(20, "Bob");
  session->AddOrder(1, 10);
  // The snapshot is taken after the setup rows, so every failed case below must leave exactly
  // these bytes.
  const auto before = Files();
  const std::string violated = "for the table Customers has been violated (";
  struct Case {
    const char* what;
    std::function<void()> action;
    std::pair<int32_t, std::string> error;
  };
  // Each case breaks one rule: the primary key, NOT NULL, the check, or the foreign key in both
  // directions. All of them fail with code 1004.
  const std::vector<Case> cases = {
      {"duplicate key", [&] { session->AddCustomer(10, "Again"); },
       {1004, "The primary key PK " + violated + "Duplicate key 10 found)"}},
      {"NULL key",
       [&] {
         auto values = session->customers.NewValues();
         values->Value(kCustomerName).SetString("Nobody");
         session->customers.Insert(*values);
       },
       {1004, "The primary key PK " + violated + "NULL values are not allowed in a primary key)"}},
      {"NOT NULL", [&] {
         auto values = session->customers.NewValues();
         values->Value(kCustomerCode).SetInteger(40);
         session->customers.Insert(*values);
       },
       {1004, "The column Name in the table Customers cannot be NULL"}},
      {"check", [&] { session->AddCustomer(-5, "Negative"); },
       {1004, "The check constraint Positive " + violated + "Check expression evaluated to False)"}},
      {"update to a duplicate key",
       [&] {
         auto values = session->customers.NewValues();
         ASSERT_TRUE(session->customers.ReadRow(bob, *values));
         values->Value(kCustomerCode).SetInteger(10);
         session->customers.Update(*values, values->Stamp());
       },
       {1004, "The primary key PK " + violated + "Duplicate key 10 found)"}},
      {"foreign key without parent", [&] { session->AddOrder(2, 99); },
       {1004, "The foreign key FK for the table Orders has been violated (The foreign key 99 does not match any "
              "existing primary or unique key in the table Customers)"}},
      {"delete of a referenced parent", [&] { session->customers.Delete(session->StampOf(session->customers, 1)); },
       {1004, "The primary key PK " + violated +
                  "Foreign keys exist which refer to the primary or unique key 10 in the table Customers)"}},
      {"update of a referenced key",
       [&] {
         auto values = session->customers.NewValues();
         ASSERT_TRUE(session->customers.ReadRow(1, *values));
         values->Value(kCustomerCode).SetInteger(11);
         session->customers.Update(*values, values->Stamp());
       },
       {1004, "The primary key PK " + violated +
                  "Foreign keys exist which refer to the primary or unique key 10 in the table Customers)"}},
  };
  // Every case must raise its exact code and message and leave all four files byte-identical.
  for (const Case& test : cases) {
    EXPECT_EQ(ErrorOf(test.action), test.error) << test.what;
    EXPECT_TRUE(Files() == before) << test.what << ": the files changed";
  }
  // No failed action added, moved or removed a row.
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Alice", "Bob"}));
  EXPECT_EQ(session->customers.Rows().RowCount(), 2);
}

TEST_F(TableManagerTest, UpdateChangesOnlyTheKeysThatChangedAndDeleteRemovesEveryKey) {
  auto session = Session();
  session->AddCustomer(10, "Alice");
  const int32_t bob = session->AddCustomer(20, "Bob");
  const auto index_file = FileBytes(folder_.File("Customers.KDBIdx"));
  auto values = session->customers.NewValues();
  ASSERT_TRUE(session->customers.ReadRow(bob, *values));
  // Score is not a key column, so the update must not change the index file.
  values->Value(kCustomerScore).SetInteger(99);
  ASSERT_TRUE(session->customers.Update(*values, values->Stamp()));
  EXPECT_EQ(FileBytes(folder_.File("Customers.KDBIdx")), index_file) << "no key changed";

  // Renaming Bob to Aaron moves his name key in index 1 ahead of Alice.
  values->Value(kCustomerName).SetString("Aaron");
  ASSERT_TRUE(session->customers.Update(*values, values->Stamp()));
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Aaron", "Alice"}));
  ASSERT_TRUE(session->customers.ReadRow(bob, *values));
  EXPECT_EQ(values->Value(kCustomerScore).GetInteger(), 99);
  EXPECT_EQ(values->Value(0).GetInteger(), 2) << "the row ID stays";

  // The stamp from the last read is current, so the delete passes and both indexes drop the row's
  // keys.
  ASSERT_TRUE(session->customers.Delete(values->Stamp()));
  EXPECT_EQ(NamesByIndex(session->customers, 0), (std::vector<std::string>{"Alice"}));
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Alice"}));
  // After the delete, the index file shows no problems.
  EXPECT_EQ(session->customers.Indexes().Verify(false).found, 0);
}

TEST_F(TableManagerTest, RollbackLeavesTheFilesByteIdenticalAndCommitShowsTheRowsToOthers) {
  auto a = Session();
  a->AddCustomer(10, "Alice");
  a->AddOrder(1, 10);
  const auto before = Files();
  // Both tables join the transaction, since both are changed below.
  a->customers.StartTransaction();
  a->orders.StartTransaction();
  a->AddCustomer(20, "Bob");
  a->AddOrder(2, 20);
  auto values = a->customers.NewValues();
  ASSERT_TRUE(a->customers.ReadRow(1, *values));
  values->Value(kCustomerName).SetString("Alicia");
  a->customers.Update(*values, values->Stamp());
  a->orders.Delete(a->StampOf(a->orders, 1));
  // While the transaction is open, none of its changes has reached the files.
  EXPECT_TRUE(Files() == before) << "a transaction keeps its changes in the cache";
  a->orders.Rollback();
  a->customers.Rollback();
  EXPECT_TRUE(Files() == before);
  // The rename to Alicia was rolled back as well.
  EXPECT_EQ(NamesByIndex(a->customers, 1), (std::vector<std::string>{"Alice"}));

  // A second transaction, on Customers only, used to test what another session sees.
  a->customers.StartTransaction();
  a->AddCustomer(20, "Bob");
  auto b = Session();
  // The expectation below that B's insert ends in error 300 rests on this retry setting for the
  // transaction lock.
  b->database.customers.SetLockRetry(lkTransaction, {0, 0});
  // Row 2 is not committed yet, so B cannot read it.
  EXPECT_FALSE(b->customers.ReadRow(2, *b->customers.NewValues())) << "B reads the committed rows only";
  EXPECT_EQ(ErrorOf([&] { b->AddCustomer(30, "Carol"); }).first, 300) << "B's write waits for the transaction";
  a->customers.Commit();
  // After the commit, B's insert goes ahead and takes row 3.
  EXPECT_EQ(b->AddCustomer(30, "Carol"), 3);
  EXPECT_EQ(NamesByIndex(b->customers, 1), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
}

TEST_F(TableManagerTest, ARowChangedByAnotherSessionIsDetected) {
  auto a = Session();
  auto b = Session();
  a->AddCustomer(10, "Alice");
  a->AddCustomer(20, "Bob");
  auto values = a->customers.NewValues();
  ASSERT_TRUE(a->customers.ReadRow(1, *values));
  // This stamp is taken before B changes the row, so it goes stale.
  const TKDBRowStamp remembered = values->Stamp();

  auto other = b->customers.NewValues();
  ASSERT_TRUE(b->customers.ReadRow(1, *other));
  other->Value(kCustomerName).SetString("Alicia");
  ASSERT_TRUE(b->customers.Update(*other, other->Stamp()));
  values->Value(kCustomerName).SetString("Ann");
  // The third argument asks for change detection on this call alone, and the stale stamp raises
  // 1008.
  EXPECT_EQ(ErrorOf([&] { a->customers.Update(*values, remembered, true); }),
            std::make_pair(1008, std::string("The row has been modified since last cached for the table Customers")));
  // With detection on for the table, the two-argument Update also checks the stamp.
  a->customers.SetChangeDetection(true);
  EXPECT_EQ(ErrorOf([&] { a->customers.Update(*values, remembered); }).first, 1008);
  a->customers.SetChangeDetection(false);
  // With detection off, the stale stamp is accepted and A's name replaces B's.
  EXPECT_TRUE(a->customers.Update(*values, remembered)) << "without change detection the last writer wins";

  // A reads row 2 before B deletes it, so A holds a stamp of a deleted row.
  ASSERT_TRUE(a->customers.ReadRow(2, *values));
  ASSERT_TRUE(b->customers.Delete(b->StampOf(b->customers, 2)));
  // A stamp of a deleted row raises 1007 for both update and delete.
  EXPECT_EQ(ErrorOf([&] { a->customers.Update(*values, values->Stamp()); }),
            std::make_pair(1007, std::string("The row has been deleted since last cached for the table Customers")));
  EXPECT_EQ(ErrorOf([&] { a->customers.Delete(values->Stamp()); }).first, 1007);

  // A row a cursor of B holds cannot be changed by A.
  b->customers.LockRow(1, 1);
  // B's cursor 1 holds a lock on row 1, so A's delete cannot lock the row and raises 1005.
  EXPECT_EQ(ErrorOf([&] { a->customers.Delete(a->StampOf(a->customers, 1)); }),
            std::make_pair(1005, std::string("Cannot lock the row in the table Customers")));
  // Releasing cursor 1's locks lets A's delete go through.
  b->customers.UnlockCursorRows(1);
  EXPECT_TRUE(a->customers.Delete(a->StampOf(a->customers, 1)));
}

// Hooks that refuse a privilege, cancel inserts of a name, and answer errors as asked.
class TestHooks : public TKDBTableHooks {
 public:
  // refused starts at −1, which matches no operation, so nothing is refused until a test sets it.
  void CheckPrivilege(TKDBTableManager&, TKDBRowOperation operation) override {
    if (operation == refused) RaiseError(emPrivilegesRequired, {std::string(RowOperationName(operation))});
  }
  // Returning false cancels the operation when the row's name equals cancelled.
  bool Before(TKDBTableManager&, TKDBRowOperation, TKDBRowsetRowValues& row) override {
    return row.Value(kCustomerName).GetString() != cancelled;
  }
  void After(TKDBTableManager&, TKDBRowOperation operation, TKDBRowsetRowValues&) override { after.push_back(operation); }
  // Records every error. On retry it moves the code on by 100 before asking again, so a duplicate
  // 10 becomes 110.
  TKDBRowErrorAction Error(TKDBTableManager&, TKDBRowOperation, TKDBRowsetRowValues& row,
                           const EKDBException& error) override {
    errors.push_back(error.ErrorCode());
    if (action == eaRetry) row.Value(kCustomerCode).SetInteger(row.Value(kCustomerCode).GetInteger() + 100);
    return action;
  }
  void RecordChange(TKDBTableManager&, TKDBRowOperation operation, const TKDBRowsetRowValues&) override { recorded.push_back(operation); }

  int32_t refused = -1;
  std::string cancelled = "Cancelled";
  TKDBRowErrorAction action = eaRaise;
  std::vector<int32_t> after;
  std::vector<int32_t> errors;
  std::vector<int32_t> recorded;
};

// One session and one hooks object carry state through all the steps below, so their order
// matters.
TEST_F(TableManagerTest, HooksCheckPrivilegesCancelRetryAndSkip) {
  auto session = Session();
  TestHooks hooks;
  session->customers.SetHooks(&hooks);
  EXPECT_EQ(session->AddCustomer(10, "Alice"), 1);
  // A cancelled insert returns 0 and calls neither After nor RecordChange.
  EXPECT_EQ(session->AddCustomer(20, "Cancelled"), 0);
  hooks.action = eaRetry;
  // Code 10 is a duplicate, so the first attempt fails with 1004, the hook moves the code to 110,
  // and the retry takes row 2.
  EXPECT_EQ(session->AddCustomer(10, "Retried"), 2) << "the ERROR hook moved the key on and asked again";
  hooks.action = eaSkip;
  // Skipping drops the row after the duplicate error, and the insert returns 0.
  EXPECT_EQ(session->AddCustomer(10, "Skipped"), 0);
  hooks.refused = roDelete;
  // The refused delete raises 503 and leaves both rows in place.
  EXPECT_EQ(ErrorOf([&] { session->customers.Delete(session->StampOf(session->customers, 1)); }).first, 503);
  EXPECT_EQ(session->customers.Rows().RowCount(), 2);
  // Only the two inserts that went through reach After and RecordChange.
  EXPECT_EQ(hooks.after, (std::vector<int32_t>{roInsert, roInsert}));
  EXPECT_EQ(hooks.recorded, (std::vector<int32_t>{roInsert, roInsert}));
  // One 1004 came from the retried insert's first attempt and one from the skipped insert.
  EXPECT_EQ(hooks.errors, (std::vector<int32_t>{1004, 1004}));
  auto values = session->customers.NewValues();
  ASSERT_TRUE(session->customers.ReadRow(2, *values));
  EXPECT_EQ(values->Value(kCustomerCode).GetInteger(), 110);
}

TEST_F(TableManagerTest, AnIndexAddedToATableWithRowsHoldsEveryKeyAndDropsAgain) {
  auto session = Session();
  session->AddCustomer(30, "Carol");
  session->AddCustomer(10, "Alice");
  session->AddCustomer(20, "Bob");
  auto values = session->customers.NewValues();
  ASSERT_TRUE(session->customers.ReadRow(2, *values));
  // Row 2 is deleted first, so the new index must leave it out.
  ASSERT_TRUE(session->customers.Delete(values->Stamp()));
  // ByScore is inserted at position 1, which moves the by-name index to position 2.
  session->customers.AddIndex(TKDBStoredIndex{"ByScore", {{kCustomerScore, true, 0}}, false}, 1);
  EXPECT_EQ(session->customers.Indexes().IndexCount(), 3);
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Bob", "Carol"}));
  EXPECT_EQ(NamesByIndex(session->customers, 2), (std::vector<std::string>{"Bob", "Carol"}));
  session->AddCustomer(5, "Aaron");
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Aaron", "Bob", "Carol"}));

  // Another session opening the files sees the new index.
  TKDBTableStorage storage = testing::CustomersStorage(files_, folder_.Path());
  // A fresh layout needs the new index at the same position to open the files as they now are.
  storage.layout.indexes.insert(storage.layout.indexes.begin() + 1, session->customers.Layout().indexes[1]);
  TKDBNamedLockable lockable("table", "Customers", {});
  {
    // The second manager lives only in this scope, so it is gone before the index is dropped.
    TKDBTableManager other(storage, {}, lockable, nullptr);
    other.Open(false);
    EXPECT_EQ(NamesByIndex(other, 1), (std::vector<std::string>{"Aaron", "Bob", "Carol"}));
  }
  // Dropping index 1 brings the by-name index back to position 1.
  ASSERT_TRUE(session->customers.DropIndex(1));
  EXPECT_EQ(session->customers.Indexes().IndexCount(), 2);
  EXPECT_EQ(NamesByIndex(session->customers, 1), (std::vector<std::string>{"Aaron", "Bob", "Carol"}));
  session->customers.Close();
  // Opened with the original two-index layout, the files must verify with no findings.
  TKDBTableManager reopened(testing::CustomersStorage(files_, folder_.Path()), {}, lockable, nullptr);
  reopened.Open(false);
  EXPECT_EQ(reopened.Indexes().Verify(false).found, 0);
}

TEST_F(TableManagerTest, EmptyIsRefusedWhileOtherRowsReferToTheTable) {
  auto session = Session();
  session->AddCustomer(10, "Alice");
  session->AddOrder(1, 10);
  // Order 1 refers to customer 10, so emptying Customers is refused with the referring row named
  // in the message.
  EXPECT_EQ(ErrorOf([&] { session->customers.Empty(); }),
            std::make_pair(1004, std::string("The empty could not complete due to an error with the row 1 (Foreign "
                                             "keys exist which refer to the PK in the table Customers)")));
  // With Orders emptied first, nothing refers to Customers, and Customers can be emptied.
  session->orders.Empty();
  EXPECT_EQ(session->orders.Rows().RowCount(), 0);
  session->customers.Empty();
  EXPECT_EQ(session->customers.Rows().RowCount(), 0);
  EXPECT_EQ(NamesByIndex(session->customers, 1), std::vector<std::string>{});
  // After the empty, code 10 can be used again and row numbering starts over at 1.
  EXPECT_EQ(session->AddCustomer(10, "Again"), 1);
}

}  // namespace
}  // namespace kdb
