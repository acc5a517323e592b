// The local database manager with its catalog: opening creates the catalog and takes the database
// lock, in-memory databases keep their files in memory, tables and indexes are created and dropped
// through the manager with their files, temporary tables stay with their session, and statements are
// validated against the catalog when they are prepared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/kdbcatalogfile.h"
#include "engine/local/sqlstatement_test_util.h"
#include "files/kdblockmgr.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbenginemgr.h"
#include "storage/kdbindexnav.h"
#include "tables/kdbtablemanagers.h"
#include "types/kdbparams.h"

namespace kdb::testing {
namespace {

// Items(ID Integer, Name VarChar(40), Version BigInt) with the primary key PK_Items on ID.
void PrepareItems(TKDBBaseTable& table) {
  table.AddColumn("ID", TypeInteger);
  table.AddColumn("Name", TypeCharacter, SubtypeVarying, 40);
  table.AddColumn("Version", TypeBigInt);
  table.AddKeyConstraint("PK_Items", ctPrimaryKey, {"ID"});
}

TKDBTypeDescriptor TypeOf(int32_t data_type, int32_t subtype = 0, int32_t length = 0) {
  TKDBTypeDescriptor type;
  type.SetDataType(data_type);
  type.SetSubtype(subtype);
  type.SetLength(length);
  return type;
}

// Every test starts with Sales defined at the relative path 'sales', so SalesFile, CatalogFile and
// RowFile all resolve under the test folder's sales directory, where the engine settings decide
// the catalog name and the extensions.
class LocalDatabaseTest : public SqlStatementTest {
 protected:
  LocalDatabaseTest() { Run("CREATE DATABASE Sales PATH 'sales'"); }

  // Opens through the session and casts to the local manager; a reference dynamic_cast throws
  // std::bad_cast instead of returning null, so a non-local manager fails the test at once.
  TKDBLocalDatabaseManager& Open(TKDBLocalSessionManager& session, const std::string& name, bool exclusive = false) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase(name, exclusive));
  }
  std::string SalesFile(const std::string& name) const { return folder_.File("sales/" + name); }
  std::string CatalogFile() const {
    return SalesFile(engine_.Settings().CatalogName() + engine_.Settings().CatalogExtension());
  }
  std::string RowFile(const std::string& table) const { return SalesFile(table + engine_.Settings().TableExtension()); }
};

TEST_F(LocalDatabaseTest, OpeningCreatesTheCatalogAndHoldsTheDatabaseLock) {
  // The fixture's own session opens shared; this first open is what writes the catalog and the
  // lock file checked next.
  TKDBLocalDatabaseManager& shared = Open(sql_, "Sales");
  EXPECT_TRUE(std::filesystem::exists(CatalogFile()));
  const TKDBEngineManagerSettings& settings = engine_.Settings();
  EXPECT_TRUE(std::filesystem::exists(SalesFile(settings.CatalogName() + settings.LockExtension())));
  EXPECT_EQ(shared.Catalog().DefaultSchema().Name(), "Default");
  EXPECT_FALSE(shared.ReadOnly());
  // Nested opens are counted; only the last close lets the lock go.
  shared.Open(true);
  EXPECT_FALSE(shared.Exclusive());
  // One of the two opens is undone, so the manager stays open and keeps the lock.
  shared.Close();
  EXPECT_TRUE(shared.IsOpen());

  TKDBLocalSessionManager& other = SqlSession("Administrator", kAdministratorPassword);
  const int32_t open = other.Databases().Count();
  // Another session cannot take the database exclusively while the first holds it shared; the
  // error is 300 with the access mode in the text.
  EXPECT_EQ(ErrorOf([&] { other.OpenDatabase("Sales", true); }),
            std::make_pair(300, std::string("Cannot lock the database Sales for exclusive access")));
  // The refused open adds nothing to the session's list of databases.
  EXPECT_EQ(other.Databases().Count(), open);
  // A shared open beside another shared open is allowed.
  TKDBLocalDatabaseManager& second = Open(other, "Sales");
  EXPECT_TRUE(second.IsOpen());
  TKDBDatabaseManager* second_handle = &second;
  other.CloseDatabase(second_handle);

  TKDBDatabaseManager* closing = &shared;
  // Closing the fixture session's last open releases its lock, so the exclusive open below can
  // succeed.
  sql_.CloseDatabase(closing);
  TKDBLocalDatabaseManager& exclusive = Open(other, "Sales", true);
  EXPECT_TRUE(exclusive.Exclusive());
  // While the other session holds the database exclusively, even a shared open is refused, with
  // the mode named in the message.
  EXPECT_EQ(ErrorOf([&] { sql_.OpenDatabase("Sales", false); }),
            std::make_pair(300, std::string("Cannot lock the database Sales for shared access")));
}

// A catalog whose creation was cut off (zeros, no backup) or whose bytes are foreign is refused with
// its reason, and the failed open holds nothing: once the file is gone an exclusive open works.
TEST_F(LocalDatabaseTest, ADamagedCatalogIsRefusedAndLeavesNothingOpen) {
  // Each case overwrites the catalog with 200 copies of one byte and names the reason that must
  // appear in the error text.
  const struct {
    char fill;
    std::string_view reason;
  } cases[] = {{'\0', kReasonSignature}, {'\x5a', kReasonEncryptionStatus}};
  // No open has run yet, so the sales folder is made here to let the catalog be written before the
  // first open.
  std::filesystem::create_directories(SalesFile(""));
  for (const auto& c : cases) {
    WriteWholeFile(CatalogFile(), std::string(200, c.fill));
    const std::string text = "There is an error in the metadata for the catalog Sales (" + std::string(c.reason) + ")";
    // The open fails with 100, and the text wraps the reason in parentheses after the catalog's
    // name.
    EXPECT_EQ(ErrorOf([&] { sql_.OpenDatabase("Sales", false); }), std::make_pair(100, text));
    // Nothing stays registered in the session after either refused open.
    EXPECT_EQ(sql_.Databases().Count(), 0);
  }
  // With the damaged file gone, an exclusive open succeeds, which shows the failed opens left no
  // lock behind.
  std::filesystem::remove(CatalogFile());
  EXPECT_TRUE(Open(sql_, "Sales", true).IsOpen());
}

TEST_F(LocalDatabaseTest, InMemoryDatabasesKeepTheirFilesApartInMemory) {
  Run("CREATE DATABASE ScratchA IN MEMORY");
  Run("CREATE DATABASE ScratchB IN MEMORY");
  TKDBLocalDatabaseManager& a = Open(sql_, "ScratchA");
  TKDBLocalDatabaseManager& b = Open(sql_, "ScratchB");
  // In-memory databases use the engine's memory file manager, and the paths it holds start with
  // the database name rather than a folder on disk.
  EXPECT_EQ(&a.Files(), &engine_.MemoryFileManagerA());
  a.CreateTable("Items", PrepareItems);
  const TKDBEngineManagerSettings& settings = engine_.Settings();
  EXPECT_TRUE(a.Files().FileExists("ScratchA/Items" + settings.TableExtension()));
  EXPECT_TRUE(a.Files().FileExists("ScratchA/" + settings.CatalogName() + settings.CatalogExtension()));
  // Refresh rereads ScratchB's catalog; Items still is not there, because each in-memory database
  // keeps its own catalog file.
  b.DatabaseCatalog().Refresh();
  EXPECT_EQ(b.Catalog().DefaultSchema().FindTable("Items"), nullptr);
  // Another session of the process sees the table.
  TKDBLocalDatabaseManager& again = Open(SqlSession("Administrator", kAdministratorPassword), "ScratchA");
  EXPECT_NE(again.Catalog().DefaultSchema().FindTable("Items"), nullptr);
  // Nothing of an in-memory database is written under the test folder.
  EXPECT_FALSE(std::filesystem::exists(folder_.File("ScratchA")));
}

TEST_F(LocalDatabaseTest, TablesAndIndexesAreCommittedWithTheirFiles) {
  TKDBLocalDatabaseManager& sales = Open(sql_, "Sales");
  // CreateTable records the session's user as the creator and writes the row file before
  // returning.
  TKDBBaseTable& items = sales.CreateTable("Items", PrepareItems);
  EXPECT_EQ(items.Creator(), "Administrator");
  ASSERT_TRUE(std::filesystem::exists(RowFile("Items")));
  // The row file's header carries the structure number the catalog keeps for the table.
  const std::string row_file = ReadWholeFile(RowFile("Items"));
  // The header has at least four bytes; only its first byte is compared with the structure number.
  ASSERT_GE(row_file.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(row_file[0]), items.StructureNumber());
  sales.CreateIndex("Items", "IX_Name", {"Name"});

  // A second session reads the catalog from the file, so the table's ID, the new index and the
  // Name length of 40 must all have been committed.
  TKDBLocalDatabaseManager& reader = Open(SqlSession("Administrator", kAdministratorPassword), "Sales");
  const TKDBBaseTable* read = reader.Catalog().DefaultSchema().FindTable("Items");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ID(), items.ID());
  EXPECT_NE(read->Indexes().Find("IX_Name"), nullptr);
  EXPECT_EQ(read->Columns().Find("Name")->Definition().length, 40);

  // A second table with the same name is refused with 400.
  EXPECT_EQ(ErrorOf([&] { sales.CreateTable("Items", PrepareItems); }).first, 400);
  // A character column 1025 long is refused with 100, and no row file is left for the refused
  // table.
  const auto wide = [](TKDBBaseTable& t) { t.AddColumn("Text", TypeCharacter, 0, 1025); };
  EXPECT_EQ(ErrorOf([&] { sales.CreateTable("Wide", wide); }).first, 100);
  EXPECT_FALSE(std::filesystem::exists(RowFile("Wide")));
  // A table another one refers to stays, with its files, and nothing of the refused drop stays locked.
  sales.CreateTable("Orders", [&](TKDBBaseTable& t) {
    t.AddColumn("ItemID", TypeInteger);
    t.AddForeignKey("FK_Item", {"ItemID"}, items, {"ID"});
  });
  // The count of held lock ranges is taken before the refused drop so a range left behind by it
  // would show.
  const size_t held = sales.LockManager().HeldRanges().size();
  // Items cannot be dropped while Orders' foreign key refers to it; the error is 201.
  EXPECT_EQ(ErrorOf([&] { sales.DropTable("Items"); }).first, 201);
  EXPECT_EQ(sales.LockManager().HeldRanges().size(), held);
  EXPECT_TRUE(std::filesystem::exists(RowFile("Items")));
  // The order matters: Orders goes first to remove the reference, then the index, then Items with
  // its row file.
  sales.DropTable("Orders");
  sales.DropIndex("Items", "IX_Name");
  sales.DropTable("Items");
  EXPECT_FALSE(std::filesystem::exists(RowFile("Items")));
  // The reader's catalog only shows the drop after Refresh.
  reader.DatabaseCatalog().Refresh();
  EXPECT_EQ(reader.Catalog().DefaultSchema().FindTable("Items"), nullptr);
  // Dropping a table that is gone gives 401 with the name in the text.
  EXPECT_EQ(ErrorOf([&] { sales.DropTable("Items"); }),
            std::make_pair(401, std::string("The table Items does not exist")));
  // This closes the manager's only open, so the next change fails with 402, and the message quotes
  // the refused operation.
  sales.Close();
  EXPECT_EQ(ErrorOf([&] { sales.CreateTable("Items", PrepareItems); }),
            std::make_pair(402, std::string("The database Sales must be open in order to perform this operation "
                                            "(CREATE TABLE Items)")));
}

TEST_F(LocalDatabaseTest, TableManagersKeepTheCatalogsRulesAndIndexChangesReachTheFiles) {
  TKDBLocalDatabaseManager& sales = Open(sql_, "Sales");
  TKDBBaseTable& items = sales.CreateTable("Items", PrepareItems);
  // Creating a table also writes its index file beside the row file.
  EXPECT_TRUE(std::filesystem::exists(SalesFile("Items" + engine_.Settings().TableIndexExtension())));
  // The primary key's rules list no referencing constraint before Orders exists.
  EXPECT_EQ(sales.TableManagers().Open("Items").Rules().constraints.front().referencing.size(), 0u);
  // The new foreign key reaches the rules of the Items manager made again after the change.
  sales.CreateTable("Orders", [&](TKDBBaseTable& t) {
    t.AddColumn("ItemID", TypeInteger);
    t.AddForeignKey("FK_Item", {"ItemID"}, items, {"ID"});
  });
  TKDBTableManager& rows = sales.TableManagers().Open("Items");
  // The column argument says where the id goes (1 is ID in both tables); a non-empty name goes to
  // column 2; the returned value is the new row number, as the later test of Lines shows with rows
  // 1 and 2.
  const auto insert = [](TKDBTableManager& table, int32_t column, int32_t id, const std::string& name = "") {
    auto values = table.NewValues();
    values->Value(column).SetInteger(id);
    if (!name.empty()) values->Value(2).SetString(name);
    return table.Insert(*values);
  };
  // Inserted in the order 3, 1, 2, so rows 1 to 3 hold IDs 3, 1, 2 and the names c, a, b.
  for (const auto& [id, name] : std::vector<std::pair<int32_t, std::string>>{{3, "c"}, {1, "a"}, {2, "b"}}) {
    insert(rows, 1, id, name);
  }
  // ID 2 is already in row 3, so PK_Items refuses it with 1004, quoting the key.
  EXPECT_EQ(ErrorOf([&] { insert(rows, 1, 2, "again"); }),
            std::make_pair(1004, std::string("The primary key PK_Items for the table Items has been violated "
                                             "(Duplicate key 2 found)")));
  TKDBTableManager& orders = sales.TableManagers().Open("Orders");
  insert(orders, 1, 3);
  // No item has ID 9, so the foreign key refuses the order with the same code 1004.
  EXPECT_EQ(ErrorOf([&] { insert(orders, 1, 9); }).first, 1004);
  auto first = rows.NewValues();
  // Row 1 holds ID 3, which the order inserted above refers to, so deleting it by its stamp is
  // refused.
  ASSERT_TRUE(rows.ReadRow(1, *first));
  EXPECT_EQ(ErrorOf([&] { rows.Delete(first->Stamp()); }).first, 1004)
      << "item 3 (row 1) has an order";

  // Another session holding the table keeps the index from being made; nothing changes.
  TKDBLocalDatabaseManager& other = Open(SqlSession("Administrator", kAdministratorPassword), "Sales");
  // Holding an open manager for Items in another session makes the index build fail with 300, and
  // the catalog keeps no trace of the index.
  other.TableManagers().Open("Items");
  EXPECT_EQ(ErrorOf([&] { sales.CreateIndex("Items", "IX_Name", {"Name"}); }).first, 300);
  EXPECT_EQ(sales.Catalog().DefaultSchema().FindTable("Items")->Indexes().Find("IX_Name"), nullptr);
  // Removing the other session's manager releases the table so the index can be built.
  other.TableManagers().Remove("Items");

  sales.CreateIndex("Items", "IX_Name", {"Name"});
  TKDBTableManager& reopened = sales.TableManagers().Open("Items");
  // The new index is taken to be the last one in the reopened layout; the next assertion checks
  // that by name.
  const int32_t position = static_cast<int32_t>(reopened.Layout().indexes.size()) - 1;
  ASSERT_EQ(reopened.Layout().indexes[static_cast<size_t>(position)].name, "IX_Name");
  std::vector<std::string> names;
  // Walking IX_Name visits rows 2, 3, 1 (names a, b, c), so name order rather than row order shows
  // the index was filled from the rows already there.
  TKDBIndexNavigator navigator(reopened.Indexes(), position);
  auto values = reopened.NewValues();
  for (bool on = navigator.First(); on; on = navigator.Next()) {
    ASSERT_TRUE(reopened.ReadRow(navigator.RowNumber(), *values));
    names.push_back(values->Value(2).GetString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  sales.DropIndex("Items", "IX_Name");
  // After the drop the reopened manager has one index fewer, which equals the position the dropped
  // index held.
  EXPECT_EQ(sales.TableManagers().Open("Items").Indexes().IndexCount(), position);
  EXPECT_EQ(sales.TableManagers().Open("Items").Indexes().Verify(false).found, 0);

  // Row operations need the table privilege: without Public's INSERT on the table (in this session's
  // copy of the catalog) a clerk may not insert.
  CreateUser("Clerk", "Clerk-Secret9");
  TKDBLocalDatabaseManager& clerk = Open(SqlSession("Clerk", "Clerk-Secret9"), "Sales");
  TKDBTableManager& clerk_items = clerk.TableManagers().Open("Items");
  // The clerk may insert at first, and gets row 4 after the three rows above.
  EXPECT_EQ(insert(clerk_items, 1, 7, "g"), 4);
  TKDBBaseTable* seen = clerk.Catalog().DefaultSchema().FindTable("Items");
  const std::string everyone = clerk.Session().Config()->PublicRole().Name();
  // Walking backwards keeps DeleteAt from shifting entries not yet visited.
  for (int32_t i = seen->Privileges().Count() - 1; i >= 0; --i) {
    const TKDBPrivilege& privilege = seen->Privileges().At(i);
    if (privilege.Kind() == pkInsert && privilege.Grantee() == everyone) seen->Privileges().DeleteAt(i);
  }
  // The cache is cleared so the next check reads the edited privileges instead of an earlier
  // result.
  seen->ClearPrivilegeCache();
  EXPECT_EQ(ErrorOf([&] { insert(clerk_items, 1, 8, "h"); }),
            std::make_pair(503, std::string("The current user does not have the proper privileges to perform this "
                                            "operation (INSERT)")));
}

TEST_F(LocalDatabaseTest, TheCatalogsChecksAndComputedColumnsApplyToRows) {
  TKDBLocalDatabaseManager& sales = Open(sql_, "Sales");
  // Total is computed from Qty * Price, and QtyPositive checks each row that is inserted.
  sales.CreateTable("Lines", [](TKDBBaseTable& t) {
    t.AddColumn("Qty", TypeInteger);
    t.AddColumn("Price", TypeInteger);
    TKDBColumn& total = t.AddColumn("Total", TypeBigInt);
    TKDBColumnDefinition definition = total.Definition();
    definition.computed = true;
    definition.computed_expression = "Qty * Price";
    total.SetDefinition(definition);
    t.AddCheck("QtyPositive", "Qty > 0");
  });
  TKDBTableManager& lines = sales.TableManagers().Open("Lines");
  auto values = lines.NewValues();
  // Qty 3 and Price 7 give a stored Total of 21 in column 3.
  values->Value(1).SetInteger(3);
  values->Value(2).SetInteger(7);
  const int32_t row = lines.Insert(*values);
  ASSERT_EQ(row, 1);
  auto read = lines.NewValues();
  ASSERT_TRUE(lines.ReadRow(row, *read));
  EXPECT_EQ(read->Value(3).GetBigInt(), 21);
  // Qty 0 makes the check false, and the insert fails with 1004.
  values->Value(1).SetInteger(0);
  EXPECT_EQ(ErrorOf([&] { lines.Insert(*values); }),
            std::make_pair(1004, std::string("The check constraint QtyPositive for the table Lines has been violated "
                                             "(Check expression evaluated to False)")));
  // With Qty NULL the check is neither true nor false, and the row is taken as row 2.
  values->Value(1).SetIsNull(true);
  EXPECT_EQ(lines.Insert(*values), 2) << "a NULL condition holds";
  // The refused insert added no row: two rows in all.
  EXPECT_EQ(lines.Rows().RowCount(), 2);
}

TEST_F(LocalDatabaseTest, ChangesNeedThePrivilegeOnTheDatabase) {
  CreateUser("Clerk", "Clerk-Secret9");
  TKDBLocalDatabaseManager& sales = Open(SqlSession("Clerk", "Clerk-Secret9"), "Sales");
  // A user without the privilege on the database gets 503, and no row file is written.
  EXPECT_EQ(ErrorOf([&] { sales.CreateTable("Items", PrepareItems); }).first, 503);
  EXPECT_FALSE(std::filesystem::exists(RowFile("Items")));
  // A temporary table needs no privilege.
  EXPECT_TRUE(sales.CreateTable("Scratch", PrepareItems, true).Temporary());
}

TEST_F(LocalDatabaseTest, TemporaryTablesStayWithTheSessionAndGoWithTheClose) {
  TKDBLocalDatabaseManager& first = Open(sql_, "Sales");
  TKDBLocalDatabaseManager& second = Open(SqlSession("Administrator", kAdministratorPassword), "Sales");
  first.CreateTable("Scratch", PrepareItems, true);
  // Temporary tables of different sessions may share a name because each session has its own
  // temporary folder.
  second.CreateTable("Scratch", PrepareItems, true);  // the same name in another session
  const std::string file = first.TemporaryFolder() + "Scratch" + engine_.Settings().TableExtension();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(first.TemporaryFolder(), second.TemporaryFolder());
  first.CreateTable("Items", PrepareItems);
  TKDBLocalDatabaseManager& reader = Open(SqlSession("Administrator", kAdministratorPassword), "Sales");
  EXPECT_NE(reader.Catalog().DefaultSchema().FindTable("Items"), nullptr);
  // Another session sees the permanent table but not the temporary one, and the temporary table
  // never has a file in the database folder.
  EXPECT_EQ(reader.Catalog().DefaultSchema().FindTable("Scratch"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(RowFile("Scratch")));
  // Statements of the session see its temporary table.
  EXPECT_TRUE(first.PrepareStatement("SELECT Name FROM Scratch")->Prepared());

  TKDBDatabaseManager* closing = &first;
  // Closing the session's database deletes its temporary table's file.
  sql_.CloseDatabase(closing);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LocalDatabaseTest, PreparedStatementsAreValidatedAgainstTheCatalog) {
  TKDBLocalDatabaseManager& sales = Open(sql_, "Sales");
  sales.CreateTable("Items", PrepareItems);
  // Each statement's two parameters must take the type of the column they are compared with or
  // assigned to, Name keeping its varying subtype and length 40.
  const struct {
    const char* sql;
    TKDBTypeDescriptor first;
    TKDBTypeDescriptor second;
  } typed[] = {
      {"SELECT * FROM Items WHERE Name = ? AND Version > ?", TypeOf(TypeCharacter, SubtypeVarying, 40),
       TypeOf(TypeBigInt)},
      {"INSERT INTO Items (ID, Name) VALUES (?, ?)", TypeOf(TypeInteger), TypeOf(TypeCharacter, SubtypeVarying, 40)},
      {"UPDATE Items SET Version = ? WHERE ID = ?", TypeOf(TypeBigInt), TypeOf(TypeInteger)},
  };
  for (const auto& c : typed) {
    TKDBStatementManager& statement = *sales.PrepareStatement(c.sql);
    ASSERT_EQ(statement.Params().Count(), 2) << c.sql;
    // The SQL text is compared first and then the whole descriptor, so a difference in any field
    // fails the test.
    EXPECT_EQ(statement.Params()[0].Type().SQL(), c.first.SQL()) << c.sql;
    EXPECT_EQ(statement.Params()[1].Type().SQL(), c.second.SQL()) << c.sql;
    EXPECT_EQ(statement.Params()[0].Type(), c.first) << c.sql;
    EXPECT_EQ(statement.Params()[1].Type(), c.second) << c.sql;
  }
  // Refused statements must not be left in the session's list of statements, so the count is taken
  // before them.
  const int32_t registered = sql_.Statements().Count();
  const struct {
    const char* sql;
    int32_t line;
    int32_t column;
    const char* message;
  } refused[] = {
      {"SELECT Nmae FROM Items", 1, 8,
       "An error was found in the SQL at line 1 and column 8 (The column Nmae does not exist)"},
      {"SELECT ID\nFROM Items\nWHERE Versoin > ?", 3, 7,
       "An error was found in the SQL at line 3 and column 7 (The column Versoin does not exist)"},
      {"DELETE FROM Orders WHERE ID = 1", 1, 13,
       "An error was found in the SQL at line 1 and column 13 (The table Orders does not exist)"},
  };
  for (const auto& c : refused) {
    try {
      sales.PrepareStatement(c.sql);
      // Reached only if the bad statement was prepared without throwing.
      ADD_FAILURE() << "prepared: " << c.sql;
    } catch (const EKDBException& error) {
      // Every refusal is error 700, with the position given both as fields and in the message.
      EXPECT_EQ(error.ErrorCode(), 700) << c.sql;
      EXPECT_EQ(error.ErrorLine(), c.line) << c.sql;
      EXPECT_EQ(error.ErrorColumn(), c.column) << c.sql;
      EXPECT_EQ(error.ErrorMessage(), c.message);
    }
  }
  EXPECT_EQ(sql_.Statements().Count(), registered);
  // A table another session creates is known to the next prepare without reopening.
  Open(SqlSession("Administrator", kAdministratorPassword), "Sales").CreateTable("Orders", PrepareItems);
  EXPECT_TRUE(sales.PrepareStatement("DELETE FROM Orders WHERE ID = 1")->Prepared());
}

}  // namespace
}  // namespace kdb::testing
