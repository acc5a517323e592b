// Database managers of several processes on one database folder: a table one process creates is
// known to the other's catalog without reopening, a process killed while it creates tables leaves a
// catalog that the next process opens with every table it reported, and writes to again, and a
// process killed while it renames a table leaves the table under one name with its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "catalog/kdbcatalogfile.h"
#include "engine/local/local_test_util.h"
#include "engine/local/sales_process_test_util.h"
#include "local/kdblocaldatabase.h"
#include "local/kdbconfigoperations.h"
#include "manager/kdbstatementmgr.h"

namespace kdb::testing {
namespace {

// The stored tables of `process`'s database whose names start with `prefix`.
int32_t TablesNamed(SalesProcess& process, const std::string& prefix) {
  process.sales->DatabaseCatalog().Refresh();
  const TKDBSchemaMembers<TKDBBaseTable>& tables = process.sales->Catalog().DefaultSchema().BaseTables();
  int32_t count = 0;
  for (int32_t i = 0; i < tables.Count(); ++i) count += tables.At(i).Name().rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

void PrepareShipments(TKDBBaseTable& table) {
  table.AddColumn("Code", TypeCharacter, 0, 12);
  table.AddColumn("Weight", TypeDecimal, 0, 0, 2);
}

// Creates tables named <prefix><i>, writing one byte to `report` after each; exits 0 after `count`.
[[noreturn]] void RunCreator(const std::string& folder, const std::string& prefix, int32_t count, int report) {
  try {
    auto* process = new SalesProcess(folder);  // never freed: see SalesProcess
    for (int32_t i = 0; i < count; ++i) {
      process->sales->CreateTable(prefix + std::to_string(i), PrepareShipments);
      if (write(report, "x", 1) != 1) _exit(3);
    }
    _exit(0);
  } catch (...) {
    _exit(2);
  }
}

// Renames the table Moving to Moved and back (starting from the name it has) through RENAME TABLE,
// writing one byte to `report` after each; never ends on its own.
[[noreturn]] void RunRenamer(const std::string& folder, int report) {
  try {
    auto* process = new SalesProcess(folder);  // never freed: see SalesProcess
    const int32_t first = TablesNamed(*process, "Moved");
    for (int32_t i = first;; ++i) {
      process->Execute(i % 2 == 0 ? "RENAME TABLE Moving TO Moved" : "RENAME TABLE Moved TO Moving");
      if (write(report, "x", 1) != 1) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

class DatabaseProcessTest : public ::testing::Test {
 protected:
  DatabaseProcessTest() { CreateSalesDatabase(folder_.Path()); }

  TempFolder folder_;
};

TEST_F(DatabaseProcessTest, ATableCreatedByAnotherProcessIsKnownWithoutReopening) {
  SalesProcess reader(folder_.Path());
  EXPECT_EQ(ErrorOf([&] { reader.sales->PrepareStatement("SELECT Code FROM Shipments0"); }).first, 700);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    RunCreator(folder_.Path(), "Shipments", 1, report[1]);
  }
  close(report[1]);
  const bool created = ReadByte(report[0]);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(created);

  TKDBStatementManager& statement = *reader.sales->PrepareStatement("SELECT Code FROM Shipments0 WHERE Weight > ?");
  ASSERT_EQ(statement.Params().Count(), 1);
  EXPECT_EQ(statement.Params()[0].Type().DataType(), TypeDecimal);
  // The reader drops what the other process made, files included.
  reader.sales->DropTable("Shipments0");
  EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Shipments0" + reader.engine.Settings().TableExtension())));
}

// A creator is killed after a random number of tables, with a random extra delay (busy wait, so that
// the kill lands anywhere in the next creation: the catalog rewrite, the table's file). Each time a new
// process must open the database and find exactly the tables that were reported (plus possibly the one
// in flight), each with its row file, and must be able to create a table of its own.
TEST_F(DatabaseProcessTest, CreatorKilledWhileWritingLeavesAReadableCatalog) {
  std::mt19937 random(20261217);
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    const std::string prefix = "K" + std::to_string(round) + "T";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      RunCreator(folder_.Path(), prefix, 1000000, report[1]);
    }
    close(report[1]);
    int32_t acknowledged = 0;
    const int wanted = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < wanted; ++i) {
      ASSERT_TRUE(ReadByte(report[0])) << "round " << round;
      ++acknowledged;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (ReadByte(report[0], std::chrono::milliseconds(0))) ++acknowledged;
    close(report[0]);

    SalesProcess next(folder_.Path());
    const int32_t found = TablesNamed(next, prefix);
    EXPECT_TRUE(found == acknowledged || found == acknowledged + 1)
        << "round " << round << ": found " << found << ", acknowledged " << acknowledged;
    const std::string extension = next.engine.Settings().TableExtension();
    for (int32_t i = 0; i < acknowledged; ++i) {
      EXPECT_TRUE(std::filesystem::exists(folder_.File("sales/" + prefix + std::to_string(i) + extension)))
          << "round " << round << ", table " << i;
    }
    // The one in flight may have left its file without its catalog entry: then its name is free again.
    if (found == acknowledged) next.sales->CreateTable(prefix + std::to_string(acknowledged), PrepareShipments);
    EXPECT_EQ(TablesNamed(next, prefix), acknowledged + 1);
    if (HasFailure()) break;
  }
}

// A renamer is killed at random, anywhere in a rename (the journal, the file moves, the catalog
// rewrite). The next process opens the database and must find the table under exactly one of its
// names, the name of the last reported rename or the one after, with its row file under that name and
// none under the other, no journal left, and the table renamed again by its own statement.
TEST_F(DatabaseProcessTest, RenamerKilledMidwayLeavesTheTableUnderOneNameWithItsFiles) {
  {
    SalesProcess setup(folder_.Path());
    setup.Execute("CREATE TABLE Moving (Code CHAR(12), Weight NUMERIC(10,2))");
  }
  std::mt19937 random(20261218);
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      RunRenamer(folder_.Path(), report[1]);
    }
    close(report[1]);
    int32_t acknowledged = 0;
    const int wanted = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < wanted; ++i) {
      ASSERT_TRUE(ReadByte(report[0])) << "round " << round;
      ++acknowledged;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (ReadByte(report[0], std::chrono::milliseconds(0))) ++acknowledged;
    close(report[0]);

    SalesProcess next(folder_.Path());
    const std::string extension = next.engine.Settings().TableExtension();
    const bool moving = TablesNamed(next, "Moving") == 1;
    const bool moved = TablesNamed(next, "Moved") == 1;
    ASSERT_NE(moving, moved) << "round " << round;
    const std::string name = moved ? "Moved" : "Moving";
    const std::string other = moved ? "Moving" : "Moved";
    EXPECT_TRUE(std::filesystem::exists(folder_.File("sales/" + name + extension))) << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/" + other + extension))) << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/" + next.engine.Settings().CatalogName() + ".KDBRen")))
        << "round " << round;
    if (HasFailure()) break;
  }
  SalesProcess last(folder_.Path());
  const std::string name = TablesNamed(last, "Moved") == 1 ? "Moved" : "Moving";
  last.Execute("RENAME TABLE " + name + " TO Settled");
  EXPECT_TRUE(std::filesystem::exists(folder_.File("sales/Settled" + last.engine.Settings().TableExtension())));
}

}  // namespace
}  // namespace kdb::testing
