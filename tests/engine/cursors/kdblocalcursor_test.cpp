// The local table cursor: navigation in row-number and index order, ends, sequence numbers, ranges,
// key searches, locate, bookmarks, row changes with their checks, row locks between sessions, and a
// refresh that sees what another session wrote.
#include "cursors/kdblocalcursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "engine/local/sqlstatement_test_util.h"
#include "local/kdblocaldatabase.h"
#include "tables/kdbtablemanagers.h"
#include "types/kdbvalue.h"

namespace kdb::testing {
namespace {

// Column numbers for Value(); value 0 is the row ID that the insert assigns.
constexpr int32_t kID = 1;
constexpr int32_t kName = 2;
constexpr int32_t kQty = 3;

// Items(ID Integer primary key, Name VarChar(40), Qty Integer DEFAULT 5) with the index IX_Name on
// (Name, Qty).
void PrepareItems(TKDBBaseTable& table) {
  table.AddColumn("ID", TypeInteger);
  table.AddColumn("Name", TypeCharacter, SubtypeVarying, 40);
  TKDBColumn& qty = table.AddColumn("Qty", TypeInteger);
  TKDBColumnDefinition definition = qty.Definition();
  definition.has_default = true;
  definition.default_expression = "5";
  qty.SetDefinition(definition);
  table.AddKeyConstraint("PK_Items", ctPrimaryKey, {"ID"});
}

// Each test starts with the Sales database open and Items created with IX_Name over (Name, Qty).
class LocalCursorTest : public SqlStatementTest {
 protected:
  LocalCursorTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    sales_ = &OpenSales(sql_);
    sales_->CreateTable("Items", PrepareItems);
    sales_->CreateIndex("Items", "IX_Name", {"Name", "Qty"});
  }

  // The method is static and takes a session, so another session can open Sales as well.
  static TKDBLocalDatabaseManager& OpenSales(TKDBLocalSessionManager& session) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
  }
  // Each call opens a new cursor on Items.
  TKDBLocalCursor& Cursor(bool read_only = false) { return TKDBLocalCursor::Open(*sales_, "Items", read_only); }
  // The layout's number of the index over `column` first.
  int32_t IndexOn(int32_t column) {
    const auto& indexes = sales_->TableManagers().Open("Items").Layout().indexes;
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (indexes[i].columns.front().column == column) return static_cast<int32_t>(i);
    }
    ADD_FAILURE() << "no index on column " << column;
    return -1;
  }
  // Qty defaults to 5 when no value is given.
  static void Insert(TKDBCursor& cursor, int32_t id, const std::string& name, int32_t qty = 5) {
    cursor.InitializeRow();
    cursor.Value(kID).SetInteger(id);
    cursor.Value(kName).SetString(name);
    cursor.Value(kQty).SetInteger(qty);
    cursor.InsertRow();
  }
  // The IDs of the rows from where the cursor stands on, forwards or backwards.
  static std::vector<int32_t> Walk(TKDBCursor& cursor, bool forward) {
    std::vector<int32_t> ids;
    for (bool on = forward ? cursor.First() : cursor.Last(); on; on = forward ? cursor.Next() : cursor.Prior()) {
      ids.push_back(cursor.Value(kID).GetInteger());
    }
    return ids;
  }
  // The value is typed as VarChar(40) to match Name for key searches, ranges and locates.
  static std::unique_ptr<TKDBValue> Text(const std::string& text) {
    TKDBTypeDescriptor type;
    type.SetDataType(TypeCharacter);
    type.SetSubtype(SubtypeVarying);
    type.SetLength(40);
    auto value = std::make_unique<TKDBContainedValue>(type);
    value->SetString(text);
    return value;
  }
  static std::unique_ptr<TKDBValue> Number(int32_t number) {
    TKDBTypeDescriptor type;
    type.SetDataType(TypeInteger);
    auto value = std::make_unique<TKDBContainedValue>(type);
    value->SetInteger(number);
    return value;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
};

// Inserted in this order, row numbers 1 to 5 hold IDs 3, 1, 2, 5 and 4. Two rows are named bee
// (IDs 2 and 4), so IX_Name orders them by Qty.
const std::vector<int32_t> kIDs{3, 1, 2, 5, 4};
const std::vector<std::string> kNames{"cat", "ant", "bee", "dog", "bee"};

TEST_F(LocalCursorTest, NavigatesInRowAndIndexOrderPastDeletedRows) {
  TKDBLocalCursor& cursor = Cursor();
  for (size_t i = 0; i < kIDs.size(); ++i) Insert(cursor, kIDs[i], kNames[i]);
  TKDBLocalCursor& other = Cursor();
  // Row number 3 is the third insert, ID 2.
  ASSERT_TRUE(other.SetToRowNumber(3));
  other.DeleteRow();  // ID 2

  EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{3, 1, 5, 4}));
  EXPECT_TRUE(cursor.Eof());
  EXPECT_FALSE(cursor.Bof());
  EXPECT_EQ(Walk(cursor, false), (std::vector<int32_t>{4, 5, 1, 3}));
  EXPECT_TRUE(cursor.Bof());
  // In ID order the deleted ID 2 is skipped as well.
  cursor.SetActiveIndex(IndexOn(kID));
  EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(Walk(cursor, false), (std::vector<int32_t>{5, 4, 3, 1}));

  // A row deleted by another cursor between two moves is stepped over, in either order.
  for (const int32_t index : {-1, IndexOn(kID)}) {
    SCOPED_TRACE(index);
    cursor.SetActiveIndex(index);
    ASSERT_TRUE(cursor.First());
    const int32_t first = cursor.Value(kID).GetInteger();
    // The other cursor goes to this cursor's row by bookmark, steps to the next row and deletes
    // it.
    ASSERT_TRUE(other.SetToRowBookmark(cursor.Bookmark()));
    ASSERT_TRUE(other.Next());
    const int32_t deleted = other.Value(kID).GetInteger();
    other.DeleteRow();
    ASSERT_TRUE(cursor.Next());
    EXPECT_NE(cursor.Value(kID).GetInteger(), deleted);
    EXPECT_NE(cursor.Value(kID).GetInteger(), first);
  }
  // Each loop deletes one more row: ID 1 in row order, then ID 4 in ID order, which leaves IDs 3
  // and 5.
  EXPECT_EQ(cursor.RowCount(), 2);
}

// An index made while the cursor is open renews the session's table manager: the cursor stays on its
// row and in its order.
TEST_F(LocalCursorTest, ACatalogChangeKeepsTheCursorOnItsRowAndIndex) {
  TKDBLocalCursor& cursor = Cursor();
  for (size_t i = 0; i < kIDs.size(); ++i) Insert(cursor, kIDs[i], kNames[i]);
  cursor.SetActiveIndex(IndexOn(kName));
  // In IX_Name order (ant, bee, bee, cat, dog), sequence 2 is the first bee, ID 2.
  ASSERT_TRUE(cursor.SetToSequenceNumber(2));
  sales_->CreateIndex("Items", "IX_Qty", {"Qty"});
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 2);
  ASSERT_TRUE(cursor.Next());
  // The next row is the second bee, ID 4, so the cursor also kept its place in the index order.
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);
  EXPECT_EQ(cursor.ActiveIndex(), IndexOn(kName));
  EXPECT_EQ(cursor.SequenceNumber(), 3);
}

TEST_F(LocalCursorTest, AnEmptyTableLeavesTheCursorAtBothEnds) {
  TKDBLocalCursor& cursor = Cursor();
  // The test runs in row-number order and then in IX_Name order.
  for (const int32_t index : {-1, IndexOn(kName)}) {
    cursor.SetActiveIndex(index);
    EXPECT_FALSE(cursor.First());
    // On an empty table First fails and leaves the cursor at both ends at once.
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
    EXPECT_FALSE(cursor.Last());
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
    EXPECT_FALSE(cursor.Next());
    EXPECT_EQ(cursor.RowCount(), 0);
    EXPECT_EQ(cursor.SequenceNumber(), 0);
    EXPECT_FALSE(cursor.SetToSequenceNumber(1));
    EXPECT_EQ(cursor.State().total_row_count, 0);
  }
  Insert(cursor, 1, "ant");
  EXPECT_TRUE(cursor.First());
  EXPECT_FALSE(cursor.Bof() || cursor.Eof());
}

TEST_F(LocalCursorTest, SequenceNumbersFollowTheCurrentOrder) {
  TKDBLocalCursor& cursor = Cursor();
  for (size_t i = 0; i < kIDs.size(); ++i) Insert(cursor, kIDs[i], kNames[i]);
  const struct {
    int32_t index;
    int64_t sequence;
    int32_t id;
  } cases[] = {{-1, 1, 3}, {-1, 4, 5}, {IndexOn(kID), 1, 1}, {IndexOn(kID), 4, 4}, {IndexOn(kName), 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    cursor.SetActiveIndex(c.index);
    ASSERT_TRUE(cursor.SetToSequenceNumber(c.sequence));
    EXPECT_EQ(cursor.Value(kID).GetInteger(), c.id);
    EXPECT_EQ(cursor.SequenceNumber(), c.sequence);
    EXPECT_EQ(cursor.Value(kID).GetInteger(), c.id) << "counting does not move the cursor";
  }
  // Only five rows exist; asking for the sixth fails and leaves the cursor at Eof.
  EXPECT_FALSE(cursor.SetToSequenceNumber(6));
  EXPECT_TRUE(cursor.Eof());
}

TEST_F(LocalCursorTest, RangesAndKeySearchesStayOnTheActiveIndex) {
  TKDBLocalCursor& cursor = Cursor();
  // Qty is the insert position: ID 3 gets 0, ID 1 gets 1, ID 2 gets 2, ID 5 gets 3 and ID 4 gets
  // 4.
  for (size_t i = 0; i < kIDs.size(); ++i) Insert(cursor, kIDs[i], kNames[i], static_cast<int32_t>(i));
  const auto bee = Text("bee"), cat = Text("cat"), cow = Text("cow"), aaa = Text("aaa");
  const auto dog = Text("dog"), four = Number(4), three = Number(3), two = Number(2);
  // A range needs an active index; without one it raises cursor error 1000.
  EXPECT_EQ(ErrorOf([&] { cursor.SetRange({bee.get()}, {cat.get()}); }),
            std::make_pair(1000, std::string("An error occurred with the cursor Items (An index must be active for "
                                             "this operation)")));
  cursor.SetActiveIndex(IndexOn(kName));
  // Fewer values than key columns: every Qty of the names from bee to cat.
  cursor.SetRange({bee.get()}, {cat.get()});
  EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{2, 4, 3}));
  EXPECT_EQ(Walk(cursor, false), (std::vector<int32_t>{3, 4, 2}));
  TKDBCursorState state = cursor.State();
  EXPECT_TRUE(state.filtered);
  EXPECT_EQ(state.row_count, 3);
  EXPECT_EQ(state.total_row_count, 5);
  EXPECT_EQ(cursor.SetToSequenceNumber(2) ? cursor.Value(kID).GetInteger() : 0, 4);
  // Row number 2 is ID 1, ant; the failed move leaves the cursor on ID 4.
  EXPECT_FALSE(cursor.SetToRowNumber(2)) << "ant lies before the range";
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);

  const struct {
    std::vector<const TKDBValue*> key;
    bool nearest;
    // Each search starts from row number 5, ID 4, which lies inside the bee-to-cat range. cow is
    // past cat, so even a nearest search finds nothing. aaa's nearest row is the first in the
    // range; (bee, 3) falls between Qty 2 and 4, so its nearest row is ID 4.
    int32_t id;  // 0: not found, the cursor stays on ID 4
  } finds[] = {{{cow.get()}, false, 0},
               {{cow.get()}, true, 0},
               {{aaa.get()}, true, 2},
               {{dog.get()}, false, 0},
               {{bee.get(), four.get()}, false, 4},
               {{cat.get()}, false, 3},
               {{bee.get(), three.get()}, true, 4}};
  for (const auto& f : finds) {
    ASSERT_TRUE(cursor.SetToRowNumber(5));
    EXPECT_EQ(cursor.FindRowByKey(f.key, f.nearest), f.id != 0);
    EXPECT_EQ(cursor.Value(kID).GetInteger(), f.id != 0 ? f.id : 4);
  }
  // A range over both key columns.
  cursor.SetRange({bee.get(), two.get()}, {bee.get(), two.get()});
  EXPECT_EQ(cursor.RowCount(), 1);
  EXPECT_EQ(Walk(cursor, true), (std::vector<int32_t>{2}));

  cursor.CancelRange();
  EXPECT_FALSE(cursor.State().filtered);
  EXPECT_EQ(cursor.RowCount(), 5);
  // With the range gone, cow's nearest row is dog, ID 5.
  EXPECT_TRUE(cursor.FindRowByKey({cow.get()}, true));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 5);
  EXPECT_TRUE(cursor.SetToRowValues({bee.get(), four.get()}));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);
  // SetToRowValues needs a value for every key column; a lone bee raises 1000.
  EXPECT_EQ(ErrorOf([&] { cursor.SetToRowValues({bee.get()}); }).first, 1000);
  EXPECT_EQ(ErrorOf([&] { cursor.SetActiveIndex(7); }),
            std::make_pair(1000, std::string("An error occurred with the cursor Items (The index number 7 does not "
                                             "exist)")));
}

TEST_F(LocalCursorTest, LocateMatchesPartlyAndIgnoringCase) {
  TKDBLocalCursor& cursor = Cursor();
  Insert(cursor, 1, "Johnson");
  Insert(cursor, 2, "jo");
  Insert(cursor, 3, "Mary");
  const struct {
    std::string text;
    TKDBLocateOptions options;
    int32_t id;  // 0: not found, the cursor stays on ID 3
  } cases[] = {{"JO", {false, true}, 2},   {"Jo", {true, false}, 1},  {"jo", {true, false}, 2},
               {"MA", {true, true}, 3},    {"Jo", {false, false}, 0}, {"Joh", {false, true}, 0},
               {"mary", {false, false}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(cursor.Last());
    const auto value = Text(c.text);
    EXPECT_EQ(cursor.LocateRow({kName}, {value.get()}, c.options), c.id != 0);
    EXPECT_EQ(cursor.Value(kID).GetInteger(), c.id != 0 ? c.id : 3);
  }
  const auto two = Number(2), jo = Text("jo");
  EXPECT_TRUE(cursor.LocateRow({kID, kName}, {two.get(), jo.get()}, {}));
  // Locate errors use 1002: column and value counts differ, column 9 does not exist, or both lists
  // are empty.
  EXPECT_EQ(ErrorOf([&] { cursor.LocateRow({kID, kName}, {two.get()}, {}); }).first, 1002);
  EXPECT_EQ(ErrorOf([&] { cursor.LocateRow({9}, {two.get()}, {}); }).first, 1002);
  EXPECT_EQ(ErrorOf([&] { cursor.LocateRow({}, {}, {}); }).first, 1002);
}

TEST_F(LocalCursorTest, ABookmarkOfADeletedRowIsNotFound) {
  TKDBLocalCursor& cursor = Cursor();
  for (size_t i = 0; i < kIDs.size(); ++i) Insert(cursor, kIDs[i], kNames[i]);
  cursor.SetActiveIndex(IndexOn(kName));
  // Row number 4 is dog, ID 5, the last key in IX_Name.
  ASSERT_TRUE(cursor.SetToRowNumber(4));
  const TKDBCursorBookmark dog = cursor.Bookmark();
  ASSERT_TRUE(cursor.First());
  EXPECT_TRUE(cursor.SetToRowBookmark(dog));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 5);
  EXPECT_FALSE(cursor.Next()) << "the bookmark put the index navigator on the row too";

  ASSERT_TRUE(cursor.SetToRowBookmark(dog));
  cursor.DeleteRow();
  // The slot is used again by a new row: same row number, another row.
  Insert(cursor, 6, "eel");
  ASSERT_EQ(cursor.Position().row, dog.row);
  ASSERT_TRUE(cursor.First());
  // The bookmark is not found, because the row in that slot is not the one it marked.
  EXPECT_FALSE(cursor.SetToRowBookmark(dog));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 1) << "the cursor did not move";
  EXPECT_FALSE(cursor.SetToRowBookmark({}));
}

TEST_F(LocalCursorTest, RowChangesGoThroughTheTableWithTheirChecks) {
  // The option applies to table managers made after it is set, so the existing one is removed.
  sql_.Options().RecordChangeDetection = true;
  sales_->TableManagers().Remove("Items");  // made again with the option
  TKDBLocalCursor& cursor = Cursor();
  cursor.InitializeRow();
  EXPECT_EQ(cursor.Position().status, rsNewRow);
  EXPECT_TRUE(cursor.Value(kName).GetIsNull());
  EXPECT_TRUE(cursor.Value(0).GetIsNull()) << "the row ID is given by the insert";
  // InitializeRow fills in the column default.
  EXPECT_EQ(cursor.Value(kQty).GetInteger(), 5) << "the column's default";
  cursor.Value(kID).SetInteger(1);
  cursor.InsertRow();
  EXPECT_EQ(cursor.Position().status, rsOnRow);
  EXPECT_GT(cursor.Value(0).GetInteger(), 0);
  Insert(cursor, 2, "bee");
  // A second row with primary key 2 fails with 1004. CancelRow then drops the new row and returns
  // to the row that was current before it.
  EXPECT_EQ(ErrorOf([&] { Insert(cursor, 2, "again"); }).first, 1004);
  cursor.CancelRow();
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 2) << "back on the row before the new one";

  // CancelRow on an edited row puts back the values as read.
  cursor.Value(kName).SetString("wasp");
  cursor.CancelRow();
  EXPECT_EQ(cursor.Value(kName).GetString(), "bee");
  cursor.Value(kName).SetString("wasp");
  cursor.UpdateRow();
  // A separate read-only cursor sees the updated name.
  TKDBLocalCursor& reader = Cursor(true);
  ASSERT_TRUE(reader.Last());
  EXPECT_EQ(reader.Value(kName).GetString(), "wasp");

  const std::string read_only =
      "An error occurred with the cursor Items (An attempt was made to update a read-only cursor)";
  // On a read-only cursor every row change raises 1000.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { reader.InitializeRow(); }, [&] { reader.UpdateRow(); }, [&] { reader.DeleteRow(); }}) {
    EXPECT_EQ(ErrorOf(change), std::make_pair(1000, read_only));
  }

  // Another cursor changed or deleted the row since this one read it.
  ASSERT_TRUE(cursor.First());
  ASSERT_TRUE(reader.First());
  TKDBLocalCursor& writer = Cursor();
  ASSERT_TRUE(writer.First());
  // The writer changes ID 1 after the cursor read it, so the cursor's update fails with 1008.
  // GetCurrentRow then reads the row again and returns the writer's Qty 9.
  writer.Value(kQty).SetInteger(9);
  writer.UpdateRow();
  cursor.Value(kQty).SetInteger(7);
  EXPECT_EQ(ErrorOf([&] { cursor.UpdateRow(); }).first, 1008);
  EXPECT_TRUE(cursor.GetCurrentRow());
  EXPECT_EQ(cursor.Value(kQty).GetInteger(), 9);
  writer.DeleteRow();
  // Deleting a row that another cursor already deleted fails with 1007, and GetCurrentRow then
  // reports that the row is gone.
  EXPECT_EQ(ErrorOf([&] { cursor.DeleteRow(); }).first, 1007);
  EXPECT_FALSE(cursor.GetCurrentRow());
  EXPECT_EQ(writer.Value(kID).GetInteger(), 2) << "the delete moved on to the next row";
  // Only ID 2 is left.
  EXPECT_EQ(cursor.RowCount(), 1);
}

// A table first opened by a cursor inside a transaction over the whole database joins it: ROLLBACK
// takes the cursor's rows back, COMMIT keeps them.
TEST_F(LocalCursorTest, ATableOpenedInsideAWholeDatabaseTransactionJoinsIt) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    // Removing the table manager makes the cursor open the table for the first time inside the
    // transaction.
    sales_->TableManagers().Remove("Items");
    sales_->StartTransaction({}, -1);
    TKDBLocalCursor& cursor = Cursor();
    Insert(cursor, 1, "ant");
    // The cursor is closed before the transaction ends.
    TKDBLocalCursor::Close(cursor);
    if (commit) {
      sales_->Commit(false);
    } else {
      sales_->Rollback();
    }
    // A new read-only cursor counts the rows that remain once the transaction has ended.
    EXPECT_EQ(Cursor(true).RowCount(), commit ? 1 : 0);
  }
}

TEST_F(LocalCursorTest, RowLocksKeepOtherSessionsOutUntilTheCursorCloses) {
  TKDBLocalCursor& cursor = Cursor();
  Insert(cursor, 1, "ant");
  Insert(cursor, 2, "bee");
  TKDBLocalSessionManager& clerk = SqlSession("Administrator", kAdministratorPassword);
  // With no retries, a lock held by the other session raises its error on the first attempt.
  clerk.Options().RecordLockRetryCount = 0;
  TKDBLocalDatabaseManager& clerk_sales = OpenSales(clerk);
  TKDBLocalCursor& other = TKDBLocalCursor::Open(clerk_sales, "Items", false);

  ASSERT_TRUE(cursor.First());
  cursor.LockRow();
  ASSERT_TRUE(other.First());
  // 1005: the row is locked by the first session. 1006: this session holds no lock on the row it
  // tries to unlock.
  EXPECT_EQ(ErrorOf([&] { other.LockRow(); }).first, 1005);
  EXPECT_EQ(ErrorOf([&] { other.UnlockRow(); }).first, 1006);
  other.Value(kName).SetString("gnat");
  EXPECT_EQ(ErrorOf([&] { other.UpdateRow(); }).first, 1005) << "the change waits for the row lock too";
  ASSERT_TRUE(other.Next());
  // A code of 0 from ErrorOf means the call raised nothing.
  EXPECT_EQ(ErrorOf([&] { other.LockRow(); }).first, 0) << "another row is free";
  EXPECT_EQ(ErrorOf([&] { other.UnlockAllRows(); }).first, 0);

  EXPECT_EQ(ErrorOf([&] { cursor.UnlockRow(); }).first, 0);
  ASSERT_TRUE(other.First());
  EXPECT_EQ(ErrorOf([&] { other.LockRow(); }).first, 0);
  EXPECT_EQ(ErrorOf([&] { other.UnlockRow(); }).first, 0);
  EXPECT_EQ(ErrorOf([&] { cursor.LockRow(); }).first, 0);
  // The cursor's locks are kept by row number; row 1 holds ant.
  EXPECT_EQ(cursor.LockedRows(), (std::set<int32_t>{1}));
  // Closing the cursor releases its locks, so the other session can lock row 1.
  TKDBLocalCursor::Close(cursor);
  ASSERT_TRUE(other.First());
  other.LockRow();
  EXPECT_EQ(other.LockedRows(), (std::set<int32_t>{1}));
}

TEST_F(LocalCursorTest, ClosingTheDatabaseFreesItsCursorsAndTheirRowLocks) {
  TKDBLocalCursor& cursor = Cursor();
  Insert(cursor, 1, "ant");
  ASSERT_TRUE(cursor.First());
  cursor.LockRow();
  const int32_t handle = cursor.Handle();
  // Closing the database removes its cursors from the session and releases their locks.
  sales_->Close();
  EXPECT_EQ(sql_.Cursors().Find(handle), nullptr);

  TKDBLocalSessionManager& clerk = SqlSession("Administrator", kAdministratorPassword);
  clerk.Options().RecordLockRetryCount = 0;
  TKDBLocalCursor& other = TKDBLocalCursor::Open(OpenSales(clerk), "Items", false);
  ASSERT_TRUE(other.First());
  EXPECT_EQ(ErrorOf([&] { other.LockRow(); }).first, 0);
}

TEST_F(LocalCursorTest, RefreshShowsWhatAnotherSessionCommitted) {
  TKDBLocalCursor& cursor = Cursor();
  Insert(cursor, 1, "ant");
  TKDBLocalSessionManager& clerk = SqlSession("Administrator", kAdministratorPassword);
  TKDBLocalCursor& other = TKDBLocalCursor::Open(OpenSales(clerk), "Items", false);
  ASSERT_TRUE(cursor.First());
  ASSERT_TRUE(other.First());
  other.Value(kName).SetString("bee");
  other.UpdateRow();
  // Insert leaves the other cursor on the new row, ID 2, which it deletes further down.
  Insert(other, 2, "cat");

  EXPECT_EQ(cursor.Value(kName).GetString(), "ant") << "the values are as read until a refresh";
  // Refresh reads the current row again and sees the table's new row count.
  cursor.Refresh();
  EXPECT_EQ(cursor.Value(kName).GetString(), "bee");
  EXPECT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 2);
  EXPECT_EQ(cursor.State().total_row_count, 2);

  other.DeleteRow();  // ID 2, where the cursor stands
  // The cursor stood on ID 2; with that row gone and no row after it, the cursor ends at Eof.
  cursor.Refresh();
  EXPECT_TRUE(cursor.Eof()) << "the gone row's place is taken by the next one: none";
}

}  // namespace
}  // namespace kdb::testing
