// A process killed (SIGKILL) anywhere in OPTIMIZE TABLE or in an ALTER TABLE that copies the rows
// leaves a table that the next process opens with every row, its values and its row IDs, under the
// structure its catalog holds, with no copy or journal left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogfile.h"
#include "engine/local/local_test_util.h"
#include "engine/local/sales_process_test_util.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbstatementmgr.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

constexpr int32_t kRows = 400;

// Row ID -> ID, Name and Note of every row of Items in `process`, read by column name.
std::map<int32_t, std::string> RowsOf(SalesProcess& process) {
  TKDBTableManager& items = process.sales->TableManagers().Open("Items");
  int32_t id = -1;
  int32_t name = -1;
  int32_t note = -1;
  for (size_t i = 0; i < items.Layout().columns.size(); ++i) {
    if (items.Layout().columns[i].name == "ID") id = static_cast<int32_t>(i);
    if (items.Layout().columns[i].name == "Name") name = static_cast<int32_t>(i);
    if (items.Layout().columns[i].name == "Note") note = static_cast<int32_t>(i);
  }
  std::map<int32_t, std::string> rows;
  auto values = items.NewValues();
  for (int32_t row = 1; row <= items.Rows().BlockCount(); ++row) {
    if (!items.ReadRow(row, *values)) continue;
    rows[values->Value(0).GetInteger()] =
        values->Value(id).AsString() + "|" + values->Value(name).AsString() + "|" + values->Value(note).AsString();
  }
  return rows;
}

// Optimizes Items and adds and drops the column Extra in turn, writing one byte to `report` after
// each statement; never ends on its own.
[[noreturn]] void RunRebuilder(const std::string& folder, int report) {
  try {
    auto* process = new SalesProcess(folder);  // never freed: see SalesProcess
    process->sales->DatabaseCatalog().Refresh();
    bool extra = process->sales->Catalog().DefaultSchema().FindTable("Items")->Columns().Find("Extra") != nullptr;
    for (int32_t i = 0;; ++i) {
      if (i % 2 == 0) {
        process->Execute("OPTIMIZE TABLE Items");
      } else {
        process->Execute(extra ? "ALTER TABLE Items DROP COLUMN Extra" : "ALTER TABLE Items ADD COLUMN Extra INTEGER AT 1");
        extra = !extra;
      }
      if (write(report, "x", 1) != 1) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

class TableAlterProcessTest : public ::testing::Test {
 protected:
  TableAlterProcessTest() { CreateSalesDatabase(folder_.Path()); }

  TempFolder folder_;
};

TEST_F(TableAlterProcessTest, ARebuilderKilledAnywhereLeavesTheTableWithAllItsRows) {
  std::map<int32_t, std::string> rows;
  {
    SalesProcess setup(folder_.Path());
    setup.Execute("CREATE TABLE Items (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), Note CLOB, "
                  "CONSTRAINT PK PRIMARY KEY (ID))");
    TKDBTableManager& items = setup.sales->TableManagers().Open("Items");
    auto values = items.NewValues();
    for (int32_t i = 1; i <= kRows; ++i) {
      values->Value(2).SetString("N" + std::to_string(i));
      values->Value(3).SetString(std::string(static_cast<size_t>(700 + i), static_cast<char>('a' + i % 26)));
      ASSERT_GT(items.Insert(*values), 0);
    }
    rows = RowsOf(setup);
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  std::mt19937 random(20261217);
  int journals_left = 0;
  int copies_left = 0;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      RunRebuilder(folder_.Path(), report[1]);
    }
    close(report[1]);
    ASSERT_TRUE(ReadByte(report[0])) << "round " << round;
    // Busy wait, so that the kill lands anywhere in the next statement: the copy, the journal, the
    // catalog commit, the exchange.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 60000);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the rebuilder failed on its own";
    close(report[0]);
    // What the kill left behind, for the record: the next open must put it in order.
    if (std::filesystem::exists(folder_.File("sales/Items.KDBXch"))) ++journals_left;
    if (std::filesystem::exists(folder_.File("sales/Items.KDBCopy/Items.KDBTbl"))) ++copies_left;

    SalesProcess next(folder_.Path());
    EXPECT_EQ(RowsOf(next), rows) << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBXch"))) << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(folder_.File("sales/Items.KDBCopy/Items.KDBTbl"))) << "round " << round;
    if (HasFailure()) break;
  }
  RecordProperty("JournalsLeftByKills", journals_left);
  RecordProperty("CopiesLeftByKills", copies_left);
  SalesProcess last(folder_.Path());
  last.Execute("OPTIMIZE TABLE Items");
  EXPECT_EQ(RowsOf(last), rows);
}

}  // namespace
}  // namespace kdb::testing
