// Statements parsed per second by the engine's SQL parser, side by side with SQLite's
// sqlite3_prepare_v2 on equivalent statements. SQLite's prepare parses AND compiles the statement
// into its bytecode program (and resolves names against its schema), so it does more work per
// statement than a parse; the labels say so. Each run parses the whole corpus of a group once per
// iteration; items per second is statements per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/kdberror.h"
#include "sql/kdbparser.h"

namespace {

// One statement written twice: in the engine's dialect and in an equivalent form SQLite accepts.
// Some pairs differ, such as typed timestamp literals that SQLite takes as plain strings.
struct TStatementPair {
  const char* kestrel;
  const char* sqlite;
};

// Queries and data changes in the form the product's programs send them.
const std::vector<TStatementPair> kQueries = {
    {"SELECT * FROM Information.Tables WHERE Name='Accounts'", "SELECT * FROM Tables WHERE Name='Accounts'"},
    {"SELECT a.\"ID\", a.\"Name\", m.\"Money\" FROM \"Accounts\" a INNER JOIN \"AccountsMoney\" m ON m.\"AccountID\" = "
     "a.\"ID\" WHERE a.\"Expire\" > TIMESTAMP '2024-01-01 00:00' AND m.\"Money\" >= 10.5 ORDER BY a.\"Name\" DESC, "
     "m.\"Money\"",
     "SELECT a.\"ID\", a.\"Name\", m.\"Money\" FROM \"Accounts\" a INNER JOIN \"AccountsMoney\" m ON m.\"AccountID\" = "
     "a.\"ID\" WHERE a.\"Expire\" > '2024-01-01 00:00' AND m.\"Money\" >= 10.5 ORDER BY a.\"Name\" DESC, m.\"Money\""},
    {"SELECT \"Group\", COUNT(*), SUM(\"Money\") FROM \"AccountsMoney\" WHERE \"Money\" > 0 GROUP BY \"Group\" "
     "HAVING COUNT(*) > 1",
     "SELECT \"Group\", COUNT(*), SUM(\"Money\") FROM \"AccountsMoney\" WHERE \"Money\" > 0 GROUP BY \"Group\" "
     "HAVING COUNT(*) > 1"},
    {"INSERT INTO \"Accounts\" (\"Name\", \"Password\", \"Expire\", \"FixedIP\") VALUES ('guest', 'secret', "
     "TIMESTAMP '2025-01-01 00:00', FALSE)",
     "INSERT INTO \"Accounts\" (\"Name\", \"Password\", \"Expire\", \"FixedIP\") VALUES ('guest', 'secret', "
     "'2025-01-01 00:00', FALSE)"},
    {"INSERT INTO \"AccountsMoney\" (\"AccountID\", \"Money\", \"Group\") VALUES (?, ?, ?)",
     "INSERT INTO \"AccountsMoney\" (\"AccountID\", \"Money\", \"Group\") VALUES (?, ?, ?)"},
    {"UPDATE \"Accounts\" SET \"Expire\" = ?, \"FixedIP\" = TRUE WHERE \"ID\" = 42",
     "UPDATE \"Accounts\" SET \"Expire\" = ?, \"FixedIP\" = TRUE WHERE \"ID\" = 42"},
    {"UPDATE \"AccountsMoney\" SET \"Money\" = \"Money\" - 1.25 WHERE \"AccountID\" IN (SELECT \"ID\" FROM "
     "\"Accounts\" WHERE \"Name\" LIKE 'g%')",
     "UPDATE \"AccountsMoney\" SET \"Money\" = \"Money\" - 1.25 WHERE \"AccountID\" IN (SELECT \"ID\" FROM "
     "\"Accounts\" WHERE \"Name\" LIKE 'g%')"},
    {"DELETE FROM \"AccountsMoney\" WHERE \"Money\" = 0 OR \"AccountID\" IS NULL",
     "DELETE FROM \"AccountsMoney\" WHERE \"Money\" = 0 OR \"AccountID\" IS NULL"},
};

// Definitions: tables with identity, defaults and constraints, and an index.
const std::vector<TStatementPair> kDefinitions = {
    {"CREATE TABLE \"AccountsBandwidth\" ( \"ID\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY "
     "1), \"IP\" VARCHAR(15) COLLATE \"ANSI\", \"FixedIP\" BOOLEAN DEFAULT FALSE, \"Expire\" TIMESTAMP, \"Money\" "
     "NUMERIC(20,4) DEFAULT 0.0, CONSTRAINT \"ID\" PRIMARY KEY (\"ID\") ) DESCRIPTION 'Bandwidth per account'",
     "CREATE TABLE \"AccountsBandwidth\" ( \"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"IP\" VARCHAR(15) COLLATE "
     "BINARY, \"FixedIP\" BOOLEAN DEFAULT FALSE, \"Expire\" TIMESTAMP, \"Money\" NUMERIC(20,4) DEFAULT 0.0 )"},
    {"CREATE TABLE \"Sessions\" (\"ID\" INTEGER GENERATED ALWAYS AS IDENTITY, \"AccountID\" INTEGER NOT NULL, "
     "\"Start\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, \"Note\" VARCHAR(200), CONSTRAINT \"ID\" PRIMARY KEY (\"ID\"), "
     "CONSTRAINT \"Account\" FOREIGN KEY (\"AccountID\") REFERENCES \"Accounts\" (\"ID\") ON DELETE CASCADE)",
     "CREATE TABLE \"Sessions\" (\"ID\" INTEGER NOT NULL, \"AccountID\" INTEGER NOT NULL, \"Start\" TIMESTAMP "
     "DEFAULT CURRENT_TIMESTAMP, \"Note\" VARCHAR(200), CONSTRAINT \"ID\" PRIMARY KEY (\"ID\"), CONSTRAINT "
     "\"Account\" FOREIGN KEY (\"AccountID\") REFERENCES \"Accounts\" (\"ID\") ON DELETE CASCADE)"},
    {"CREATE INDEX \"Name\" ON \"Accounts\" (\"Name\" COLLATE \"ANSI_CI\" DESC)",
     "CREATE INDEX \"NameIndex\" ON \"Accounts\" (\"Name\" COLLATE NOCASE DESC)"},
};

// The schema SQLite resolves the statements against.
constexpr const char* kSQLiteSchema =
    "CREATE TABLE Tables (Name TEXT, Version NUMERIC);"
    "CREATE TABLE \"Accounts\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(40), \"Password\" VARCHAR(40), "
    "\"Expire\" TIMESTAMP, \"FixedIP\" BOOLEAN);"
    "CREATE TABLE \"AccountsMoney\" (\"ID\" INTEGER PRIMARY KEY, \"AccountID\" INTEGER, \"Money\" NUMERIC(20,4), "
    "\"Group\" VARCHAR(20));";

// A first, untimed pass parses every statement once. On the first EKDBException it marks the run
// as an error and returns before the timed loop, so a broken corpus reports a message instead of
// timing a throw.
void KestrelParse(benchmark::State& state, const std::vector<TStatementPair>& corpus) {
  for (const TStatementPair& pair : corpus) {
    try {
      kdb::TKDBExprParser parser(pair.kestrel, "statement");
      parser.ParseStatement(kdb::cfStatementDefault);
    } catch (const kdb::EKDBException& error) {
      state.SkipWithError(("the parser refuses a statement of the corpus: " + error.ErrorMessage()).c_str());
      return;
    }
  }
  // A fresh parser is built for every statement, so construction is inside the measured time as
  // well as ParseStatement.
  for (auto _ : state) {
    for (const TStatementPair& pair : corpus) {
      kdb::TKDBExprParser parser(pair.kestrel, "statement");
      benchmark::DoNotOptimize(parser.ParseStatement(kdb::cfStatementDefault));
    }
  }
  // One item is one statement. For example, 1,000 iterations over the 8 queries report 8,000
  // items; corpus.size() is unsigned, hence the cast.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}

// An in-memory database gets the schema first, so SQLite can resolve the table and column names
// during prepare. Statements naming tables missing from the schema would fail the untimed check
// below.
void SQLitePrepare(benchmark::State& state, const std::vector<TStatementPair>& corpus) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, kSQLiteSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("SQLite could not create the schema");
    // `db` may have been set even when open or the schema fails, so it is closed on this error
    // path too.
    sqlite3_close(db);
    return;
  }
  for (const TStatementPair& pair : corpus) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, pair.sqlite, -1, &statement, nullptr) != SQLITE_OK) {
      // The message is copied out of sqlite3_errmsg before sqlite3_close, because the text belongs
      // to `db`.
      state.SkipWithError((std::string("SQLite refuses a statement of the corpus: ") + sqlite3_errmsg(db)).c_str());
      sqlite3_close(db);
      return;
    }
    sqlite3_finalize(statement);
  }
  for (auto _ : state) {
    for (const TStatementPair& pair : corpus) {
      sqlite3_stmt* statement = nullptr;
      // Prepare compiles but does not run a statement, so the CREATE statements never create their
      // tables and prepare identically every pass. Return codes go unchecked here because the
      // untimed pass already accepted each statement.
      sqlite3_prepare_v2(db, pair.sqlite, -1, &statement, nullptr);
      benchmark::DoNotOptimize(statement);
      // Each statement is finalized immediately so compiled programs do not pile up across
      // iterations.
      sqlite3_finalize(statement);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
  // The database is closed only after the counters are set, on the success path.
  sqlite3_close(db);
}

// Each wrapper binds one corpus: 8 queries or 3 definitions. Rates within a group are then
// directly comparable between engine and SQLite.
void BM_KestrelParse_Queries(benchmark::State& state) { KestrelParse(state, kQueries); }
void BM_SQLitePrepareParseAndCompile_Queries(benchmark::State& state) { SQLitePrepare(state, kQueries); }
void BM_KestrelParse_Definitions(benchmark::State& state) { KestrelParse(state, kDefinitions); }
void BM_SQLitePrepareParseAndCompile_Definitions(benchmark::State& state) { SQLitePrepare(state, kDefinitions); }

// Registration order is output order, so each engine figure sits right above its SQLite peer.
BENCHMARK(BM_KestrelParse_Queries);
BENCHMARK(BM_SQLitePrepareParseAndCompile_Queries);
BENCHMARK(BM_KestrelParse_Definitions);
BENCHMARK(BM_SQLitePrepareParseAndCompile_Definitions);

}  // namespace
