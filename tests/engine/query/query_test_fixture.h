// The fixture of the query tests: a database "Sales" with the tables Items (ID primary key, Name with
// the index IX_Name, Qty), Orders (OrderID primary key, ItemID with the index IX_Item, Amount), Notes
// and Empty, and helpers that prepare and run statements and read their result rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "cursors/kdblocalcursor.h"
#include "engine/local/sqlstatement_test_util.h"
#include "engine/test_errors.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalstatement.h"
#include "tables/kdbtablemgr.h"
#include "manager/kdbcursor.h"
#include "storage/kdbindex.h"


namespace kdb::testing {

// Column positions for cursor.Value, following the order PrepareItems adds the columns. Insert
// depends on them, and Rows leaves out any column whose name starts with "__".
constexpr int32_t kID = 1;
constexpr int32_t kName = 2;
constexpr int32_t kQty = 3;

// Items(ID Integer primary key, Name VarChar(20), Qty Integer) with the index IX_Name (Name).
inline void PrepareItems(TKDBBaseTable& table) {
  table.AddColumn("ID", TypeInteger);
  table.AddColumn("Name", TypeCharacter, SubtypeVarying, 20);
  table.AddColumn("Qty", TypeInteger);
  table.AddKeyConstraint("PK_Items", ctPrimaryKey, {"ID"});
}

// One Items row for Insert. A null name leaves the Name value unset, so the stored row has NULL
// there.
struct Item {
  int32_t id;
  const char* name;  // null: NULL
  int32_t qty;
};

// The six rows the constructor inserts, which the tests' comments list. ID 5 carries the NULL
// name.
const std::vector<Item> kItems{{1, "apple", 3}, {2, "banana", 5}, {3, "apple", 1},
                               {4, "cherry", 5}, {5, nullptr, 2},  {6, "banana", 4}};

// Every statement and cursor the helpers hand out is recorded, so that the destructor can free
// them all after each test.
class QueryManagerTest : public SqlStatementTest {
 protected:
  // Tables and their indexes are created before any row is written. Orders gets four rows and
  // Items the six of kItems. Notes gets one row, "hello", and Empty stays without rows.
  QueryManagerTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    sales_ = &Open(sql_);
    sales_->CreateTable("Items", PrepareItems);
    sales_->CreateIndex("Items", "IX_Name", {"Name"});
    sales_->CreateTable("Notes", [](TKDBBaseTable& table) { table.AddColumn("Text", TypeCharacter, SubtypeVarying, 20); });
    sales_->CreateTable("Empty", [](TKDBBaseTable& table) { table.AddColumn("N", TypeInteger); });
    sales_->CreateTable("Orders", [](TKDBBaseTable& table) {
      table.AddColumn("OrderID", TypeInteger);
      table.AddColumn("ItemID", TypeInteger);
      table.AddColumn("Amount", TypeInteger);
      table.AddKeyConstraint("PK_Orders", ctPrimaryKey, {"OrderID"});
    });
    sales_->CreateIndex("Orders", "IX_Item", {"ItemID"});
    TKDBLocalCursor& orders = TKDBLocalCursor::Open(*sales_, "Orders", false);
    // Each tuple holds OrderID, ItemID and Amount, written to columns 1 to 3. Order 13 points at
    // item 9, which no Items row has, so it is the left-only row in the EXCEPT, NOT IN and NOT
    // EXISTS cases.
    for (const auto& [id, item, amount] : {std::tuple{10, 1, 100}, {11, 2, 200}, {12, 2, 250}, {13, 9, 50}}) {
      orders.InitializeRow();
      orders.Value(1).SetInteger(id);
      orders.Value(2).SetInteger(item);
      orders.Value(3).SetInteger(amount);
      orders.InsertRow();
    }
    TKDBLocalCursor::Close(orders);
    for (const Item& item : kItems) Insert(*sales_, item);
    TKDBLocalCursor& notes = TKDBLocalCursor::Open(*sales_, "Notes", false);
    notes.InitializeRow();
    notes.Value(1).SetString("hello");
    notes.InsertRow();
    TKDBLocalCursor::Close(notes);
  }
  ~QueryManagerTest() override {
    // Cursors are freed before the statements that produced them.
    for (TKDBCursor* cursor : cursors_) sql_.FreeCursor(cursor);
    for (TKDBStatementManager* statement : statements_) sql_.FreeStatement(statement);
  }

  static TKDBLocalDatabaseManager& Open(TKDBLocalSessionManager& session) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
  }
  // Each call opens its own cursor on Items, inserts one row and closes the cursor. Tests call it
  // between two executions of a statement to show the second run reads the new row.
  static void Insert(TKDBLocalDatabaseManager& database, const Item& item) {
    TKDBLocalCursor& cursor = TKDBLocalCursor::Open(database, "Items", false);
    cursor.InitializeRow();
    cursor.Value(kID).SetInteger(item.id);
    if (item.name != nullptr) cursor.Value(kName).SetString(item.name);
    cursor.Value(kQty).SetInteger(item.qty);
    cursor.InsertRow();
    TKDBLocalCursor::Close(cursor);
  }

  // RequestPlan is set on every statement, so PlanText can be read after execution. The
  // derived-table test looks up the source table lines in it.
  TKDBStatementManager& Prepare(const std::string& sql, bool sensitive = false) {
    TKDBStatementManager* statement = sales_->PrepareStatement(sql);
    statements_.push_back(statement);
    statement->RequestSensitive = sensitive;
    statement->RequestPlan = true;
    return *statement;
  }
  // Each execution's cursor is recorded, so running one statement twice leaves two cursors for the
  // destructor.
  TKDBCursor& Execute(TKDBStatementManager& statement) {
    TKDBCursor* cursor = statement.Execute();
    EXPECT_NE(cursor, nullptr);
    cursors_.push_back(cursor);
    return *cursor;
  }
  TKDBCursor& Select(const std::string& sql, bool sensitive = false) { return Execute(Prepare(sql, sensitive)); }

  // The rows the cursor shows, each as its columns joined by "|" (NULL as "NULL"), leaving out the row
  // ID and generated columns.
  static std::vector<std::string> Rows(TKDBCursor& cursor) {
    std::vector<std::string> rows;
    // First and Next return false once no row is left, so an empty result gives an empty vector.
    for (bool on = cursor.First(); on; on = cursor.Next()) {
      std::string row;
      for (int32_t c = 0; c < cursor.ColumnCount(); ++c) {
        // rfind with position 0 checks only the prefix. For example, "__RowID" is skipped, while
        // "Name" is kept.
        if (cursor.ColumnName(c).rfind("__", 0) == 0) continue;
        // A separator goes before every shown column except the first. Items row 5 becomes
        // "5|NULL|2".
        if (!row.empty()) row += "|";
        const TKDBValue& value = cursor.Value(c);
        row += value.GetIsNull() ? "NULL" : value.AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
  std::vector<TKDBCursor*> cursors_;
  std::vector<TKDBStatementManager*> statements_;
};

}  // namespace kdb::testing
