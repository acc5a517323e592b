// TKDBQueryResultTableManager: the table an insensitive query result is written into.
//
// The result table is a temporary table of the session's database (its files live in the session's
// temporary folder, or in memory for a database kept in memory), named "__Query" with a number no
// other table of the database has. Its columns are the result columns (the hidden row ID first, as
// every table has), followed by the columns the ORDER BY needs that the select list does not give
// (named "__Column" with their number). A result column whose name a table column cannot have ("COUNT of ALL",
// or a name an earlier column has, as two joined tables' "*" may give) is stored as "__Column" with
// its number and shown under its own name by the result cursor. The index "__Distinct" over every result column finds duplicate rows of
// a DISTINCT query; the index "__OrderBy" gives the ORDER BY order. Rows are written through the
// table's manager one at a time, so a large result lives in the table's files and buffers, never in
// memory as a whole. The result cursor is a read-only cursor on the table named "Query", in the
// "__OrderBy" order when there is one. Drop removes the table; a cursor still open on it then fails
// at its next call with the missing table's error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "types/kdbtypes.h"

namespace kdb {

class TKDBExprToken;

class TKDBLocalCursor;
class TKDBLocalDatabaseManager;
class TKDBRowsetRowValues;
class TKDBTableManager;
class TKDBValue;

struct TKDBResultColumn {
  std::string name;  // empty for a column only the ORDER BY needs
  TKDBTypeDescriptor type;
};

struct TKDBResultOrder {
  int32_t column = 0;  // 0-based among the result columns
  bool descending = false;
};

// An ORDER BY item that is an unsigned integer literal from 1 to `columns` names that result column
// by its position: its 0-based column. Any other item gives -1 (an expression ordered by its value).
int32_t OrderByPosition(const TKDBExprToken& item_expression, size_t columns);

class TKDBQueryResultTableManager {
 public:
  // Creates the table. requires: the database is open and outlives the manager.
  TKDBQueryResultTableManager(TKDBLocalDatabaseManager& database, const std::vector<TKDBResultColumn>& columns,
                              bool distinct, const std::vector<TKDBResultOrder>& order);
  // Drops the table (errors are swallowed: the database drops it when it closes).
  ~TKDBQueryResultTableManager();
  TKDBQueryResultTableManager(const TKDBQueryResultTableManager&) = delete;
  TKDBQueryResultTableManager& operator=(const TKDBQueryResultTableManager&) = delete;

  const std::string& Name() const { return name_; }
  // The row being built: its values for the result columns (0-based).
  TKDBValue& Value(int32_t column);
  // Writes the row being built; with DISTINCT a row equal to one written before is not written again
  // (returns false then).
  bool Insert();
  // Deletes the rows outside positions first..last (1-based, inclusive) of the result's order.
  void KeepRange(int64_t first, int64_t last);
  // Opens the read-only result cursor (in the session's cursor registry).
  TKDBLocalCursor& OpenCursor();

 private:
  TKDBTableManager& Table();
  int32_t IndexPosition(const std::string& name);

  TKDBLocalDatabaseManager& database_;
  std::string name_;
  bool distinct_;
  bool ordered_;
  std::unique_ptr<TKDBRowsetRowValues> row_;
  std::vector<std::string> stored_names_;  // the result columns' names in the table
  std::vector<std::string> shown_names_;   // the cursor's column names
  std::vector<int32_t> places_;  // the result columns' places in the table's layout
  int32_t distinct_index_ = -1;
};

}  // namespace kdb
