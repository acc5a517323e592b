// The billing workload through the table manager against SQLite, both in files of a temporary folder,
// side by side in one run. The accounts table has the row ID and 28 columns: the account number
// (Integer, unique index), the name (VarChar(24), index), the balance (Decimal), a status (Char(8)),
// and 24 more cycling through Integer, BigInt, VarChar(24), Decimal, Float and Date. Steps, each timed
// on its own:
// - insert: 100,000 accounts in one transaction;
// - update: 10,000 accounts found by number, balance and status changed, in one transaction;
// - delete: 10,000 accounts found by number, in one transaction;
// - single: 1,000 transactions of one insert each, each committed.
// Durability is the same on both sides: every commit asks the operating system to put the data on
// disk (engine: ForceBufferFlush; SQLite: synchronous = FULL with its rollback journal). The engine's
// table is opened shared with the lock file's table locks, as a session opens it. The counters give
// rows per second of each step; both sides must end with the same row count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "files/kdblockmgr.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdberror.h"
#include "tables/kdbtablemgr.h"

namespace {

using namespace kdb;

// kRows sets both the insert count and the account numbers 1 to 100000. Updated and deleted
// accounts stay within that range, and single inserts continue at kRows + 1, so the unique index
// on the account number never sees a duplicate.
constexpr int32_t kRows = 100000;
constexpr int32_t kUpdates = 10000;
constexpr int32_t kDeletes = 10000;
constexpr int32_t kSingles = 1000;
// Counts the user columns without the row ID. Columns 1 to 4 are named by Column; columns 5 to 28
// (24 of them) are generated by both sides with the same loop bounds.
constexpr int32_t kUserColumns = 28;
enum Column : int32_t { kAccount = 1, kName = 2, kBalance = 3, kStatus = 4 };
enum Kind : int32_t { kInteger, kBigInt, kVarChar, kDecimal, kFloat, kDate };

// Maps generated columns onto Kind in a cycle of six: column 5 is kInteger, 7 is kVarChar, 10 is
// kDate, 11 is kInteger again, and 28 gives (28 - 5) % 6 = 5, which is kDate. Callers only pass
// columns 5 to 28.
Kind KindOf(int32_t column) { return static_cast<Kind>((column - 5) % 6); }

// The same account always gives the same name on both sides; for example, account 1 gives
// "customer 7919". The largest account, 101000, gives 799,819,000 before the remainder, which
// still fits in int32.
std::string NameOf(int32_t account) { return "customer " + std::to_string(account * 7919 % 100003); }

// The account numbers updated and deleted: spread over the table, disjoint.
int32_t UpdatedAccount(int32_t i) { return 1 + (i * 10) % kRows; }
// For i from 0 to 9,999, i * 10 stays below kRows, so the remainder never wraps. Updates hit 1,
// 11, ..., 99991 and deletes hit 6, 16, ..., 99996, so the two sets are disjoint and every account
// was inserted.
int32_t DeletedAccount(int32_t i) { return 6 + (i * 10) % kRows; }

// Measures the wall time of one step on the steady clock, which does not jump when the system
// clock changes. RunBilling adds these times up across iterations.
double Seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds the stored description of one column; only Decimal columns get a scale, always 2.
TKDBStoredColumn Stored(const std::string& name, int32_t type, int32_t subtype = 0, int32_t length = 0) {
  TKDBStoredColumn column;
  column.name = name;
  column.type.SetDataType(type);
  column.type.SetSubtype(subtype);
  column.type.SetLength(length);
  if (type == TypeDecimal) column.type.SetScale(2);
  return column;
}

class Engine {
 public:
  explicit Engine(const std::string& folder)
      : locks_(database_, files_, TKDBLockFileLocation{folder, "KDBDatabase", ".KDBLck", ""}, nullptr) {
    // Makes the table lock a child of the database lock, matching the parent that table_lock_
    // names in its declaration.
    database_.AddLockChild(table_lock_);
    TKDBTableStorage storage;
    TKDBTableStorageLayout& layout = storage.layout;
    layout.table_name = "Accounts";
    layout.columns = {Stored("__RowID", TypeInteger), Stored("Account", TypeInteger),
                      Stored("Name", TypeCharacter, SubtypeVarying, 24), Stored("Balance", TypeDecimal),
                      Stored("Status", TypeCharacter, SubtypeFixed, 8)};
    // Adds columns c5 to c28, each typed by KindOf. VarChar columns get the varying subtype and
    // length 24; the others are built without subtype or length.
    for (int32_t column = 5; column <= kUserColumns; ++column) {
      const std::string name = "c" + std::to_string(column);
      constexpr int32_t kTypes[] = {TypeInteger, TypeBigInt, TypeCharacter, TypeDecimal, TypeFloat, TypeDate};
      const Kind kind = KindOf(column);
      layout.columns.push_back(kind == kVarChar ? Stored(name, TypeCharacter, SubtypeVarying, 24)
                                                : Stored(name, kTypes[kind]));
    }
    // Position matters here: the primary key below (key.index = 0) and FindKey(0, ...) both refer
    // to entry 0, the unique ByAccount index over kAccount. ByName is not unique.
    layout.indexes = {TKDBStoredIndex{"ByAccount", {{kAccount, false, 0}}, true},
                      TKDBStoredIndex{"ByName", {{kName, false, 0}}, false}};
    storage.files = &files_;
    storage.folder = folder + "/";
    TKDBTableManager::CreateFiles(storage);
    TKDBTableRules rules;
    TKDBTableConstraint key;
    key.type = 1;  // primary key
    key.name = "ByAccount";
    key.columns = {kAccount};
    key.index = 0;
    rules.constraints = {key};
    // Files are created from the layout and the lock manager is connected before the table manager
    // is built over both and opened.
    locks_.Connect();
    table_ = std::make_unique<TKDBTableManager>(std::move(storage), std::move(rules), table_lock_, &locks_);
    table_->SetForceFlush(true);
    table_->Open(false);
    // values_ holds both inserted rows and the row Find reads. key_ holds only the searched
    // account, so a search does not disturb the row buffer until ReadRow fills it.
    values_ = table_->NewValues();
    key_ = table_->NewValues();
  }

  void Insert(int32_t account) {
    // Cleared first because the buffer may still hold a row that Find read, along with its stamp.
    values_->Clear();
    values_->Value(kAccount).SetInteger(account);
    values_->Value(kName).SetString(NameOf(account));
    values_->Value(kBalance).SetDecimal(static_cast<int64_t>(account) * 100);
    values_->Value(kStatus).SetString("open");
    for (int32_t column = 5; column <= kUserColumns; ++column) {
      TKDBValue& value = values_->Value(column);
      switch (KindOf(column)) {
        case kInteger: value.SetInteger(account + column); break;
        case kBigInt: value.SetBigInt(static_cast<int64_t>(account) * column); break;
        case kVarChar: value.SetString("note " + std::to_string(account)); break;
        case kDecimal: value.SetDecimal(account * 10000LL); break;
        case kFloat: value.SetFloat(account * 0.5); break;
        // The date column is set through SetInteger with values from 730000 to 749999, since the
        // remainder by 20000 is 0 to 19999.
        case kDate: value.SetInteger(730000 + account % 20000); break;
      }
    }
    table_->Insert(*values_);
  }
  int32_t Find(int32_t account) {
    key_->Value(kAccount).SetInteger(account);
    // A row of 0 from FindKey, or a failed ReadRow, both count as a missing account. The throw
    // makes RunBilling skip the benchmark with this message.
    const int32_t row = table_->FindKey(0, {&key_->Value(kAccount)});
    if (row == 0 || !table_->ReadRow(row, *values_)) throw std::runtime_error("no account " + std::to_string(account));
    return row;
  }
  // Reads the row first so the update writes back every column and passes the stamp ReadRow left
  // in values_. The balance grows by 500 as passed to SetDecimal.
  void Update(int32_t account) {
    Find(account);
    values_->Value(kBalance).SetDecimal(values_->Value(kBalance).GetDecimal() + 500);
    values_->Value(kStatus).SetString("billed");
    table_->Update(*values_, values_->Stamp());
  }
  void Delete(int32_t account) {
    Find(account);
    // Delete needs only the stamp of the row Find read.
    table_->Delete(values_->Stamp());
  }
  TKDBTableManager& Table() { return *table_; }

 private:
  // Members are built in declaration order, so files_ and database_ exist before table_lock_ and
  // locks_ refer to them. They are destroyed in reverse order, so table_ goes before locks_.
  TKDBOSFileManager files_;
  TKDBNamedLockable database_{"database", "Billing", LockRegionsOf(ltDatabase)};
  TKDBNamedLockable table_lock_{"table", "Accounts", LockRegionsOf(ltTable, 1), &database_};
  TKDBDatabaseLockManager locks_;
  std::unique_ptr<TKDBTableManager> table_;
  std::unique_ptr<TKDBRowsetRowValues> values_;
  std::unique_ptr<TKDBRowsetRowValues> key_;  // the account number searched for
};

class SQLite {
 public:
  explicit SQLite(const std::string& folder) {
    // A failed open throws, and RunBilling reports that as a skipped run.
    if (sqlite3_open((folder + "/billing.db").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    std::string create = "PRAGMA synchronous = FULL; CREATE TABLE accounts (account INTEGER, name VARCHAR(24), "
                         "balance NUMERIC, status CHAR(8)";
    std::string insert = "INSERT INTO accounts VALUES (?, ?, ?, ?";
    for (int32_t column = 5; column <= kUserColumns; ++column) {
      create += ", c" + std::to_string(column);
      insert += ", ?";
    }
    // The insert ends up with 28 parameters: four named columns plus 24 generated ones, matching
    // the loop in Insert.
    Exec(create + "); CREATE UNIQUE INDEX by_account ON accounts (account); CREATE INDEX by_name ON accounts (name);");
    insert_ = Prepare(insert + ")");
    update_ = Prepare("UPDATE accounts SET balance = balance + 5, status = 'billed' WHERE account = ?");
    delete_ = Prepare("DELETE FROM accounts WHERE account = ?");
  }
  ~SQLite() {
    // Statements are finalized before the connection is closed; sqlite3_finalize on a null
    // statement does nothing.
    for (sqlite3_stmt* statement : {insert_, update_, delete_}) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void Insert(int32_t account) {
    // Parameter numbers equal column numbers (1 to 28), so the loop below binds parameter `column`
    // directly.
    sqlite3_bind_int(insert_, 1, account);
    const std::string name = NameOf(account);
    sqlite3_bind_text(insert_, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert_, 3, account);
    // The literal has static storage, so SQLITE_STATIC lets SQLite keep the pointer without
    // copying.
    sqlite3_bind_text(insert_, 4, "open", 4, SQLITE_STATIC);
    for (int32_t column = 5; column <= kUserColumns; ++column) {
      switch (KindOf(column)) {
        case kInteger: sqlite3_bind_int(insert_, column, account + column); break;
        case kBigInt: sqlite3_bind_int64(insert_, column, static_cast<int64_t>(account) * column); break;
        case kVarChar: {
          const std::string note = "note " + std::to_string(account);
          // note is destroyed at the end of this case block, before Step runs, so SQLITE_TRANSIENT
          // makes SQLite copy it.
          sqlite3_bind_text(insert_, column, note.c_str(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
          break;
        }
        case kDecimal: sqlite3_bind_double(insert_, column, account); break;
        case kFloat: sqlite3_bind_double(insert_, column, account * 0.5); break;
        case kDate: sqlite3_bind_int(insert_, column, 730000 + account % 20000); break;
      }
    }
    // Bindings survive the reset inside Step, but every parameter is bound again on each call
    // anyway.
    Step(insert_);
  }
  void Update(int32_t account) {
    sqlite3_bind_int(update_, 1, account);
    Step(update_);
    // sqlite3_changes counts the rows the last statement changed. Anything other than 1 means the
    // account was missing, the same failure the engine's Find reports.
    if (sqlite3_changes(db_) != 1) throw std::runtime_error("no account " + std::to_string(account));
  }
  void Delete(int32_t account) {
    sqlite3_bind_int(delete_, 1, account);
    Step(delete_);
    if (sqlite3_changes(db_) != 1) throw std::runtime_error("no account " + std::to_string(account));
  }
  // Prepared on each call because it runs only outside the timed steps.
  int64_t Count() {
    sqlite3_stmt* count = Prepare("SELECT count(*) FROM accounts");
    sqlite3_step(count);
    const int64_t rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return rows;
  }

 private:
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    return statement;
  }
  void Step(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    // The reset comes before the result check so the statement can be reused even after a failed
    // step throws.
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

// Runs the four steps on one side and reports rows per second of each as counters.
template <typename Side>
void RunBilling(benchmark::State& state, const std::function<void(Side&)>& begin, const std::function<void(Side&)>& commit,
                const std::function<int64_t(Side&)>& count) {
  // Seconds per step, summed over all iterations and turned into rates after the loop.
  double insert = 0;
  double update = 0;
  double remove = 0;
  double single = 0;
  try {
    // Each iteration builds a new folder and side with the timer paused, then runs the steps in
    // order. Update and delete look up rows that insert just made, and single continues numbering
    // after the last account.
    for (auto _ : state) {
      state.PauseTiming();
      // folder is declared before side, so side is destroyed first at the end of each iteration.
      BenchFolder folder("kdbtablemgrbench");
      Side side(folder.path);
      state.ResumeTiming();
      insert += Seconds([&] {
        begin(side);
        for (int32_t account = 1; account <= kRows; ++account) side.Insert(account);
        commit(side);
      });
      update += Seconds([&] {
        begin(side);
        for (int32_t i = 0; i < kUpdates; ++i) side.Update(UpdatedAccount(i));
        commit(side);
      });
      remove += Seconds([&] {
        begin(side);
        for (int32_t i = 0; i < kDeletes; ++i) side.Delete(DeletedAccount(i));
        commit(side);
      });
      single += Seconds([&] {
        // Each single insert gets its own begin and commit, so this step pays for 1,000 commits.
        for (int32_t i = 1; i <= kSingles; ++i) {
          begin(side);
          side.Insert(kRows + i);
          commit(side);
        }
      });
      state.PauseTiming();
      // Expects 100000 - 10000 + 1000 = 91,000 rows; the count runs with the timer paused.
      if (count(side) != kRows - kDeletes + kSingles) state.SkipWithError("wrong row count");
      state.ResumeTiming();
    }
  } catch (const std::exception& error) {
    // An exception from any constructor or step ends all iterations. Returning here skips the
    // counters, whose sums could still be zero.
    state.SkipWithError(error.what());
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  // Each counter is total rows over total seconds. For example, with 2 iterations whose inserts
  // take 3 s and 5 s, the rate is 100000 * 2 / 8 = 25,000.
  state.counters["insert_rows_per_s"] = kRows * runs / insert;
  state.counters["update_rows_per_s"] = kUpdates * runs / update;
  state.counters["delete_rows_per_s"] = kDeletes * runs / remove;
  state.counters["single_txn_per_s"] = kSingles * runs / single;
}

void BM_KestrelBilling(benchmark::State& state) {
  // RowCount is widened to int64_t so it can be compared with SQLite's count.
  RunBilling<Engine>(
      state,
      [](Engine& engine) { engine.Table().StartTransaction(); },
      [](Engine& engine) { engine.Table().Commit(); },
      [](Engine& engine) { return static_cast<int64_t>(engine.Table().Rows().RowCount()); });
}

void BM_SQLiteBilling(benchmark::State& state) {
  RunBilling<SQLite>(
      state, [](SQLite& db) { db.Exec("BEGIN"); }, [](SQLite& db) { db.Exec("COMMIT"); },
      [](SQLite& db) { return db.Count(); });
}

}  // namespace

// Exactly two iterations each, reported in milliseconds.
BENCHMARK(BM_KestrelBilling)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteBilling)->Unit(benchmark::kMillisecond)->Iterations(2);
