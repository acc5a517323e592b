// Rows per second through a WHERE-style predicate: the engine's expression evaluator over bound row
// values, side by side with SQLite counting the same rows of an in-memory table with the same
// predicate. Both sides see the same 1,000,000 rows (an Integer, a Float and a VarChar column) and
// must count the same matches. The engine side loads each row into the values the tree's column
// references read (as a cursor fills its row buffer) and evaluates the condition; SQLite decodes its
// own records. Items per second is rows per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/kdberror.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbevalvalue.h"
#include "sql/kdbexpr.h"
#include "sql/kdbexprscope.h"
#include "types/kdbrefvalue.h"
#include "types/kdbvalue.h"

namespace {

using namespace kdb;

constexpr int64_t kRows = 1000000;

// Arithmetic, comparison, LIKE, CASE and string functions, in each dialect.
constexpr const char* kKestrelPredicate =
    "(i * 3 + 7) MOD 5 <> 0 AND d < 7500.5 AND s LIKE '%ab%' AND "
    "CASE WHEN i MOD 4 = 0 THEN 'x' WHEN i MOD 4 = 1 THEN 'y' ELSE 'z' END <> 'z' AND "
    "UPPER(SUBSTRING(s FROM 1 FOR 2)) <> 'QQ'";
constexpr const char* kSQLiteQuery =
    "SELECT count(*) FROM t WHERE (i * 3 + 7) % 5 <> 0 AND d < 7500.5 AND s LIKE '%ab%' AND "
    "CASE WHEN i % 4 = 0 THEN 'x' WHEN i % 4 = 1 THEN 'y' ELSE 'z' END <> 'z' AND "
    "upper(substr(s, 1, 2)) <> 'QQ'";

struct TRows {
  std::vector<int32_t> i;
  std::vector<double> d;
  std::vector<std::string> s;
};

const TRows& Rows() {
  static const TRows rows = [] {
    TRows r;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> letter(0, 5);  // a..f: "ab" turns up often enough
    std::uniform_int_distribution<int> length(4, 20);
    std::uniform_real_distribution<double> amount(0.0, 10000.0);
    for (int64_t n = 0; n < kRows; ++n) {
      r.i.push_back(static_cast<int32_t>(n));
      r.d.push_back(amount(random));
      std::string text(static_cast<size_t>(length(random)), ' ');
      for (char& c : text) c = static_cast<char>((random() % 7 == 0 ? 'A' : 'a') + letter(random));
      r.s.push_back(std::move(text));
    }
    return r;
  }();
  return rows;
}

TKDBTypeDescriptor TypeOf(int32_t data_type, int32_t length = 0) {
  TKDBTypeDescriptor type;
  type.SetDataType(data_type);
  type.SetLength(length);
  return type;
}

// The row the predicate reads: three column values that each row is loaded into.
class TRowScope : public TKDBExprScope {
 public:
  std::optional<TKDBScopeColumn> FindColumn(const std::string& name) const override {
    for (const TKDBScopeColumn& column : columns_) {
      if (column.name == name) return column;
    }
    return std::nullopt;
  }

 private:
  std::vector<TKDBScopeColumn> columns_ = {
      {"i", TypeOf(TypeInteger)}, {"d", TypeOf(TypeFloat)}, {"s", TypeOf(TypeCharacter, 40)}};
};

class TRowEvaluator : public TKDBExprEvaluator {
 public:
  TRowEvaluator() : TKDBExprEvaluator(true), i_(TypeOf(TypeInteger)), d_(TypeOf(TypeFloat)), s_(TypeOf(TypeCharacter, 40)) {}

  std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node) override {
    TKDBValue* target = node.Name() == "i" ? &i_ : node.Name() == "d" ? static_cast<TKDBValue*>(&d_) : &s_;
    return std::make_unique<TKDBReferenceValue>(target);
  }

  void Load(const TRows& rows, size_t n) {
    i_.SetInteger(rows.i[n]);
    d_.SetFloat(rows.d[n]);
    s_.SetString(rows.s[n]);
  }

 private:
  TKDBResultValue i_;
  TKDBResultValue d_;
  TKDBResultValue s_;
};

int64_t SQLiteCount(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kSQLiteQuery, -1, &statement, nullptr);
  int64_t count = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

sqlite3* OpenSQLite() {
  const TRows& rows = Rows();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // LIKE of the engine is case-sensitive under the ANSI collation; make SQLite's the same.
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t (i INTEGER, d REAL, s TEXT); BEGIN", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (size_t n = 0; n < rows.i.size(); ++n) {
    sqlite3_bind_int(insert, 1, rows.i[n]);
    sqlite3_bind_double(insert, 2, rows.d[n]);
    sqlite3_bind_text(insert, 3, rows.s[n].data(), static_cast<int>(rows.s[n].size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

int64_t KestrelCount(TRowEvaluator& evaluator, TKDBExprToken& tree) {
  const TRows& rows = Rows();
  int64_t count = 0;
  for (size_t n = 0; n < rows.i.size(); ++n) {
    evaluator.Load(rows, n);
    count += evaluator.EvaluateCondition(tree) ? 1 : 0;
  }
  return count;
}

// The count both sides must agree on.
int64_t ExpectedCount() {
  static const int64_t count = [] {
    sqlite3* db = OpenSQLite();
    const int64_t n = SQLiteCount(db);
    sqlite3_close(db);
    return n;
  }();
  return count;
}

void BM_KestrelPredicate(benchmark::State& state) {
  TRowScope scope;
  TKDBCompiledExpr compiled(kKestrelPredicate);
  compiled.SetScope(&scope);
  TRowEvaluator evaluator;
  try {
    compiled.Compile();
    evaluator.Bind(*compiled.Tree());
  } catch (const EKDBException& error) {
    state.SkipWithError(error.what());
    return;
  }
  const int64_t expected = ExpectedCount();
  for (auto _ : state) {
    const int64_t count = KestrelCount(evaluator, *compiled.Tree());
    if (count != expected) {
      state.SkipWithError(("engine counted " + std::to_string(count) + ", SQLite " + std::to_string(expected)).c_str());
      return;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(expected);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_KestrelPredicate)->Unit(benchmark::kMillisecond);

void BM_SQLitePredicate(benchmark::State& state) {
  sqlite3* db = OpenSQLite();
  const int64_t expected = ExpectedCount();
  for (auto _ : state) {
    const int64_t count = SQLiteCount(db);
    if (count != expected) {
      state.SkipWithError("SQLite's count changed between runs");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
  sqlite3_close(db);
  state.counters["matches"] = static_cast<double>(expected);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLitePredicate)->Unit(benchmark::kMillisecond);

}  // namespace
