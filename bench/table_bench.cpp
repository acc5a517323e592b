// Row storage against SQLite on the same 100,000 rows of a 29-column table (the row ID and 28 columns
// cycling through Integer, BigInt, VarChar(24), Char(8), Decimal, Float and Date), both in files of a
// temporary folder, side by side in one run:
// - Load: every row inserted in one write (engine: a write on the row file ended with a forced flush;
//   SQLite: one transaction with synchronous=FULL, so each side asks the operating system once to
//   put the data on disk: the same durability). The engine's write keeps every new block in its cache
//   until the write ends, as a transaction must; a second engine load holds the table exclusively and
//   inserts outside a write, so that the cache writes blocks as it fills (a bulk load), with the same
//   forced flush at the end.
// - Scan: every row in row order, every column read.
// - Fetch: 100,000 rows by row number in the same random order (SQLite: by rowid), every column read.
// - Lookup: 100,000 point lookups through an index on the Integer column c1 (non-unique; SQLite: an
//   index on c1), the values of the fetch order's rows, each reading the first row of its key (the
//   lowest row ID on both sides) with every column.
// - Range: 100 walks of 1,000 index entries in key order from random values of c1, every row read.
// Both sides compute a checksum of what they read and must agree. Items per second is rows per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdberror.h"
#include "types/kdbvalue.h"
#include "storage/kdbindex.h"
#include "storage/kdbindexnav.h"
#include "storage/kdbrownavigator.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"

namespace {

using namespace kdb;

constexpr int32_t kRows = 100000;
constexpr int32_t kUserColumns = 28;
constexpr int32_t kKinds = 7;  // Integer, BigInt, VarChar(24), Char(8), Decimal, Float, Date

enum Kind : int32_t { kInteger, kBigInt, kVarChar, kChar, kDecimal, kFloat, kDate };

Kind KindOf(int32_t column) { return static_cast<Kind>((column - 1) % kKinds); }

// The rows both sides store: numbers per column and row, texts kept apart.
struct TRows {
  std::vector<int64_t> numbers;  // kRows x kUserColumns (Float columns hold the value x 1000)
  std::vector<std::string> texts;  // kRows x kUserColumns, only for text columns
  int64_t Number(int32_t row, int32_t column) const { return numbers[Index(row, column)]; }
  const std::string& Text(int32_t row, int32_t column) const { return texts[Index(row, column)]; }
  static size_t Index(int32_t row, int32_t column) {
    return static_cast<size_t>(row) * kUserColumns + static_cast<size_t>(column - 1);
  }
};

const TRows& Rows() {
  static const TRows rows = [] {
    TRows r;
    r.numbers.resize(static_cast<size_t>(kRows) * kUserColumns);
    r.texts.resize(r.numbers.size());
    std::mt19937 random(4711);
    for (int32_t row = 0; row < kRows; ++row) {
      for (int32_t column = 1; column <= kUserColumns; ++column) {
        const size_t at = TRows::Index(row, column);
        switch (KindOf(column)) {
          case kVarChar:
            r.texts[at] = std::string(4 + random() % 21, static_cast<char>('a' + random() % 26));
            break;
          case kChar:
            r.texts[at] = std::string(8, static_cast<char>('A' + random() % 26));
            break;
          case kDate:
            r.numbers[at] = 730000 + static_cast<int64_t>(random() % 20000);
            break;
          default:
            r.numbers[at] = static_cast<int64_t>(random() % 2000000) - 1000000;
            break;
        }
      }
    }
    return r;
  }();
  return rows;
}

// The random order of the fetches, the same for both sides.
const std::vector<int32_t>& FetchOrder() {
  static const std::vector<int32_t> order = [] {
    std::vector<int32_t> rows(kRows);
    std::mt19937 random(99);
    for (int32_t& row : rows) row = 1 + static_cast<int32_t>(random() % kRows);
    return rows;
  }();
  return order;
}

constexpr int32_t kRangeWalks = 100;
constexpr int32_t kRangeLength = 1000;
constexpr int32_t kIndexedColumn = 1;

// The values of c1 the range walks start from, the same for both sides.
const std::vector<int32_t>& RangeStarts() {
  static const std::vector<int32_t> starts = [] {
    std::vector<int32_t> values(kRangeWalks);
    std::mt19937 random(1234);
    for (int32_t& value : values) value = static_cast<int32_t>(random() % 1900000) - 1000000;
    return values;
  }();
  return starts;
}

BenchFolder& Folder() {
  static BenchFolder folder("kdbtablebench");
  return folder;
}

// --- The engine ---

TKDBTableStorageLayout Layout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Wide";
  TKDBStoredColumn row_id;
  row_id.name = "__RowID";
  row_id.type.SetDataType(TypeInteger);
  layout.columns.push_back(row_id);
  for (int32_t column = 1; column <= kUserColumns; ++column) {
    TKDBStoredColumn stored;
    stored.name = "c" + std::to_string(column);
    const int32_t types[kKinds] = {TypeInteger, TypeBigInt, TypeCharacter, TypeCharacter,
                                   TypeDecimal, TypeFloat,  TypeDate};
    stored.type.SetDataType(types[KindOf(column)]);
    if (KindOf(column) == kVarChar) stored.type.SetLength(24);
    if (KindOf(column) == kChar) {
      stored.type.SetSubtype(SubtypeFixed);
      stored.type.SetLength(8);
    }
    layout.columns.push_back(stored);
  }
  layout.indexes = {TKDBStoredIndex{"ByC1", {{kIndexedColumn, false, 0}}, false}};
  return layout;
}

class TEngineTable {
 public:
  explicit TEngineTable(bool exclusive = false) {
    storage_.layout = Layout();
    storage_.files = &files_;
    storage_.folder = Folder().path + "/";
    storage_.held_exclusive = exclusive;
    rows_ = std::make_unique<TKDBRowsetManager>(storage_);
    indexes_ = std::make_unique<TKDBIndexManager>(storage_);
    values_ = std::make_unique<TKDBRowsetRowValues>(storage_.layout);
  }
  ~TEngineTable() {
    indexes_->Close();
    rows_->Close();
  }

  void Create() {
    std::filesystem::remove(storage_.FileName(tfRows));
    std::filesystem::remove(storage_.FileName(tfIndexes));
    rows_->CreateFile();
    indexes_->CreateFile();
  }
  // Adds every row's key to the index in one write.
  void BuildIndex() {
    indexes_->BeginWrite();
    indexes_->Rebuild(0, *rows_, false);
    indexes_->EndWrite(true, true);
  }
  void Load() {
    const TRows& data = Rows();
    TKDBRowsetRowValues& values = *values_;
    if (!storage_.held_exclusive) rows_->BeginWrite();
    for (int32_t row = 0; row < kRows; ++row) {
      values.Value(0).SetInteger(rows_->NextRowID());
      for (int32_t column = 1; column <= kUserColumns; ++column) {
        TKDBValue& value = values.Value(column);
        switch (KindOf(column)) {
          case kInteger:
          case kDate:
            value.SetInteger(static_cast<int32_t>(data.Number(row, column)));
            break;
          case kBigInt:
            value.SetBigInt(data.Number(row, column));
            break;
          case kDecimal:
            value.SetDecimal(data.Number(row, column));
            break;
          case kFloat:
            value.SetFloat(static_cast<double>(data.Number(row, column)) / 1000.0);
            break;
          default:
            value.SetString(data.Text(row, column));
            break;
        }
      }
      rows_->Insert(rows_->NextVersion(), values);
    }
    if (storage_.held_exclusive) {
      rows_->WriteHeaderAndFlush(true);
    } else {
      rows_->EndWrite(true, true);
    }
  }
  // The checksum of every column of the current row.
  int64_t RowSum() const {
    const TKDBRowsetRowValues& values = *values_;
    int64_t sum = values.Value(0).GetInteger();
    for (int32_t column = 1; column <= kUserColumns; ++column) {
      const TKDBValue& value = values.Value(column);
      switch (KindOf(column)) {
        case kInteger:
        case kDate:
          sum += value.GetInteger();
          break;
        case kBigInt:
          sum += value.GetBigInt();
          break;
        case kDecimal:
          sum += value.GetDecimal();
          break;
        case kFloat:
          sum += static_cast<int64_t>(value.GetFloat() * 1000.0 + (value.GetFloat() < 0 ? -0.5 : 0.5));
          break;
        default:
          sum += static_cast<int64_t>(value.GetStringBuffer().size()) + value.GetStringBuffer()[0];
          break;
      }
    }
    return sum;
  }
  int64_t Scan() {
    rows_->RefreshIfShared();
    TKDBRowsetNavigator navigator(*rows_, *values_);
    int64_t sum = 0;
    for (bool found = navigator.First(); found; found = navigator.Next()) sum += RowSum();
    return sum;
  }
  int64_t Fetch() {
    rows_->RefreshIfShared();
    int64_t sum = 0;
    for (const int32_t row : FetchOrder()) {
      if (rows_->ReadRow(row, *values_)) sum += RowSum();
    }
    return sum;
  }
  int64_t Lookup() {
    rows_->RefreshIfShared();
    indexes_->RefreshIfShared();
    TKDBIndexNavigator navigator(*indexes_, 0);
    TKDBContainedValue key(storage_.layout.columns[kIndexedColumn].type);
    const std::vector<const TKDBValue*> keys{&key};
    int64_t sum = 0;
    for (const int32_t row : FetchOrder()) {
      key.SetInteger(static_cast<int32_t>(Rows().Number(row - 1, kIndexedColumn)));
      if (navigator.Find(keys, 0, false) && rows_->ReadRow(navigator.RowNumber(), *values_)) sum += RowSum();
    }
    return sum;
  }
  int64_t Range() {
    rows_->RefreshIfShared();
    indexes_->RefreshIfShared();
    TKDBIndexNavigator navigator(*indexes_, 0);
    TKDBContainedValue key(storage_.layout.columns[kIndexedColumn].type);
    const std::vector<const TKDBValue*> keys{&key};
    int64_t sum = 0;
    for (const int32_t start : RangeStarts()) {
      key.SetInteger(start);
      bool on = navigator.Find(keys, 0, true);
      for (int32_t walked = 0; on && walked < kRangeLength; ++walked, on = navigator.Next()) {
        if (rows_->ReadRow(navigator.RowNumber(), *values_)) sum += RowSum();
      }
    }
    return sum;
  }

 private:
  TKDBOSFileManager files_;
  TKDBTableStorage storage_;
  std::unique_ptr<TKDBRowsetManager> rows_;
  std::unique_ptr<TKDBIndexManager> indexes_;
  std::unique_ptr<TKDBRowsetRowValues> values_;
};

// --- SQLite ---

class TSQLiteTable {
 public:
  ~TSQLiteTable() { Close(); }

  void Create() {
    Close();
    const std::string path = Folder().path + "/wide.sqlite";
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    sqlite3_open(path.c_str(), &db_);
    std::string create = "PRAGMA synchronous = FULL; CREATE TABLE t (c0 INTEGER PRIMARY KEY";
    for (int32_t column = 1; column <= kUserColumns; ++column) {
      const char* types[kKinds] = {"INTEGER", "INTEGER", "TEXT", "TEXT", "INTEGER", "REAL", "INTEGER"};
      create += ", c" + std::to_string(column) + " " + types[KindOf(column)];
    }
    Exec(create + ")");
  }
  void Load() {
    const TRows& data = Rows();
    std::string sql = "INSERT INTO t VALUES (?";
    for (int32_t column = 1; column <= kUserColumns; ++column) sql += ", ?";
    sqlite3_stmt* insert = Prepare(sql + ")");
    Exec("BEGIN");
    for (int32_t row = 0; row < kRows; ++row) {
      sqlite3_bind_int(insert, 1, row + 1);
      for (int32_t column = 1; column <= kUserColumns; ++column) {
        switch (KindOf(column)) {
          case kFloat:
            sqlite3_bind_double(insert, column + 1, static_cast<double>(data.Number(row, column)) / 1000.0);
            break;
          case kVarChar:
          case kChar: {
            const std::string& text = data.Text(row, column);
            sqlite3_bind_text(insert, column + 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            break;
          }
          default:
            sqlite3_bind_int64(insert, column + 1, data.Number(row, column));
            break;
        }
      }
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
  static int64_t RowSum(sqlite3_stmt* statement) {
    int64_t sum = sqlite3_column_int64(statement, 0);
    for (int32_t column = 1; column <= kUserColumns; ++column) {
      switch (KindOf(column)) {
        case kFloat: {
          const double value = sqlite3_column_double(statement, column);
          sum += static_cast<int64_t>(value * 1000.0 + (value < 0 ? -0.5 : 0.5));
          break;
        }
        case kVarChar:
        case kChar:
          sum += sqlite3_column_bytes(statement, column) +
                 reinterpret_cast<const char*>(sqlite3_column_text(statement, column))[0];
          break;
        default:
          sum += sqlite3_column_int64(statement, column);
          break;
      }
    }
    return sum;
  }
  int64_t Scan() {
    sqlite3_stmt* select = Prepare("SELECT * FROM t ORDER BY c0");
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += RowSum(select);
    sqlite3_finalize(select);
    return sum;
  }
  void BuildIndex() { Exec("CREATE INDEX i1 ON t (c1)"); }
  int64_t Lookup() {
    sqlite3_stmt* select = Prepare("SELECT * FROM t WHERE c1 = ? ORDER BY c1, c0");
    int64_t sum = 0;
    for (const int32_t row : FetchOrder()) {
      sqlite3_bind_int64(select, 1, Rows().Number(row - 1, kIndexedColumn));
      if (sqlite3_step(select) == SQLITE_ROW) sum += RowSum(select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
  }
  int64_t Range() {
    sqlite3_stmt* select = Prepare("SELECT * FROM t WHERE c1 >= ? ORDER BY c1, c0 LIMIT " + std::to_string(kRangeLength));
    int64_t sum = 0;
    for (const int32_t start : RangeStarts()) {
      sqlite3_bind_int(select, 1, start);
      while (sqlite3_step(select) == SQLITE_ROW) sum += RowSum(select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
  }
  int64_t Fetch() {
    sqlite3_stmt* select = Prepare("SELECT * FROM t WHERE c0 = ?");
    int64_t sum = 0;
    for (const int32_t row : FetchOrder()) {
      sqlite3_bind_int(select, 1, row);
      if (sqlite3_step(select) == SQLITE_ROW) sum += RowSum(select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
  }

 private:
  void Exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    return statement;
  }
  void Close() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
};

// Loaded once for the scan and fetch benchmarks.
TEngineTable& LoadedEngine() {
  static TEngineTable table;
  static const bool loaded = [] {
    table.Create();
    table.Load();
    return true;
  }();
  (void)loaded;
  return table;
}

TSQLiteTable& LoadedSQLite() {
  static TSQLiteTable table;
  static const bool loaded = [] {
    table.Create();
    table.Load();
    return true;
  }();
  (void)loaded;
  return table;
}

// The same tables with the index on c1 built once.
TEngineTable& IndexedEngine() {
  static const bool built = [] {
    LoadedEngine().BuildIndex();
    return true;
  }();
  (void)built;
  return LoadedEngine();
}

TSQLiteTable& IndexedSQLite() {
  static const bool built = [] {
    LoadedSQLite().BuildIndex();
    return true;
  }();
  (void)built;
  return LoadedSQLite();
}

// The checksum of one row of the data (0-based), as both sides read it.
int64_t DataRowSum(int32_t row) {
  const TRows& data = Rows();
  int64_t sum = row + 1;
  for (int32_t column = 1; column <= kUserColumns; ++column) {
    if (KindOf(column) == kVarChar || KindOf(column) == kChar) {
      sum += static_cast<int64_t>(data.Text(row, column).size()) + data.Text(row, column)[0];
    } else {
      sum += data.Number(row, column);
    }
  }
  return sum;
}

// The checksums of the lookups and the range walks, from the data in (c1, row) order.
int64_t ExpectedIndexSum(bool range) {
  const TRows& data = Rows();
  std::vector<std::pair<int64_t, int32_t>> order;
  for (int32_t row = 0; row < kRows; ++row) order.emplace_back(data.Number(row, kIndexedColumn), row);
  std::sort(order.begin(), order.end());
  int64_t sum = 0;
  if (range) {
    for (const int32_t start : RangeStarts()) {
      auto at = std::lower_bound(order.begin(), order.end(), std::make_pair(int64_t{start}, -1));
      for (int32_t walked = 0; at != order.end() && walked < kRangeLength; ++walked, ++at) sum += DataRowSum(at->second);
    }
    return sum;
  }
  for (const int32_t row : FetchOrder()) {
    const auto at = std::lower_bound(order.begin(), order.end(), std::make_pair(data.Number(row - 1, kIndexedColumn), -1));
    sum += DataRowSum(at->second);
  }
  return sum;
}

// The checksum both sides must find, from the data itself.
int64_t ExpectedSum(bool fetch) {
  int64_t sum = 0;
  if (fetch) {
    for (const int32_t row : FetchOrder()) sum += DataRowSum(row - 1);
  } else {
    for (int32_t row = 0; row < kRows; ++row) sum += DataRowSum(row);
  }
  return sum;
}

template <typename Table, typename... Arguments>
void RunLoad(benchmark::State& state, Arguments... arguments) {
  try {
    for (auto _ : state) {
      state.PauseTiming();
      Rows();
      Table table(arguments...);
      table.Create();
      state.ResumeTiming();
      table.Load();
    }
  } catch (const EKDBException& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

template <typename Table, int64_t (Table::*Read)()>
void RunRead(benchmark::State& state, Table& table, int64_t expected) {
  try {
    for (auto _ : state) {
      const int64_t sum = (table.*Read)();
      if (sum != expected) {
        state.SkipWithError(("checksum " + std::to_string(sum) + ", expected " + std::to_string(expected)).c_str());
        return;
      }
      benchmark::DoNotOptimize(sum);
    }
  } catch (const EKDBException& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_KestrelLoad(benchmark::State& state) { RunLoad<TEngineTable>(state, false); }
void BM_KestrelLoadExclusive(benchmark::State& state) { RunLoad<TEngineTable>(state, true); }
void BM_SQLiteLoad(benchmark::State& state) { RunLoad<TSQLiteTable>(state); }
void BM_KestrelScan(benchmark::State& state) {
  RunRead<TEngineTable, &TEngineTable::Scan>(state, LoadedEngine(), ExpectedSum(false));
}
void BM_SQLiteScan(benchmark::State& state) {
  RunRead<TSQLiteTable, &TSQLiteTable::Scan>(state, LoadedSQLite(), ExpectedSum(false));
}
void BM_KestrelFetch(benchmark::State& state) {
  RunRead<TEngineTable, &TEngineTable::Fetch>(state, LoadedEngine(), ExpectedSum(true));
}
void BM_SQLiteFetch(benchmark::State& state) {
  RunRead<TSQLiteTable, &TSQLiteTable::Fetch>(state, LoadedSQLite(), ExpectedSum(true));
}
void BM_KestrelLookup(benchmark::State& state) {
  RunRead<TEngineTable, &TEngineTable::Lookup>(state, IndexedEngine(), ExpectedIndexSum(false));
}
void BM_SQLiteLookup(benchmark::State& state) {
  RunRead<TSQLiteTable, &TSQLiteTable::Lookup>(state, IndexedSQLite(), ExpectedIndexSum(false));
}
void BM_KestrelRange(benchmark::State& state) {
  RunRead<TEngineTable, &TEngineTable::Range>(state, IndexedEngine(), ExpectedIndexSum(true));
}
void BM_SQLiteRange(benchmark::State& state) {
  RunRead<TSQLiteTable, &TSQLiteTable::Range>(state, IndexedSQLite(), ExpectedIndexSum(true));
}

BENCHMARK(BM_KestrelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KestrelLoadExclusive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KestrelScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteRange)->Unit(benchmark::kMillisecond);

}  // namespace
