// Point lookups by SQL through a prepared statement, the engine against SQLite, both on files of a
// temporary folder, side by side in one run. Both load the same 100,000 rows (ID Integer primary key,
// Name VarChar(24), Qty Integer) and then run 100,000 lookups (2,000 in the short runs) of `SELECT Name, Qty FROM Items WHERE
// ID = ?` with a new parameter value each time, reading the one row. The engine's statement is
// prepared once and executed with its parameter re-bound; each execution's result cursor is freed.
// The counters give lookups per second of each side; both must find every row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench_folder.h"
#include "cursors/kdblocalcursor.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "manager/kdbcursor.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "manager/kdbstatementmgr.h"

namespace {

using namespace kdb;

constexpr int32_t kRows = 100000;

int32_t LookedUp(int32_t i) { return 1 + (i * 7919) % kRows; }
std::string NameOf(int32_t id) { return "item " + std::to_string(id * 31 % 100003); }

double Seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunSql(TKDBSessionManager& session, TKDBDatabaseManager& database, const std::string& sql) {
  TKDBStatementManager* statement = database.PrepareStatement(sql);
  statement->Execute();
  session.FreeStatement(statement);
}

double EngineLookups(const std::string& folder, int32_t lookups, bool sensitive) {
  TKDBEngineManager engine;
  engine.Settings().SetConfigPath(folder);
  TKDBLocalSessionManager& session = *engine.CreateSession<TKDBLocalSessionManager>(0);
  session.Connect("host:1", "bench", "select bench");
  session.Login("Administrator", std::string(kDefaultAdministratorPassword));
  TKDBDatabaseManager* configuration = session.OpenDatabase("Configuration", false);
  RunSql(session, *configuration, "CREATE DATABASE Bench PATH '" + folder + "/data'");
  session.CloseDatabase(configuration);
  auto& database = dynamic_cast<TKDBLocalDatabaseManager&>(*session.OpenDatabase("Bench", false));
  RunSql(session, database, "CREATE TABLE Items (ID INTEGER, Name VARCHAR(24), Qty INTEGER, PRIMARY KEY (ID))");
  TKDBLocalCursor& loader = TKDBLocalCursor::Open(database, "Items", false);
  for (int32_t id = 1; id <= kRows; ++id) {
    loader.InitializeRow();
    loader.Value(1).SetInteger(id);
    loader.Value(2).SetString(NameOf(id));
    loader.Value(3).SetInteger(id % 100);
    loader.InsertRow();
  }
  TKDBLocalCursor::Close(loader);
  TKDBStatementManager* statement = database.PrepareStatement("SELECT Name, Qty FROM Items WHERE ID = ?");
  statement->RequestSensitive = sensitive;
  int64_t found = 0;
  const double seconds = Seconds([&] {
    for (int32_t i = 0; i < lookups; ++i) {
      statement->Params()[0].SetInteger(LookedUp(i));
      TKDBCursor* cursor = statement->Execute();
      if (cursor->First() && !cursor->Value(1).GetIsNull()) ++found;
      session.FreeCursor(cursor);
    }
  });
  session.FreeStatement(statement);
  TKDBDatabaseManager* opened = &database;
  session.CloseDatabase(opened);
  if (found != lookups) throw std::runtime_error("the engine missed rows");
  return seconds;
}

void Check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

double SqliteLookups(const std::string& folder, int32_t lookups) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((folder + "/peer.db").c_str(), &db), db);
  Check(sqlite3_exec(db, "CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(24), Qty INTEGER)", nullptr,
                     nullptr, nullptr),
        db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Items VALUES (?, ?, ?)", -1, &insert, nullptr), db);
  for (int32_t id = 1; id <= kRows; ++id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id % 100);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT Name, Qty FROM Items WHERE ID = ?", -1, &select, nullptr), db);
  int64_t found = 0;
  const double seconds = Seconds([&] {
    for (int32_t i = 0; i < lookups; ++i) {
      sqlite3_bind_int(select, 1, LookedUp(i));
      if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0) != nullptr) ++found;
      sqlite3_reset(select);
    }
  });
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (found != lookups) throw std::runtime_error("SQLite missed rows");
  return seconds;
}

// Arguments: the number of lookups, and 1 when the engine's result is asked to be sensitive (a live
// cursor on the table with the WHERE condition as its filter) rather than an insensitive result table.
void BM_PreparedPointLookups(benchmark::State& state) {
  const auto lookups = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    BenchFolder folder("kdbselectbench");
    const double engine = EngineLookups(folder.path, lookups, state.range(1) != 0);
    const double peer = SqliteLookups(folder.path, lookups);
    state.counters["engine_lookups_per_s"] = lookups / engine;
    state.counters["sqlite_lookups_per_s"] = lookups / peer;
  }
}
BENCHMARK(BM_PreparedPointLookups)->Args({100000, 0})->Args({100000, 1})->Args({2000, 0})->Args({2000, 1})
    ->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
