// What a table manager enforces beyond the storage layout: the rules of each column (NOT NULL,
// identity generation, computed values) and the table's constraints, in a plain form the manager can
// check rows against; and the hooks through which privileges, triggers and published-update records
// act on every row operation.
//
// The database fills the rules from the catalog's table (tables/kdbtablerulesof.h); tests fill them
// directly. Columns and indexes are numbered as in the table's storage layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

class EKDBException;
class TKDBTableManager;
class TKDBRowsetRowValues;
class TKDBValue;

enum TKDBRowOperation : int32_t { roInsert = 0, roUpdate = 1, roDelete = 2 };
// "INSERT", "UPDATE", "DELETE": the privilege an operation needs.
std::string_view RowOperationName(TKDBRowOperation operation);

struct TKDBColumnRules {
  bool not_null = false;
  bool identity_by_default = false;  // an identity column takes its next value only when NULL
  int32_t error_code = 0;            // the column's own NOT NULL error, when above 0
  std::string error_message;
  // Computed and generated columns: evaluates the column's value from the row into `value`.
  std::function<void(TKDBRowsetRowValues& row, TKDBValue& value)> compute;
};

// A key of another table (or of this one) that refers to a candidate key of this table.
struct TKDBReferencingKey {
  std::string table;
  std::string constraint;
  int32_t index = -1;  // the foreign key's enforcing index in that table
  std::vector<int32_t> columns;  // the foreign key's columns in that table
};

struct TKDBTableConstraint {
  int32_t type = 0;  // TKDBConstraintType
  std::string name;
  std::vector<int32_t> columns;  // the constrained columns
  int32_t index = -1;            // keys and foreign keys: the enforcing index
  // Foreign keys: the referenced table and the index of its candidate key.
  std::string target_table;
  int32_t target_index = -1;
  // Candidate keys: the foreign keys that refer to this key.
  std::vector<TKDBReferencingKey> referencing;
  // Checks: the condition's truth for the row (NULL counts as satisfied).
  std::function<bool(TKDBRowsetRowValues& row)> check;
  int32_t error_code = 0;  // the constraint's own error, when above 0
  std::string error_message;
};

struct TKDBTableRules {
  std::vector<TKDBColumnRules> columns;  // per column of the layout (missing ones: no rules)
  std::vector<TKDBTableConstraint> constraints;
};

// What a hook may ask after an engine error of a row operation.
enum TKDBRowErrorAction : int32_t { eaRaise = 0, eaRetry = 1, eaSkip = 2 };

// Where the session's privileges, the table's triggers and the published-updates log act on row
// operations of `table`. Every method may raise an engine error, which fails the operation.
class TKDBTableHooks {
 public:
  virtual ~TKDBTableHooks() = default;
  // Raises the privilege error when the session may not perform `operation` on the table.
  virtual void CheckPrivilege(TKDBTableManager& table, TKDBRowOperation operation) = 0;
  // BEFORE triggers: false cancels the operation for this row.
  virtual bool Before(TKDBTableManager& table, TKDBRowOperation operation, TKDBRowsetRowValues& row) = 0;
  // AFTER triggers.
  virtual void After(TKDBTableManager& table, TKDBRowOperation operation, TKDBRowsetRowValues& row) = 0;
  // ERROR triggers: what to do about `error` (without ERROR triggers: eaRaise).
  virtual TKDBRowErrorAction Error(TKDBTableManager& table, TKDBRowOperation operation, TKDBRowsetRowValues& row,
                                   const EKDBException& error) = 0;
  // The published-update record of a change about to be stored (inside the operation's writes).
  virtual void RecordChange(TKDBTableManager& table, TKDBRowOperation operation, const TKDBRowsetRowValues& row) = 0;
};

}  // namespace kdb
