// Transactions between processes: this test process (A) and the databasepeer program (B) open the
// same database. While A's transaction is open, B reads the committed rows only and B's writes wait
// for the table's transaction lock and give up with its error; after A's COMMIT, B sees A's rows at
// its next statement. B killed inside a transaction leaves the committed files and frees its locks. A
// COMMIT over several tables writes none of them while B holds the read lock of one.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "catalog/kdbcatalogfile.h"
#include "config/kdbconfig.h"
#include "engine/files/files_test_util.h"
#include "engine/test_errors.h"
#include "local/kdbconfigoperations.h"
#include "local/kdbconfigstatements.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "lockpeer/lockpeer_client.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbstatementmgr.h"
#include "tables/kdbtablemgr.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::LockPeer;

const std::string kItemsLocked = "err 300 Cannot lock the table Items in the database Sales for transaction access";

class TransactionProcessTest : public ::testing::Test {
 protected:
  TransactionProcessTest() {
    engine_.Settings().SetConfigPath(folder_.Path());
    session_ = engine_.CreateSession<TKDBLocalSessionManager>(0);
    session_->Connect("host:1", "process A", "transaction process test");
    session_->Login("Administrator", std::string(kDefaultAdministratorPassword));
    TKDBDatabaseParams sales;
    sales.name = "Sales";
    sales.properties.path = "sales";
    CreateDatabase(*session_, sales);
    sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*session_->OpenDatabase("Sales", false));
    Exec("CREATE TABLE Items (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  }

  void Exec(const std::string& sql) {
    TKDBStatementManager* statement = sales_->PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session_->FreeStatement(statement);
      throw;
    }
    session_->FreeStatement(statement);
  }
  int32_t Insert(int32_t id, const std::string& name) {
    TKDBTableManager& items = sales_->OpenTable("Items");
    auto values = items.NewValues();
    values->Value(1).SetInteger(id);
    values->Value(2).SetString(name);
    return items.Insert(*values);
  }
  std::string NameOf(int32_t row) {
    TKDBTableManager& items = sales_->OpenTable("Items");
    auto values = items.NewValues();
    return items.ReadRow(row, *values) ? values->Value(2).GetString() : "-";
  }
  std::map<std::string, std::string> ItemFiles() const {
    const TKDBEngineManagerSettings& settings = engine_.Settings();
    std::map<std::string, std::string> files;
    for (const std::string& extension : {settings.TableExtension(), settings.TableIndexExtension()}) {
      files[extension] = testing::ReadWholeFile(folder_.File("sales/Items" + extension));
    }
    return files;
  }

  testing::TempFolder folder_;
  TKDBEngineManager engine_;
  TKDBLocalSessionManager* session_ = nullptr;
  TKDBLocalDatabaseManager* sales_ = nullptr;
};

TEST_F(TransactionProcessTest, AnotherProcessReadsCommittedRowsAndWaitsToWriteUntilTheCommit) {
  Insert(1, "anvil");
  LockPeer peer;
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");
  EXPECT_EQ(peer.Ask("names 3"), "ok anvil,-,-");

  Exec("START TRANSACTION ON TABLES Items");
  EXPECT_EQ(Insert(2, "bolt"), 2);
  EXPECT_EQ(NameOf(2), "bolt") << "A sees its own change";
  EXPECT_EQ(peer.Ask("names 3"), "ok anvil,-,-") << "B reads the committed rows only";

  // B's insert needs the table's transaction lock: it tries 40 more times, 3 ms apart, then gives up.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(peer.Ask("add 9 40 nail"), kItemsLocked);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40 * kLockSleepMs));
  // Items is the database's only table: naming it asks for the whole database.
  EXPECT_EQ(peer.Ask("sql START TRANSACTION ON TABLES Items TIMEOUT 150"),
            "err 300 Cannot lock the database Sales for transaction access");
  EXPECT_EQ(peer.Ask("names 3"), "ok anvil,-,-");

  Exec("COMMIT");
  EXPECT_EQ(peer.Ask("names 3"), "ok anvil,bolt,-") << "B sees A's row at its next statement";
  EXPECT_EQ(peer.Ask("add 9 40 nail"), "ok 3");
  EXPECT_EQ(NameOf(3), "nail");

  // The other way round: B's transaction keeps A out until B rolls it back.
  ASSERT_EQ(peer.Ask("sql START TRANSACTION"), "ok");
  EXPECT_EQ(peer.Ask("add 10 40 plank"), "ok 4");
  EXPECT_EQ(NameOf(4), "-");
  EXPECT_EQ(ErrorOf([&] { Exec("START TRANSACTION ON TABLES Items TIMEOUT 150"); }).first, 300);
  ASSERT_EQ(peer.Ask("sql ROLLBACK"), "ok");
  EXPECT_EQ(Insert(10, "plank"), 4) << "the rolled-back slot is free again";
}

TEST_F(TransactionProcessTest, AProcessKilledInsideATransactionLeavesTheCommittedFilesAndItsLocksGo) {
  Insert(1, "anvil");
  const std::map<std::string, std::string> before = ItemFiles();
  {
    LockPeer peer;
    ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");
    ASSERT_EQ(peer.Ask("sql START TRANSACTION ON TABLES Items"), "ok");
    for (int32_t id = 2; id <= 40; ++id) ASSERT_EQ(peer.Ask("add " + std::to_string(id) + " 40 bulk"), "ok " + std::to_string(id));
    EXPECT_EQ(ErrorOf([&] { Exec("START TRANSACTION TIMEOUT 150"); }).first, 300);
    peer.Kill();
  }
  EXPECT_EQ(ItemFiles(), before);
  Exec("START TRANSACTION ON TABLES Items TIMEOUT 1000");
  EXPECT_EQ(NameOf(1), "anvil");
  EXPECT_EQ(NameOf(2), "-");
  EXPECT_EQ(Insert(2, "bolt"), 2);
  Exec("COMMIT");
  EXPECT_EQ(NameOf(2), "bolt");
}

TEST_F(TransactionProcessTest, ACommitOverSeveralTablesWritesNoneWhileAnotherProcessReadsOneOfThem) {
  // A third table keeps the transaction over Items and Parts a per-table one.
  Exec("CREATE TABLE Parts (ID INTEGER, PRIMARY KEY (ID))");
  Exec("CREATE TABLE Notes (ID INTEGER)");
  Insert(1, "anvil");
  const std::map<std::string, std::string> before = ItemFiles();
  LockPeer peer;
  ASSERT_EQ(peer.Ask("open " + folder_.Path()), "ok");

  Exec("START TRANSACTION ON TABLES Items, Parts");
  Insert(2, "bolt");
  TKDBTableManager& parts = sales_->OpenTable("Parts");
  auto values = parts.NewValues();
  values->Value(1).SetInteger(7);
  parts.Insert(*values);
  parts.Lockable().SetLockRetry(lkWrite, TKDBLockRetry{40, kLockSleepMs});

  ASSERT_EQ(peer.Ask("hold Parts"), "ok");
  const auto refused = ErrorOf([&] { Exec("COMMIT"); });
  EXPECT_EQ(refused.first, 300) << refused.second;
  EXPECT_NE(refused.second.find("Parts"), std::string::npos) << refused.second;
  EXPECT_TRUE(sales_->InTransaction()) << "a refused COMMIT leaves the transaction to retry or roll back";
  EXPECT_TRUE(ItemFiles() == before) << "nothing of Items was committed";
  EXPECT_EQ(peer.Ask("names 2"), "ok anvil,-");

  ASSERT_EQ(peer.Ask("release Parts"), "ok");
  Exec("COMMIT");
  EXPECT_FALSE(sales_->InTransaction());
  EXPECT_TRUE(ItemFiles() != before);
  EXPECT_EQ(peer.Ask("names 2"), "ok anvil,bolt");
  // The write locks went with the commit: the peer can lock and write both tables.
  EXPECT_EQ(peer.Ask("sql START TRANSACTION ON TABLES Items, Parts TIMEOUT 150"), "ok");
  EXPECT_EQ(peer.Ask("add 3 40 nail"), "ok 3");
  EXPECT_EQ(peer.Ask("sql COMMIT"), "ok");
}

}  // namespace
}  // namespace kdb
