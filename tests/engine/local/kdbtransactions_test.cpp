// Transactions of the local database manager from SQL: the 404 refusals, commit and rollback on the
// table files, the rollback of a database closed inside a transaction, and which transaction locks a
// START TRANSACTION takes (the database's whole range, or each table's in turn).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/kdbcatalogfile.h"
#include "engine/local/sqlstatement_test_util.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbenginemgr.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

// Items(ID Integer, Name VarChar(40), Notes CLOB) with the primary key PK_Items on ID and an index on
// Name: a row, an index and a BLOB file.
void PrepareItems(TKDBBaseTable& table) {
  table.AddColumn("ID", TypeInteger);
  table.AddColumn("Name", TypeCharacter, SubtypeVarying, 40);
  table.AddColumn("Notes", TypeLob, SubtypeClob);
  table.AddKeyConstraint("PK_Items", ctPrimaryKey, {"ID"});
}

void PrepareOrders(TKDBBaseTable& table) { table.AddColumn("Number", TypeInteger); }

class TransactionTest : public SqlStatementTest {
 protected:
  TransactionTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    TKDBLocalDatabaseManager& sales = Open(sql_);
    sales.CreateTable("Items", PrepareItems);
    sales.CreateIndex("Items", "IX_Name", {"Name"});
    sales.CreateTable("Orders", PrepareOrders);
  }

  TKDBLocalDatabaseManager& Open(TKDBLocalSessionManager& session) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
  }
  TKDBLocalDatabaseManager& OtherSession() { return Open(SqlSession("Administrator", kAdministratorPassword)); }

  // Runs one statement through `database` as a client does.
  static void Exec(TKDBLocalDatabaseManager& database, const std::string& sql) {
    TKDBStatementManager* statement = database.PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      database.Session().FreeStatement(statement);
      throw;
    }
    database.Session().FreeStatement(statement);
  }

  static int32_t Insert(TKDBTableManager& items, int32_t id, const std::string& name, const std::string& notes) {
    auto values = items.NewValues();
    values->Value(1).SetInteger(id);
    values->Value(2).SetString(name);
    values->Value(3).SetString(notes);
    return items.Insert(*values);
  }
  // The names of the live rows 1..`rows` as `items` reads them ("-" for a free slot).
  static std::vector<std::string> Names(TKDBTableManager& items, int32_t rows) {
    std::vector<std::string> names;
    auto values = items.NewValues();
    for (int32_t row = 1; row <= rows; ++row) names.push_back(items.ReadRow(row, *values) ? values->Value(2).GetString() : "-");
    return names;
  }

  // The bytes of the Items files (rows, indexes, BLOBs).
  std::map<std::string, std::string> ItemFiles() const {
    const TKDBEngineManagerSettings& settings = engine_.Settings();
    std::map<std::string, std::string> files;
    for (const std::string& extension :
         {settings.TableExtension(), settings.TableIndexExtension(), settings.TableBlobExtension()}) {
      files[extension] = ReadWholeFile(folder_.File("sales/Items" + extension));
    }
    return files;
  }
};

TEST_F(TransactionTest, StatementsNeedOrRefuseAnActiveTransaction) {
  TKDBLocalDatabaseManager& sales = Open(sql_);
  const std::string none = "This operation cannot be performed without an active transaction on the database Sales ";
  EXPECT_EQ(ErrorOf([&] { Exec(sales, "COMMIT"); }), std::make_pair(404, none + "(COMMIT ON Sales)"));
  EXPECT_EQ(ErrorOf([&] { Exec(sales, "ROLLBACK WORK"); }), std::make_pair(404, none + "(ROLLBACK ON Sales)"));
  EXPECT_EQ(ErrorOf([&] { Exec(sales, "START TRANSACTION ON TABLES Items, Missing"); }),
            std::make_pair(401, std::string("The table Missing does not exist")));
  EXPECT_FALSE(sales.InTransaction());

  Exec(sales, "START TRANSACTION ON TABLES Items TIMEOUT 500");
  ASSERT_TRUE(sales.InTransaction());
  const std::string active = "This operation cannot be performed while the database Sales has an active transaction ";
  const std::pair<std::string, std::string> refused[] = {
      {"START TRANSACTION", "START TRANSACTION ON Sales"},
      {"CREATE TABLE Extra (A INTEGER)", "CREATE TABLE Extra"},
      {"DROP TABLE Orders", "DROP TABLE Orders"},
      {"RENAME TABLE Orders TO Sold", "RENAME TABLE Orders TO Sold"},
      {"CREATE INDEX IX_Number ON Orders (Number)", "CREATE INDEX IX_Number ON Orders"},
      {"DROP INDEX IX_Name FROM Items", "DROP INDEX IX_Name FROM Items"},
      {"CREATE VIEW Named AS SELECT Name FROM Items", "CREATE VIEW Named"},
      {"VERIFY TABLE Items", "VERIFY TABLE Items"},
      {"REPAIR TABLE Orders", "REPAIR TABLE Orders"},
  };
  for (const auto& [sql, detail] : refused) {
    EXPECT_EQ(ErrorOf([&] { Exec(sales, sql); }), std::make_pair(404, active + "(" + detail + ")")) << sql;
  }
  // A temporary table is the session's own: no transaction stands in its way.
  Exec(sales, "CREATE TEMPORARY TABLE Scratch (A INTEGER)");
  EXPECT_NE(sales.Catalog().DefaultSchema().FindTable("Scratch"), nullptr);
  Exec(sales, "COMMIT NO FLUSH");
  EXPECT_FALSE(sales.InTransaction());
  Exec(sales, "CREATE TABLE Extra (A INTEGER)");
}

TEST_F(TransactionTest, RollbackRestoresTheFilesByteForByteAndCommitKeepsTheChanges) {
  TKDBLocalDatabaseManager& sales = Open(sql_);
  TKDBTableManager& items = sales.OpenTable("Items");
  Insert(items, 1, "anvil", "heavy");
  Insert(items, 2, "bolt", "small");
  const std::map<std::string, std::string> before = ItemFiles();

  Exec(sales, "START TRANSACTION ON TABLES Items");
  EXPECT_TRUE(items.InTransaction());
  Insert(items, 3, "crate", std::string(5000, 'x'));  // a LOB over several blocks
  auto first = items.NewValues();
  ASSERT_TRUE(items.ReadRow(1, *first));
  first->Value(2).SetString("axe");
  first->Value(3).SetString("sharp");
  ASSERT_TRUE(items.Update(*first, first->Stamp()));
  auto second = items.NewValues();
  ASSERT_TRUE(items.ReadRow(2, *second));
  ASSERT_TRUE(items.Delete(second->Stamp()));
  EXPECT_EQ(Names(items, 3), (std::vector<std::string>{"axe", "-", "crate"}));
  // A duplicate key inside the transaction fails alone; the transaction goes on.
  EXPECT_EQ(ErrorOf([&] { Insert(items, 3, "again", ""); }).first, 1004);
  EXPECT_EQ(ItemFiles(), before) << "nothing reaches the files before the commit";

  Exec(sales, "ROLLBACK");
  EXPECT_FALSE(items.InTransaction());
  EXPECT_EQ(ItemFiles(), before);
  EXPECT_EQ(Names(items, 3), (std::vector<std::string>{"anvil", "bolt", "-"}));

  Exec(sales, "START TRANSACTION");
  Insert(items, 4, "drill", "loud");
  Exec(sales, "COMMIT");
  EXPECT_NE(ItemFiles(), before);
  TKDBLocalDatabaseManager& other = OtherSession();
  EXPECT_EQ(Names(other.OpenTable("Items"), 3), (std::vector<std::string>{"anvil", "bolt", "drill"}));
  auto drill = items.NewValues();
  ASSERT_TRUE(other.OpenTable("Items").ReadRow(3, *drill));
  EXPECT_EQ(drill->Value(3).GetString(), "loud");
}

TEST_F(TransactionTest, ClosingTheDatabaseRollsBackAndReleasesTheLocks) {
  TKDBLocalSessionManager& session = SqlSession("Administrator", kAdministratorPassword);
  TKDBDatabaseManager* opened = session.OpenDatabase("Sales", false);
  auto& sales = dynamic_cast<TKDBLocalDatabaseManager&>(*opened);
  Insert(sales.OpenTable("Items"), 1, "anvil", "heavy");
  const std::map<std::string, std::string> before = ItemFiles();
  Exec(sales, "START TRANSACTION ON TABLES Items, Orders");
  Insert(sales.OpenTable("Items"), 2, "bolt", "small");
  session.CloseDatabase(opened);
  EXPECT_EQ(ItemFiles(), before);

  TKDBLocalDatabaseManager& other = OtherSession();
  Exec(other, "START TRANSACTION TIMEOUT 100");
  EXPECT_EQ(Names(other.OpenTable("Items"), 2), (std::vector<std::string>{"anvil", "-"}));
  Exec(other, "ROLLBACK");
}

TEST_F(TransactionTest, EveryTableNamedLocksTheDatabaseOnceAndAListLocksEachTable) {
  TKDBLocalDatabaseManager& a = Open(sql_);
  TKDBLocalDatabaseManager& b = OtherSession();
  TKDBLocalDatabaseManager& c = OtherSession();
  const auto locked_out = [](TKDBLocalDatabaseManager& database, const std::string& sql) {
    const auto error = ErrorOf([&] { Exec(database, sql); });
    EXPECT_FALSE(database.InTransaction()) << sql;
    return error;
  };

  // Every stored table named: one lock on the database's range, which also covers tables opened later.
  const size_t idle = a.LockManager().HeldRanges().size();
  Exec(a, "START TRANSACTION ON TABLES Orders, Items");
  EXPECT_TRUE(a.TransactionLocksDatabase());
  EXPECT_EQ(a.LockManager().HeldRanges().size(), idle + 1);
  EXPECT_TRUE(a.OpenTable("Orders").InTransaction()) << "opened after the start, it joins";
  EXPECT_EQ(locked_out(b, "START TRANSACTION ON TABLES Orders TIMEOUT 100"),
            std::make_pair(300, std::string("Cannot lock the table Orders in the database Sales for transaction "
                                            "access")));
  Exec(a, "ROLLBACK");
  EXPECT_FALSE(a.OpenTable("Orders").InTransaction());

  // A list: each table's own range; the other tables stay free for other sessions.
  Exec(a, "START TRANSACTION ON TABLES Items");
  EXPECT_FALSE(a.TransactionLocksDatabase());
  EXPECT_FALSE(a.OpenTable("Orders").InTransaction()) << "not in the list";
  Exec(b, "START TRANSACTION ON TABLES Orders TIMEOUT 100");
  EXPECT_EQ(locked_out(c, "START TRANSACTION ON TABLES Items TIMEOUT 100").first, 300);
  EXPECT_EQ(locked_out(c, "START TRANSACTION TIMEOUT 100").first, 300) << "the database range covers Items";
  Exec(a, "COMMIT");

  // B still holds Orders: C takes Items, fails on Orders and gives Items back.
  EXPECT_EQ(locked_out(c, "START TRANSACTION ON TABLES Items, Orders TIMEOUT 100").first, 300);
  Exec(a, "START TRANSACTION ON TABLES Items TIMEOUT 100");
  Exec(a, "ROLLBACK");
  Exec(b, "ROLLBACK");
  Exec(c, "START TRANSACTION ON TABLES Items, Orders TIMEOUT 100");
  EXPECT_TRUE(c.TransactionLocksDatabase());
  Exec(c, "COMMIT");
}

}  // namespace
}  // namespace kdb::testing
