// Definition statements run from SQL against a database's catalog: tables with identity, NUMERIC,
// defaults and constraints, LIKE, indexes with collations, views, triggers and routines created,
// altered, renamed and dropped, grants on them, the checks that open each statement and the catalog
// left as it was when one fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "config/kdbprivilege.h"
#include "engine/local/sqlstatement_test_util.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbenginemgr.h"
#include "types/kdbcollation.h"

namespace kdb::testing {
namespace {

// Each test gets a new Sales database, created through SQL at folder path "sales" and opened in
// the SQL session as sales_.
class SchemaStatementTest : public SqlStatementTest {
 protected:
  SchemaStatementTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    sales_ = &Open(sql_);
  }
  // Also used for other sessions, so each gets its own manager for Sales. The reference
  // dynamic_cast throws std::bad_cast if the manager is not a local one.
  static TKDBLocalDatabaseManager& Open(TKDBLocalSessionManager& session) {
    return dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Sales", false));
  }
  // Prepares and runs one statement through `database` (Sales of the SQL session by default).
  void Exec(const std::string& sql, TKDBLocalDatabaseManager* database = nullptr) {
    // A null database means the fixture's Sales; tests pass another session's manager to run
    // statements as a different user.
    TKDBLocalDatabaseManager& target = database != nullptr ? *database : *sales_;
    TKDBStatementManager* statement = target.PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      // The statement is freed by the session of the database it was prepared in, before the
      // exception goes on to ErrorOf unchanged.
      target.Session().FreeStatement(statement);
      throw;
    }
    target.Session().FreeStatement(statement);
  }
  // Looked up on each call, so every check sees the catalog as the last statement left it.
  TKDBSchema& Schema() { return sales_->Catalog().DefaultSchema(); }
  // Builds the path from the engine's table extension. For example, "Accounts" becomes the
  // folder's "sales/Accounts" followed by that extension.
  std::string RowFile(const std::string& table) const {
    return folder_.File("sales/" + table + engine_.Settings().TableExtension());
  }
  // The product's accounts table as its upgrade creates it.
  void CreateAccounts() {
    // The identity starts at 10 and steps by 2. The unnamed CHECK gets a generated name, and
    // VERSION 4.9 is stored as 49000.
    Exec(
        "CREATE TABLE \"Accounts\" ( \"ID\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 2), "
        "\"IP\" VARCHAR(15) COLLATE \"ANSI\" NOT NULL, \"FixedIP\" BOOLEAN DEFAULT FALSE, "
        "\"Money\" NUMERIC(20,4) DEFAULT 0.0, CONSTRAINT \"ID\" PRIMARY KEY (\"ID\"), "
        "CHECK (\"Money\" >= 0) ) DESCRIPTION 'text' VERSION 4.9");
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
};

TEST_F(SchemaStatementTest, CreateTableBuildsTheCatalogTableWithItsFile) {
  // Drops the status messages left by CREATE DATABASE, so only the table's two messages are
  // compared.
  TakeStatus();
  CreateAccounts();
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Creating the table Accounts...",
                                                    "The table Accounts was created successfully"}));
  const TKDBBaseTable& table = *Schema().FindTable("Accounts");
  EXPECT_TRUE(std::filesystem::exists(RowFile("Accounts")));
  EXPECT_EQ(table.Description(), "text");
  // The version is kept as an integer: 4.9 becomes 49000, as 1.5 becomes 15000 for the view below.
  EXPECT_EQ(table.Version(), 49000);
  const TKDBColumnDefinition& id = table.Columns().Find("ID")->Definition();
  EXPECT_TRUE(id.identity);
  EXPECT_FALSE(id.identity_by_default);
  EXPECT_EQ(id.identity_seed, 10);
  EXPECT_EQ(id.identity_increment, 2);
  const TKDBColumnDefinition& ip = table.Columns().Find("IP")->Definition();
  EXPECT_TRUE(ip.not_null);
  EXPECT_EQ(ip.length, 15);
  EXPECT_EQ(ip.collation, *ResolveCollationName("ANSI"));
  const TKDBColumnDefinition& money = table.Columns().Find("Money")->Definition();
  EXPECT_EQ(money.type_family, TypeDecimal);
  EXPECT_EQ(money.scale, 4);
  EXPECT_TRUE(money.has_default);
  EXPECT_EQ(money.default_expression, "0.0");
  EXPECT_EQ(table.PrimaryKey()->Name(), "ID");
  // The unnamed CHECK is named from the table and an ordinal: "CK_Accounts_1".
  EXPECT_EQ(table.Constraints().Find("CK_Accounts_1")->ConstraintType(), ctCheck);

  // Another session reads the committed catalog: the table is stored, not only in this session.
  TKDBLocalDatabaseManager& other = Open(SqlSession("Administrator", kAdministratorPassword));
  EXPECT_NE(other.Catalog().DefaultSchema().FindTable("Accounts"), nullptr);

  // A failing statement leaves the catalog and the folder as they were.
  TakeStatus();
  // Length 1025 is refused with code 100 only after the creation was announced. The status then
  // ends with "did not complete", and neither the catalog table nor its file is left.
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TABLE Wide (Name VARCHAR(1025))"); }).first, 100);
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Creating the table Wide...",
                                                    "The creation of the table Wide did not complete"}));
  EXPECT_EQ(Schema().FindTable("Wide"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(RowFile("Wide")));
  // A name already in the committed catalog is refused with 400.
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TABLE Accounts (A INTEGER)"); }).first, 400);
}

TEST_F(SchemaStatementTest, AForeignKeyOfANewTableMayReferToTheTableItself) {
  // The foreign key names the table being created, so the reference resolves to the new table's
  // own ID and its primary key.
  Exec("CREATE TABLE Tree (ID INTEGER, Parent INTEGER, CONSTRAINT TreePK PRIMARY KEY (ID), "
       "CONSTRAINT Up FOREIGN KEY (Parent) REFERENCES Tree (ID))");
  const TKDBBaseTable& tree = *Schema().FindTable("Tree");
  const TKDBConstraint& up = *tree.Constraints().Find("Up");
  EXPECT_EQ(up.TargetTable(), tree.ID());
  EXPECT_EQ(up.TargetTableConstraint(), tree.PrimaryKey()->ID());
  // The catalog read back by another session knows the reference too.
  TKDBLocalDatabaseManager& other = Open(SqlSession("Administrator", kAdministratorPassword));
  const TKDBBaseTable& read = *other.Catalog().DefaultSchema().FindTable("Tree");
  // Checked again through another session to show the self-reference survives being written and
  // read back.
  EXPECT_EQ(read.Constraints().Find("Up")->TargetTable(), read.ID());
}

TEST_F(SchemaStatementTest, LikeCopiesColumnsAndWhatItsOptionsInclude) {
  CreateAccounts();
  Exec("CREATE INDEX ByIP ON Accounts (IP COLLATE \"ANSI\" DESC)");
  // Without options, LIKE copies NOT NULL but not the identity, defaults, constraints or indexes.
  // Plain then gets a generated primary key named "__PrimaryKey".
  Exec("CREATE TABLE Plain (LIKE Accounts)");
  Exec(
      "CREATE TABLE Full (LIKE Accounts INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING CONSTRAINTS "
      "INCLUDING INDEXES, Extra INTEGER)");
  const TKDBBaseTable& plain = *Schema().FindTable("Plain");
  EXPECT_FALSE(plain.Columns().Find("ID")->Definition().identity);
  EXPECT_FALSE(plain.Columns().Find("Money")->Definition().has_default);
  EXPECT_TRUE(plain.Columns().Find("IP")->Definition().not_null);
  EXPECT_EQ(plain.PrimaryKey()->Name(), "__PrimaryKey");
  EXPECT_EQ(plain.Indexes().Find("ByIP"), nullptr);
  const TKDBBaseTable& full = *Schema().FindTable("Full");
  EXPECT_TRUE(full.Columns().Find("ID")->Definition().identity);
  EXPECT_TRUE(full.Columns().Find("Money")->Definition().has_default);
  EXPECT_EQ(full.PrimaryKey()->Name(), "ID");
  ASSERT_NE(full.Indexes().Find("ByIP"), nullptr);
  EXPECT_TRUE(full.Indexes().Find("ByIP")->Columns().At(0).Descending());
  EXPECT_NE(full.Columns().Find("Extra"), nullptr);
}

TEST_F(SchemaStatementTest, IndexesAndTablesAreRenamedAndDropped) {
  CreateAccounts();
  // The COLLATE is given in the index even though the column already has ANSI, so the key does not
  // take its collation from the column.
  Exec("CREATE INDEX \"Account\" ON \"Accounts\" (\"IP\" COLLATE \"ANSI\")");
  const TKDBIndexColumn& key = Schema().FindTable("Accounts")->Indexes().Find("Account")->Columns().At(0);
  EXPECT_EQ(key.Collation(), *ResolveCollationName("ANSI"));
  EXPECT_FALSE(key.CollationFromColumn());
  Exec("RENAME INDEX Account ON Accounts TO ByIP");
  EXPECT_NE(Schema().FindTable("Accounts")->Indexes().Find("ByIP"), nullptr);
  Exec("DROP INDEX ByIP FROM Accounts");
  EXPECT_EQ(Schema().FindTable("Accounts")->Indexes().Find("ByIP"), nullptr);

  TakeStatus();
  Exec("RENAME TABLE Accounts TO Customers");
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Renaming the table Accounts...",
                                                    "The table Accounts was renamed successfully"}));
  EXPECT_EQ(Schema().FindTable("Accounts"), nullptr);
  // Renaming moves the row file: the old path is gone and the new one exists.
  EXPECT_FALSE(std::filesystem::exists(RowFile("Accounts")));
  EXPECT_TRUE(std::filesystem::exists(RowFile("Customers")));
  // A session holding the table open keeps it from being renamed or dropped (exercised by the table
  // operations' tests); here the drop goes through and takes the file.
  Exec("DROP TABLE Customers");
  EXPECT_EQ(Schema().FindTable("Customers"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(RowFile("Customers")));

  Exec("CREATE TEMPORARY TABLE Scratch (A INTEGER)");
  Exec("CREATE INDEX ByA ON Scratch (A)");
  EXPECT_NE(Schema().FindTable("Scratch")->Indexes().Find("ByA"), nullptr);
  // A temporary table can take an index and be dropped, but renaming it is refused with 202.
  EXPECT_EQ(ErrorOf([&] { Exec("RENAME TABLE Scratch TO Other"); }).first, 202);
  Exec("DROP TABLE Scratch");
  EXPECT_EQ(Schema().FindTable("Scratch"), nullptr);
}

TEST_F(SchemaStatementTest, ViewsTriggersAndRoutinesChangeTheCatalog) {
  CreateAccounts();
  Exec("CREATE VIEW Rich AS SELECT IP, Money FROM Accounts WHERE Money > 100 VERSION 1.5");
  EXPECT_EQ(Schema().FindView("Rich")->Columns().Count(), 3);  // __RowID, IP, Money
  EXPECT_EQ(Schema().FindView("Rich")->Version(), 15000);
  // ALTER VIEW replaces the column list: Money is gone after the new SELECT.
  Exec("ALTER VIEW Rich AS SELECT IP FROM Accounts");
  EXPECT_EQ(Schema().FindView("Rich")->Columns().Find("Money"), nullptr);
  Exec("RENAME VIEW Rich TO Wealthy");
  EXPECT_NE(Schema().FindView("Wealthy"), nullptr);

  Exec("CREATE FUNCTION Twice(X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END");
  // FindRoutine is given true for the function and false for the procedures here.
  const TKDBRoutine& twice = *Schema().FindRoutine("Twice", true);
  EXPECT_EQ(twice.Parameters().Count(), 1);
  EXPECT_EQ(twice.Result().Type().DataType(), TypeInteger);
  // The body is kept as written, from BEGIN to END.
  EXPECT_EQ(twice.BodyText(), "BEGIN RETURN X * 2; END");
  // A local variable may share the function's name Twice.
  Exec("CREATE PROCEDURE Reset(IN Amount NUMERIC(20,4)) BEGIN DECLARE Twice NUMERIC(20,4); END");
  // The empty parameter list replaces the one Amount parameter.
  Exec("ALTER PROCEDURE Reset() BEGIN END");
  EXPECT_EQ(Schema().FindRoutine("Reset", false)->Parameters().Count(), 0);
  Exec("RENAME PROCEDURE Reset TO Clear");
  Exec("DROP PROCEDURE Clear");
  EXPECT_EQ(Schema().FindRoutine("Clear", false), nullptr);
  // A view that uses the function keeps it from being dropped.
  Exec("CREATE VIEW Doubled AS SELECT Twice(ID) AS D FROM Accounts");
  // Refused with 201 while Doubled uses the function, which stays in the catalog; once the view is
  // dropped, the drop succeeds.
  EXPECT_EQ(ErrorOf([&] { Exec("DROP FUNCTION Twice"); }).first, 201);
  EXPECT_NE(Schema().FindRoutine("Twice", true), nullptr);
  Exec("DROP VIEW Doubled");
  Exec("DROP FUNCTION Twice");

  Exec("CREATE TRIGGER \"AccountsInsertAccount\" BEFORE INSERT ON \"Accounts\" BEGIN END");
  TKDBTrigger* trigger = Schema().FindTable("Accounts")->Triggers().Find("AccountsInsertAccount");
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->ActionTime(), taBefore);
  EXPECT_EQ(trigger->ActionType(), tyInsert);
  TakeStatus();
  Exec("DISABLE TRIGGER AccountsInsertAccount ON Accounts");
  // Disabling reports a single message, unlike the start-and-end pair of creating or renaming a
  // table.
  EXPECT_EQ(TakeStatus(), std::vector<std::string>{"The trigger AccountsInsertAccount was disabled successfully"});
  EXPECT_FALSE(Schema().FindTable("Accounts")->Triggers().Find("AccountsInsertAccount")->Enabled());
  // A condition is stored as its source text; one naming a column the table lacks is refused.
  Exec("CREATE TRIGGER Big AFTER UPDATE ON Accounts WHEN NEWROW.Money  >  100 BEGIN END");
  ASSERT_NE(Schema().FindTable("Accounts")->Triggers().Find("Big"), nullptr);
  // The condition text keeps its spacing exactly, doubled spaces included.
  EXPECT_EQ(Schema().FindTable("Accounts")->Triggers().Find("Big")->ConditionText(), "NEWROW.Money  >  100");
  // The misspelled column Mony is refused with 700, and no trigger Bad is added.
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TRIGGER Bad AFTER UPDATE ON Accounts WHEN NEWROW.Mony > 1 BEGIN END"); }).first,
            700);
  EXPECT_EQ(Schema().FindTable("Accounts")->Triggers().Find("Bad"), nullptr);
  Exec("DROP TRIGGER Big FROM Accounts");
  Exec("RENAME TRIGGER AccountsInsertAccount ON Accounts TO OnInsert");
  Exec("DROP TRIGGER \"OnInsert\" FROM \"Accounts\"");
  // Both triggers are gone: Big was dropped directly, the other after its rename to OnInsert.
  EXPECT_EQ(Schema().FindTable("Accounts")->Triggers().Count(), 0);
}

TEST_F(SchemaStatementTest, ChecksComeInOrderAndGrantsOpenTablesToOthers) {
  CreateUser("Clerk", "Clerk-Secret9");
  // Clerk gets only SELECT on the database, run through the base fixture's session.
  Run("GRANT SELECT ON DATABASE Sales TO Clerk");
  CreateAccounts();
  TKDBLocalDatabaseManager& clerk = Open(SqlSession("Clerk", "Clerk-Secret9"));
  // Refused with 503; the message names the statement in parentheses.
  const auto [code, message] = ErrorOf([&] { Exec("CREATE TABLE Notes (A INTEGER)", &clerk); });
  EXPECT_EQ(code, 503);
  EXPECT_NE(message.find("(CREATE TABLE Notes)"), std::string::npos) << message;
  // Granting needs an administrator, checked before the table is looked for.
  EXPECT_EQ(ErrorOf([&] { Exec("GRANT SELECT ON TABLE Accounts TO Clerk", &clerk); }).first, 502);
  // A temporary table is created even though Clerk lacks the privilege that CREATE TABLE needed
  // above.
  Exec("CREATE TEMPORARY TABLE Notes (A INTEGER)", &clerk);  // needs no privilege

  Exec("GRANT SELECT, UPDATE ON TABLE Accounts TO Clerk");
  const TKDBBaseTable& accounts = *Schema().FindTable("Accounts");
  // Granted privileges form a bitmask with one bit per kind, here the SELECT and UPDATE bits.
  EXPECT_EQ(GrantedTo(accounts, "Clerk"), (1u << pkSelect) | (1u << pkUpdate));
  EXPECT_TRUE(clerk.PrepareStatement("SELECT IP FROM Accounts")->Prepared());
  Exec("REVOKE UPDATE ON TABLE Accounts FROM Clerk");
  // After REVOKE UPDATE, only the SELECT bit remains.
  EXPECT_EQ(GrantedTo(*Schema().FindTable("Accounts"), "Clerk"), 1u << pkSelect);
}

}  // namespace
}  // namespace kdb::testing
