// The printer of result rows: a table cursor of a local database printed as an aligned table, as
// tab-separated lines and as CSV, with a NULL, texts that need quoting or escaping and a value wider
// than its column's name; and blocks printed as they are read.
#include "kdbsql/rowprinter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/files/files_test_util.h"
#include "local/kdblocalsession.h"
#include "manager/kdbcursor.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"
#include "types/kdbvalue.h"

namespace kdb::testing {
namespace {

using tools::PrintRows;

// Builds a local engine whose configuration lives in the temp folder and logs in as Administrator.
// CREATE DATABASE Shop has to run in the Configuration database before Shop can be opened and
// given its Items table.
class RowPrinterTest : public ::testing::Test {
 protected:
  RowPrinterTest() {
    engine_.Settings().SetConfigPath(folder_.Path());
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("host:1", "printer", "row printer test");
    session_->Login("Administrator", std::string(kDefaultAdministratorPassword));
    TKDBDatabaseManager* configuration = session_->OpenDatabase("Configuration", false);
    Run(*configuration, "CREATE DATABASE Shop PATH 'shop'");
    session_->CloseDatabase(configuration);
    shop_ = session_->OpenDatabase("Shop", false);
    Run(*shop_, "CREATE TABLE Items (ID INTEGER, Name VARCHAR(40), Price DECIMAL(10,2), PRIMARY KEY (ID))");
  }

  // Prepares, executes and frees one statement without reading any result.
  void Run(TKDBDatabaseManager& database, const std::string& sql) {
    TKDBStatementManager* statement = database.PrepareStatement(sql);
    statement->Execute();
    session_->FreeStatement(statement);
  }

  // Items with the given names (null: NULL) and prices 1.5, 2.5, ...; returns a cursor on them.
  TKDBCursor& Items(const std::vector<const char*>& names) {
    // Rows get IDs 1..n. A nullptr name is never set, so it stays NULL after InitializeRow. Prices
    // are set from text: the third row gets "3.5", shown as 3.50 by DECIMAL(10,2). Each call opens
    // a new cursor.
    TKDBCursor* cursor = shop_->OpenTableCursor("Items", false);
    for (size_t i = 0; i < names.size(); ++i) {
      cursor->InitializeRow();
      cursor->Value(1).SetInteger(static_cast<int32_t>(i + 1));
      if (names[i] != nullptr) cursor->Value(2).SetString(names[i]);
      cursor->Value(3).SetAsString(std::to_string(i + 1) + ".5");
      cursor->InsertRow();
    }
    return *cursor;
  }

  // Collects the printer's output in a string. With the default of 500 rows per block, these small
  // results fit in one block.
  static std::string Printed(TKDBCursor& cursor, tools::TRowFormat format, int32_t block_rows = 500) {
    std::ostringstream out;
    PrintRows(cursor, format, out, block_rows);
    return out.str();
  }

  // folder_ is declared before engine_, so it is built first and removed only after the engine is
  // destroyed.
  TempFolder folder_;
  TKDBEngineManager engine_;
  TKDBLocalSessionManager* session_ = nullptr;
  TKDBDatabaseManager* shop_ = nullptr;
};

// The Name width is 31, the length of the widest value after its tab is escaped as "\t".
TEST_F(RowPrinterTest, PrintsTheRowsInEachForm) {
  TKDBCursor& cursor = Items({"Tea", nullptr, "Cup, \"large\"", "", "tab\there and a much wider name"});
  // In the table form, numbers align right, names align left and NULL shows as "NULL".
  EXPECT_EQ(Printed(cursor, tools::rfTable),
            "ID | Name                            | Price\n"
            "---+---------------------------------+------\n"
            " 1 | Tea                             |  1.50\n"
            " 2 | NULL                            |  2.50\n"
            " 3 | Cup, \"large\"                    |  3.50\n"
            " 4 |                                 |  4.50\n"
            " 5 | tab\\there and a much wider name |  5.50\n"
            "(5 rows)\n");
  // The same cursor is printed again and all five rows show, so each print starts from the first
  // row. NULL is "\N" here, while an empty name stays empty.
  EXPECT_EQ(Printed(cursor, tools::rfTabs),
            "1\tTea\t1.50\n"
            "2\t\\N\t2.50\n"
            "3\tCup, \"large\"\t3.50\n"
            "4\t\t4.50\n"
            "5\ttab\\there and a much wider name\t5.50\n");
  // NULL is an empty field and an empty string is `""`, so CSV keeps the two apart. Quotes inside
  // a value are doubled, and the tab goes out raw and unquoted.
  EXPECT_EQ(Printed(cursor, tools::rfCsv),
            "ID,Name,Price\n"
            "1,Tea,1.50\n"
            "2,,2.50\n"
            "3,\"Cup, \"\"large\"\"\",3.50\n"
            "4,\"\",4.50\n"
            "5,tab\there and a much wider name,5.50\n");
}

// With 2 rows per block, the widths come from rows 1 and 2, where Name is 4 wide from its header.
// The third row's longer name therefore overflows instead of realigning, while the footer still
// counts all 3 rows.
TEST_F(RowPrinterTest, LaterBlocksKeepTheWidthsOfTheFirst) {
  TKDBCursor& cursor = Items({"A", "B", "a longer name"});
  EXPECT_EQ(Printed(cursor, tools::rfTable, 2),
            "ID | Name | Price\n"
            "---+------+------\n"
            " 1 | A    |  1.50\n"
            " 2 | B    |  2.50\n"
            " 3 | a longer name |  3.50\n"
            "(3 rows)\n");
  // An empty result still shows its columns.
  TKDBCursor* empty = shop_->OpenTableCursor("Items", true);
  // None of the three inserted IDs is above 10, so the filtered cursor is empty.
  const int32_t filter = empty->CreateFilter("ID > 10", {});
  empty->ActivateFilter(filter);
  // Column widths fall back to the header names alone.
  EXPECT_EQ(Printed(*empty, tools::rfTable), "ID | Name | Price\n---+------+------\n(0 rows)\n");
}

}  // namespace
}  // namespace kdb::testing
