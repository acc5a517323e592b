// OPTIMIZE TABLE and ALTER TABLE from SQL on a table with rows: the rows copied into fresh files keep
// their row IDs and the identity counters go on where they were; a compacted table's files shrink;
// each ALTER action gives the rows the new structure; a value that does not convert becomes NULL and
// is reported; a failed ALTER leaves the files byte for byte and the catalog as they were; changes of
// the catalog alone do not touch the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "engine/local/sqlstatement_test_util.h"
#include "engine/tables/tables_test_util.h"
#include "engine/test_errors.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbenginemgr.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

using TRows = std::map<int32_t, std::vector<std::string>>;  // by row ID: the values of the user columns

// Each test starts from a new Sales database whose Items table has the identity column ID (1, 2,
// 3, …), Name and a CLOB Note. In a row's values, Value(0) is the row ID, and Value(1), Value(2)
// and Value(3) are ID, Name and Note.
class TableAlterTest : public SqlStatementTest {
 protected:
  TableAlterTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    // The reference form of dynamic_cast throws std::bad_cast if the opened database is not a
    // local one, so the fixture stops at once instead of holding a wrong pointer.
    sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*sql_.OpenDatabase("Sales", false));
    Exec("CREATE TABLE Items (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
         "Name VARCHAR(40), Note CLOB, CONSTRAINT PK PRIMARY KEY (ID))");
  }
  // Runs one statement through Sales and frees it on both paths. Errors are rethrown so that
  // ErrorOf and EXPECT_THROW can see their code and text.
  void Exec(const std::string& sql) {
    TKDBStatementManager* statement = sales_->PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      sql_.FreeStatement(statement);
      throw;
    }
    sql_.FreeStatement(statement);
  }
  // Tests fetch the manager again after each ALTER or OPTIMIZE instead of keeping an old
  // reference, because those statements can leave the session with a newly opened manager.
  TKDBTableManager& Items() { return sales_->TableManagers().Open("Items"); }
  // Inserts `count` rows named "N<i>" with a note of a few BLOB blocks.
  void AddItems(int32_t count) {
    // The note is 1500 characters of one letter chosen by i % 26, so it takes a few BLOB blocks.
    // For example, i = 1 gives 'b'.
    TKDBTableManager& items = Items();
    auto values = items.NewValues();
    for (int32_t i = 1; i <= count; ++i) {
      values->Value(2).SetString("N" + std::to_string(i));
      values->Value(3).SetString(std::string(1500, static_cast<char>('a' + i % 26)));
      // Insert returns a positive row number on success. Because this ASSERT is inside a void
      // helper, a failure ends only this helper, not the test.
      ASSERT_GT(items.Insert(*values), 0);
    }
  }
  // Deletes the rows whose row ID `remove` picks.
  void DeleteItems(const std::function<bool(int32_t row_id)>& remove) {
    TKDBTableManager& items = Items();
    auto values = items.NewValues();
    // ReadRow is false for a free slot, so the loop visits every slot up to BlockCount and deletes
    // only live rows whose row ID `remove` accepts.
    for (int32_t row = 1; row <= items.Rows().BlockCount(); ++row) {
      if (items.ReadRow(row, *values) && remove(values->Value(0).GetInteger())) {
        ASSERT_TRUE(items.Delete(values->Stamp()));
      }
    }
  }
  // Keys the result by row ID (Value(0)) and lists the user columns from 1 on as text, with "NULL"
  // for a null value. Two results compare equal only if the row IDs, the column order and the
  // values all match.
  TRows Rows() {
    TKDBTableManager& items = Items();
    TRows rows;
    auto values = items.NewValues();
    for (int32_t row = 1; row <= items.Rows().BlockCount(); ++row) {
      if (!items.ReadRow(row, *values)) continue;
      std::vector<std::string>& texts = rows[values->Value(0).GetInteger()];
      for (int32_t column = 1; column < values->Count(); ++column) {
        const TKDBValue& value = values->Value(column);
        texts.push_back(value.GetIsNull() ? "NULL" : value.AsString());
      }
    }
    return rows;
  }
  std::string File(const std::string& extension) const { return folder_.File("sales/Items" + extension); }
  // Removes the session's manager of Items before reading the three files. A later Items() call
  // then opens a new manager.
  std::map<std::string, std::vector<char>> FileBytes() {
    sales_->TableManagers().Remove("Items");
    std::map<std::string, std::vector<char>> bytes;
    for (const char* extension : {".KDBTbl", ".KDBIdx", ".KDBBlb"}) bytes[extension] = testing::FileBytes(File(extension));
    return bytes;
  }
  TKDBBaseTable& Table() { return *sales_->Catalog().DefaultSchema().FindTable("Items"); }
  // Starts at column 1, so column 0 never appears in the list. The result for the initial table is
  // ID, Name, Note.
  std::vector<std::string> ColumnNames() {
    std::vector<std::string> names;
    for (int32_t i = 1; i < Table().Columns().Count(); ++i) names.push_back(Table().Columns().At(i).Name());
    return names;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
};

// 1200 rows, then the even IDs and those above 1190 are deleted. That leaves the odd IDs 1 to
// 1189, which is 595 rows. The row-ID and identity counters still stand at 1200.
TEST_F(TableAlterTest, OptimizeAfterDeletingHalfShrinksTheFilesAndKeepsRowIDsAndCounters) {
  AddItems(1200);
  // Every other row goes, and the last ones: the counters are above every row left.
  DeleteItems([](int32_t id) { return id % 2 == 0 || id > 1190; });
  const TRows before = Rows();
  ASSERT_EQ(before.size(), 595u);
  const int32_t last_identity = Items().Rows().LastIdentityValue(1);
  std::map<std::string, uintmax_t> sizes;
  for (const char* extension : {".KDBTbl", ".KDBIdx", ".KDBBlb"}) sizes[extension] = std::filesystem::file_size(File(extension));
  // Throws away earlier status texts so that only the four texts of the OPTIMIZE are checked.
  TakeStatus();

  Exec("OPTIMIZE TABLE Items");

  const std::vector<std::string> status = TakeStatus();
  ASSERT_EQ(status.size(), 4u);
  // rfind with position 0 is a prefix test. The start and end times in these texts differ on every
  // run.
  EXPECT_EQ(status[0].rfind("Optimization of the table Items started at ", 0), 0u) << status[0];
  EXPECT_EQ(status[1], "Checking constraints");
  EXPECT_EQ(status[2].rfind("Optimization of the table Items ended at ", 0), 0u) << status[2];
  EXPECT_EQ(status[3], "The table Items was optimized successfully");
  // Every file must be strictly smaller than before, including the BLOB file, because the deleted
  // rows' notes are not copied.
  for (const auto& [extension, size] : sizes) {
    EXPECT_LT(std::filesystem::file_size(File(extension)), size) << extension;
  }
  EXPECT_EQ(Rows(), before);
  TKDBTableManager& items = Items();
  // No free slot: the slots are exactly the rows.
  EXPECT_EQ(items.Rows().BlockCount(), items.Rows().RowCount());
  auto values = items.NewValues();
  values->Value(2).SetString("after");
  ASSERT_GT(items.Insert(*values), 0);
  // The first new row ID after the copy is 1201, not 596: the row-ID counter carries over into the
  // copied files.
  EXPECT_EQ(values->Value(0).GetInteger(), 1201);
  EXPECT_EQ(values->Value(1).GetInteger(), last_identity + 1);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBCopy")));
  EXPECT_FALSE(std::filesystem::exists(File(".KDBXch")));
}

TEST_F(TableAlterTest, OptimizeUsingAnIndexCopiesInItsOrder) {
  // The index sorts names in descending order. With only N1 to N5, text order and numeric order
  // agree, so N5 comes first.
  Exec("CREATE INDEX ByName ON Items (Name DESC)");
  AddItems(5);
  Exec("OPTIMIZE TABLE Items USING ByName");
  // Slot order is now the index's order: N5 first.
  TKDBTableManager& items = Items();
  auto values = items.NewValues();
  ASSERT_TRUE(items.ReadRow(1, *values));
  EXPECT_EQ(values->Value(2).GetString(), "N5");
  EXPECT_EQ(values->Value(0).GetInteger(), 5);
  // An index the table does not have gives error 401.
  EXPECT_EQ(ErrorOf([&] { Exec("OPTIMIZE TABLE Items USING Nothing"); }).first, 401);
}

// Each action's rows: by row ID, the user columns' values after the ALTER, from the three before (ID,
// Name, Note).
struct TAlterCase {
  // The ALTER statement run for this case.
  const char* sql;
  // The names of the user columns the catalog must hold after the ALTER.
  std::vector<std::string> columns;
  // Gets the before values in ID, Name, Note order, with "NULL" for a column that does not exist
  // at that point. It returns the values expected in the new column order.
  std::function<std::vector<std::string>(const std::vector<std::string>& before)> row;
};

// The cases run in a chain: each ALTER applies to the structure the previous one left. For
// example, the drop of Code only works after the first case has added it.
TEST_F(TableAlterTest, ActionsGiveTheRowsTheNewStructureWithTheirRowIDs) {
  const TAlterCase cases[] = {
      {"ALTER TABLE Items ADD COLUMN Code INTEGER AT 2",
       {"ID", "Code", "Name", "Note"},
       [](const auto& b) { return std::vector<std::string>{b[0], "NULL", b[1], b[2]}; }},
      {"ALTER TABLE Items DROP COLUMN Code",
       {"ID", "Name", "Note"},
       [](const auto& b) { return b; }},
      {"ALTER TABLE Items ADD CONSTRAINT UniqueName UNIQUE (Name)",
       {"ID", "Name", "Note"},
       [](const auto& b) { return b; }},
      {"ALTER TABLE Items DROP CONSTRAINT UniqueName",
       {"ID", "Name", "Note"},
       [](const auto& b) { return b; }},
      {"ALTER TABLE Items ALTER COLUMN Note MOVE TO 1",
       {"Note", "ID", "Name"},
       [](const auto& b) { return std::vector<std::string>{b[2], b[0], b[1]}; }},
      {"ALTER TABLE Items ALTER COLUMN Name AS VARCHAR(80), ADD COLUMN Flag INTEGER DEFAULT 7, DROP COLUMN Note",
       {"ID", "Name", "Flag"},
       [](const auto& b) { return std::vector<std::string>{b[0], b[1], "7"}; }},
  };
  AddItems(6);
  // Deleting rows 3 and 6 leaves row IDs 1, 2, 4 and 5. The rows must keep these IDs through every
  // copy.
  DeleteItems([](int32_t id) { return id == 3 || id == 6; });
  const int32_t last_identity = Items().Rows().LastIdentityValue(1);
  TRows expected = Rows();
  for (const TAlterCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // Every ALTER here raises the structure number by exactly one. This includes the
    // constraint-only cases and the last one, whose three actions count as a single step.
    const uint32_t structure = Table().StructureNumber();
    // The ID, Name, Note of the rows before this case's ALTER, in the layout the previous case left.
    std::map<int32_t, std::vector<std::string>> base;
    for (const auto& [id, values] : expected) base[id] = values;
    const std::vector<std::string> previous_columns = ColumnNames();
    Exec(c.sql);
    EXPECT_EQ(ColumnNames(), c.columns);
    EXPECT_EQ(Table().StructureNumber(), structure + 1);
    TRows wanted;
    // Picks ID, Name and Note out by name from the previous layout. For example, after MOVE TO 1
    // the layout is Note, ID, Name, so values[0] is the note.
    for (const auto& [id, values] : base) {
      std::vector<std::string> by_name(3, "NULL");
      for (size_t i = 0; i < previous_columns.size(); ++i) {
        if (previous_columns[i] == "ID") by_name[0] = values[i];
        if (previous_columns[i] == "Name") by_name[1] = values[i];
        if (previous_columns[i] == "Note") by_name[2] = values[i];
      }
      wanted[id] = c.row(by_name);
    }
    EXPECT_EQ(Rows(), wanted);
    // The next case starts from the rows as they are actually read back, in the layout just
    // checked.
    expected = Rows();
  }
  // The identity counter went through every copy.
  TKDBTableManager& items = Items();
  auto values = items.NewValues();
  ASSERT_GT(items.Insert(*values), 0);
  // Row IDs 1 to 6 were used before, so the first new row ID is 7.
  EXPECT_EQ(values->Value(0).GetInteger(), 7);
  EXPECT_EQ(values->Value(1).GetInteger(), last_identity + 1);
}

// Names N1 and N2 do not convert to INTEGER, so rows 1 and 2 lose their Name value. "42" converts,
// so row 3 keeps it.
TEST_F(TableAlterTest, AValueThatDoesNotConvertBecomesNullAndIsReported) {
  AddItems(2);
  {
    TKDBTableManager& items = Items();
    auto values = items.NewValues();
    values->Value(2).SetString("42");
    ASSERT_GT(items.Insert(*values), 0);
  }
  TakeStatus();
  Exec("ALTER TABLE Items ALTER COLUMN Name AS INTEGER");
  const TRows rows = Rows();
  // Index 1 of a row's texts is the Name column. Index 0 is ID.
  EXPECT_EQ(rows.at(1)[1], "NULL");
  EXPECT_EQ(rows.at(2)[1], "NULL");
  EXPECT_EQ(rows.at(3)[1], "42");
  int32_t reported = 0;
  for (const std::string& text : TakeStatus()) {
    if (text.rfind("The value for the Name column has been set to NULL for the row ", 0) == 0) ++reported;
  }
  // One status text is expected for each value set to NULL, so exactly two here.
  EXPECT_EQ(reported, 2);
}

TEST_F(TableAlterTest, AFailedAlterLeavesFilesAndCatalogAsTheyWere) {
  AddItems(4);
  {
    TKDBTableManager& items = Items();
    auto values = items.NewValues();
    // A second "N1" (row 5) makes the UNIQUE constraint fail.
    values->Value(2).SetString("N1");
    ASSERT_GT(items.Insert(*values), 0);
  }
  const std::map<std::string, std::vector<char>> files = FileBytes();
  const uint32_t structure = Table().StructureNumber();
  const std::vector<std::string> columns = ColumnNames();
  // Every statement's rows break a rule. The CHECK case and the NOT NULL case fail because the new
  // Code column is NULL in every row, and the NOT NULL column has no default to fill it.
  const std::pair<int32_t, std::string> cases[] = {
      // The rows break the new rules.
      {1004, "ALTER TABLE Items ADD CONSTRAINT UniqueName UNIQUE (Name)"},
      {1004, "ALTER TABLE Items ADD COLUMN Code INTEGER, ADD CONSTRAINT CodeSet CHECK (Code IS NOT NULL)"},
      {1004, "ALTER TABLE Items ADD COLUMN Code INTEGER NOT NULL"},
  };
  for (const auto& [code, sql] : cases) {
    SCOPED_TRACE(sql);
    const auto [error, text] = ErrorOf([&] { Exec(sql); });
    EXPECT_EQ(error, code) << text;
    EXPECT_NE(text.find("The alteration could not complete due to an error with the row "), std::string::npos) << text;
    // FileBytes is read again each time round the loop, so every failed statement is compared with
    // the files as they were before the first one.
    EXPECT_EQ(FileBytes(), files);
    EXPECT_EQ(Table().StructureNumber(), structure);
    EXPECT_EQ(ColumnNames(), columns);
    EXPECT_EQ(Table().Constraints().Find("UniqueName"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBCopy/Items.KDBTbl")));
    EXPECT_FALSE(std::filesystem::exists(File(".KDBXch")));
  }
  EXPECT_EQ(Rows().size(), 5u);
}

// While stop_above is 101, go_on stays true for every percent from 0 to 100, so the first ALTER
// runs to the end.
TEST_F(TableAlterTest, ACopyReportsItsStepsAndProgressAndStopsWhenAsked) {
  AddItems(300);
  std::vector<int32_t> percents;
  int32_t stop_above = 101;
  sql_.Progress().Interval = 0;
  sql_.Events().OnProgress = [&](TKDBSessionManager&, int32_t percent, bool& go_on) {
    percents.push_back(percent);
    go_on = percent <= stop_above;
  };
  TakeStatus();
  // AT 1 puts Code first, giving Code, ID, Name, Note.
  Exec("ALTER TABLE Items ADD COLUMN Code INTEGER AT 1");
  std::vector<std::string> status = TakeStatus();
  // The steps in their order, with the conversions' and closing texts around them.
  std::vector<std::string> steps;
  for (const std::string& text : status) {
    if (text == "Altering rows" || text == "Backing up indexes used for constraints" || text == "Checking constraints") {
      steps.push_back(text);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Altering rows", "Backing up indexes used for constraints",
                                             "Checking constraints"}))
      << ::testing::PrintToString(status);
  // More than ten values shows that percents come in while the rows are copied, not only at 0 and
  // 100.
  ASSERT_GT(percents.size(), 10u) << "the rows' progress, not only its start and end";
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(percents);

  // Stopped half-way, the ALTER leaves the table as it was.
  const TRows before = Rows();
  const std::map<std::string, std::vector<char>> files = FileBytes();
  percents.clear();
  // The first percent above 50 sets go_on to false. The copy then stops and the statement throws
  // EKDBAbortException.
  stop_above = 50;
  EXPECT_THROW(Exec("ALTER TABLE Items DROP COLUMN Code"), EKDBAbortException);
  EXPECT_LE(percents.back(), 100);
  EXPECT_GT(percents.size(), 2u);
  status = TakeStatus();
  EXPECT_EQ(status.back(), "The alteration of the table Items did not complete") << ::testing::PrintToString(status);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"Code", "ID", "Name", "Note"}));
  EXPECT_EQ(FileBytes(), files);
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBCopy")));
  EXPECT_FALSE(std::filesystem::exists(File(".KDBXch")));
}

// Renaming, setting or dropping a default, adding a description, renaming a constraint and
// changing the version only change the catalog. The structure number and the file bytes stay the
// same.
TEST_F(TableAlterTest, CatalogChangesAloneKeepTheFiles) {
  AddItems(3);
  const std::map<std::string, std::vector<char>> files = FileBytes();
  const uint32_t structure = Table().StructureNumber();
  // The actions apply in order, so the second action can already use the new name Title.
  Exec("ALTER TABLE Items RENAME COLUMN Name TO Title, ALTER COLUMN Title SET DEFAULT 'none', "
       "ALTER COLUMN Note DESCRIPTION 'long text', RENAME CONSTRAINT PK TO ItemKey VERSION 4.9");
  EXPECT_EQ(FileBytes(), files);
  EXPECT_EQ(Table().StructureNumber(), structure);
  // VERSION 4.9 is stored as 49000 (4.9 × 10000). Likewise, VERSION 1 is stored as 10000 in
  // TheUpgradeFormsRun.
  EXPECT_EQ(Table().Version(), 49000);
  EXPECT_EQ(Table().Columns().Find("Title")->Definition().default_expression, "'none'");
  EXPECT_EQ(Table().Columns().Find("Note")->Description(), "long text");
  ASSERT_NE(Table().Constraints().Find("ItemKey"), nullptr);
  // The renamed primary key's index takes the new name ItemKey as well.
  EXPECT_NE(Table().Indexes().Find("ItemKey"), nullptr);
  Exec("ALTER TABLE Items ALTER COLUMN Title DROP DEFAULT");
  EXPECT_FALSE(Table().Columns().Find("Title")->Definition().has_default);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(TableAlterTest, RestartWithSetsTheNextIdentityValue) {
  AddItems(3);
  Exec("ALTER TABLE Items ALTER COLUMN ID RESTART WITH 100");
  TKDBTableManager& items = Items();
  auto values = items.NewValues();
  ASSERT_GT(items.Insert(*values), 0);
  // RESTART WITH changes only the ID counter. The row-ID counter goes on to 4.
  EXPECT_EQ(values->Value(1).GetInteger(), 100);
  EXPECT_EQ(values->Value(0).GetInteger(), 4);
  // RESTART WITH on Name, a column with no identity, gives error 202.
  EXPECT_EQ(ErrorOf([&] { Exec("ALTER TABLE Items ALTER COLUMN Name RESTART WITH 5"); }).first, 202);
}

TEST_F(TableAlterTest, RebuildsAreRefusedWhileTheTableIsInATransaction) {
  AddItems(2);
  Exec("START TRANSACTION");
  for (const std::string sql : {"OPTIMIZE TABLE Items", "ALTER TABLE Items DROP COLUMN Note"}) {
    // The detail is the statement up to and including " Items". For example, in "ALTER TABLE Items
    // DROP COLUMN Note", find returns 11, and 11 + 6 gives "ALTER TABLE Items".
    EXPECT_EQ(ErrorOf([&] { Exec(sql); }),
              std::make_pair(404, "This operation cannot be performed while the database Sales "
                                  "has an active transaction (" + sql.substr(0, sql.find(" Items") + 6) + ")"));
  }
  Exec("ROLLBACK");
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "Name", "Note"}));
}

// These statements use quoted names, COLLATE, ADD without COLUMN, and the unquoted name ACCOUNTS
// for the table created as "Accounts".
TEST_F(TableAlterTest, TheUpgradeFormsRun) {
  Exec("CREATE TABLE \"PrintPrinters\" (\"PrinterName\" VARCHAR(50))");
  {
    TKDBTableManager& printers = sales_->TableManagers().Open("PrintPrinters");
    auto values = printers.NewValues();
    values->Value(1).SetString("Front desk");
    ASSERT_GT(printers.Insert(*values), 0);
  }
  Exec("ALTER TABLE \"PrintPrinters\" ALTER COLUMN \"PrinterName\" AS VARCHAR(150) COLLATE \"ANSI\" ");
  Exec("ALTER TABLE \"PrintPrinters\" ADD \"Remote\" BOOLEAN DEFAULT FALSE");
  Exec("CREATE TABLE \"Accounts\" (\"ID\" INTEGER) VERSION 4.9");
  Exec("ALTER TABLE ACCOUNTS VERSION 1");
  EXPECT_EQ(sales_->Catalog().DefaultSchema().FindTable("Accounts")->Version(), 10000);
  const TKDBBaseTable& table = *sales_->Catalog().DefaultSchema().FindTable("PrintPrinters");
  EXPECT_EQ(table.Columns().Find("PrinterName")->Definition().length, 150);
  TKDBTableManager& printers = sales_->TableManagers().Open("PrintPrinters");
  auto values = printers.NewValues();
  ASSERT_TRUE(printers.ReadRow(1, *values));
  EXPECT_EQ(values->Value(1).GetString(), "Front desk");
  ASSERT_FALSE(values->Value(2).GetIsNull());
  // The row that existed before the ADD gets the default FALSE, not NULL.
  EXPECT_FALSE(values->Value(2).GetBoolean());
}

// A row that refers to a parent of its own table may come before that parent in the copy: both in
// row-slot order (ALTER) and in key order (OPTIMIZE) the child with ID 5 comes first here.
TEST_F(TableAlterTest, ARowBeforeItsParentInTheCopyKeepsItsForeignKeyToTheSameTable) {
  Exec("CREATE TABLE Tree (ID INTEGER, Parent INTEGER, CONSTRAINT TreePK PRIMARY KEY (ID))");
  TKDBTableManager& tree = sales_->TableManagers().Open("Tree");
  auto values = tree.NewValues();
  const auto insert = [&](int32_t id, int32_t parent) {
    // Clear empties the values, so a parent of 0 leaves Parent NULL (a root row).
    values->Clear();
    values->Value(1).SetInteger(id);
    if (parent != 0) values->Value(2).SetInteger(parent);
    return tree.Insert(*values);
  };
  const int32_t first_slot = insert(1, 0);
  insert(20, 0);
  ASSERT_TRUE(tree.ReadRow(first_slot, *values));
  ASSERT_TRUE(tree.Delete(values->Stamp()));
  // Row IDs are now 1 (ID 1, deleted), 2 (ID 20) and 3 (ID 5). Row 3 sits in slot 1, ahead of its
  // parent.
  ASSERT_EQ(insert(5, 20), first_slot) << "the child takes the freed first slot";
  // Row ID 4 refers to the ID 99, which no row has.
  const int32_t orphan = insert(7, 99);

  // The new foreign key is checked on the whole copy: the orphan fails it, the early child does not.
  const auto [code, text] = ErrorOf([&] { Exec("ALTER TABLE Tree ADD CONSTRAINT Up FOREIGN KEY (Parent) REFERENCES Tree (ID)"); });
  EXPECT_EQ(code, 1004);
  // Row 4 is the orphan. Child 5, which comes before parent 20 in the copy, passes the check.
  EXPECT_EQ(text.rfind("The alteration could not complete due to an error with the row 4 (", 0), 0u) << text;
  // The failed statement gave the session a new manager of the table.
  TKDBTableManager& again = sales_->TableManagers().Open("Tree");
  auto row = again.NewValues();
  ASSERT_TRUE(again.ReadRow(orphan, *row));
  ASSERT_TRUE(again.Delete(row->Stamp()));
  Exec("ALTER TABLE Tree ADD CONSTRAINT Up FOREIGN KEY (Parent) REFERENCES Tree (ID)");
  // Adding a column makes another full copy, this time with the foreign key already in place.
  Exec("ALTER TABLE Tree ADD COLUMN Note VARCHAR(10)");
  Exec("OPTIMIZE TABLE Tree");

  TKDBTableManager& altered = sales_->TableManagers().Open("Tree");
  auto rows = altered.NewValues();
  std::map<int32_t, std::string> parents;
  for (int32_t row = 1; row <= altered.Rows().BlockCount(); ++row) {
    if (!altered.ReadRow(row, *rows)) continue;
    const TKDBValue& parent = rows->Value(2);
    parents[rows->Value(1).GetInteger()] = parent.GetIsNull() ? "NULL" : parent.AsString();
  }
  EXPECT_EQ(parents, (std::map<int32_t, std::string>{{5, "20"}, {20, "NULL"}}));
  // Four values: the row ID, ID, Parent and the added Note.
  EXPECT_EQ(rows->Count(), 4) << "the added column";
}

}  // namespace
}  // namespace kdb::testing
