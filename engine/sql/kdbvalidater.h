// TKDBExprValidater: the checks between parsing and binding. It resolves every name of a tree, stamps
// each resolved reference with the type of what it names, derives the names of result columns,
// enforces the structural rules of queries, data changes and routine bodies, and then has the typer
// (sql/kdbexprtyper.h) type the whole tree and check every assignment.
//
// What a name resolves against, nearest first:
//   - columns of the FROM sources in scope: the query's own sources (a join condition sees only the
//     sources up to its join), then those of the enclosing queries (correlated sub-queries);
//   - in routine bodies, the variables of the enclosing BEGIN blocks, then the routine's parameters
//     (from the text's parameter list when it has one, else from the scope);
//   - the scope: its variables, then the columns of the row the text runs against (filters, checks),
//     then that row's identifier "__RowID".
// A table source also answers to "__RowID" (an Integer) unless it has a column of that name.
//
// How resolved references are left in the tree (every one carries its type in DataType, Subtype,
// Length, Scale and Collation):
//   column of a FROM source   kind nkColumn; Correlation() set to the source's correlation name
//   column of the scope's row kind nkColumn; Correlation() empty
//   variable, parameter       kind nkVariable (nkArrayVariable for an array); ObjectKind() tells
//                             which (rkBlockVariable, rkRoutineParameter, rkScopeVariable)
//   array element, OLDROW/NEWROW column, user function call: kind unchanged, typed with the
//                             element, column and result type
//   INSERT target columns and UPDATE SET targets: typed with the column's type; a "?" written
//   directly as such a value, or as an argument of a called routine, takes the target's type.
//
// Result-column names: after validation every select item's Correlation() holds the name of its
// result column (the alias as written, or the derived name), made unique as the naming rules say.
// ResultColumns() lists the columns of the outermost query of the text, wildcards expanded.
//
// Errors: every failure raises through the error sink (code 700 at the offending node); the first
// one ends validation. Not thread-safe; one validater per validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/kdbexprscope.h"
#include "sql/kdbexprtoken.h"
#include "sql/kdbexprtyper.h"

namespace kdb {

// What an nkVariable / nkArrayVariable node refers to (its ObjectKind after validation).
inline constexpr int32_t rkBlockVariable = 1;     // declared by a BEGIN block of the text
inline constexpr int32_t rkRoutineParameter = 2;  // a parameter of the routine or script
inline constexpr int32_t rkScopeVariable = 3;     // a variable the scope supplies

class TKDBExprValidater {
 public:
  // Longest GROUP BY and ORDER BY lists.
  static constexpr size_t kMaxOrderColumns = 256;
  // Smallest error code a RAISE may use.
  static constexpr int64_t kMinUserErrorCode = 10000;

  // The scope and the sink must outlive the validater.
  TKDBExprValidater(const TKDBExprScope& scope, TKDBCompileErrorSink& errors);
  ~TKDBExprValidater();
  TKDBExprValidater(const TKDBExprValidater&) = delete;
  TKDBExprValidater& operator=(const TKDBExprValidater&) = delete;

  // Validates a whole tree as the parser built it (expression, statement, routine body or script).
  void Validate(TKDBExprToken& root);

  // The result columns of the text's outermost query (empty when the text is not a query).
  const std::vector<TKDBScopeColumn>& ResultColumns() const { return result_columns_; }

 private:
  // A FROM source: its correlation name and columns.
  struct TSource {
    std::string correlation;
    std::vector<TKDBScopeColumn> columns;
    bool row_identifier = false;  // answers to __RowID (tables)
    const TKDBExprToken* node = nullptr;
  };
  // The query being validated.
  struct TQueryFrame {
    std::vector<TSource> sources;
    size_t visible = 0;  // sources[0, visible) are in scope
    bool has_from = false;
    bool in_select_list = false;
    bool in_group_by = false;
    int aggregate_depth = 0;                          // aggregates around the current node
    const TKDBExprToken* first_aggregate = nullptr;   // in the select list
    const TKDBExprToken* first_plain_column = nullptr;  // in the select list, outside aggregates
    int max_source_referenced = -1;                   // within the current join condition
  };
  // A BEGIN block or a loop of a routine body.
  struct TBlockFrame {
    const TKDBExprToken* node = nullptr;
    bool loop = false;
    std::string label;
    std::vector<TKDBScopeVariable> variables;
    std::vector<std::string> cursors;
    std::vector<std::string> statements;
    bool has_result_cursor = false;
  };
  // A column of a query's result; the type is read from the expression once it is typed.
  struct TResultColumn {
    std::string name;
    TKDBExprToken* expression = nullptr;  // nullptr for a column a wildcard expands to
    TKDBExprToken* item = nullptr;        // the select item; nullptr for a wildcard's column
    TKDBTypeDescriptor type;
  };
  struct TPendingAssignment {
    TKDBTypeDescriptor target;
    const TKDBExprToken* source;
  };

  // --- Expressions (kdbvalidatenames.cpp) ---
  void Resolve(TKDBExprToken* node);
  void ResolveChildren(TKDBExprToken& node);
  void ResolveColumn(TKDBExprToken& node);
  bool ResolveSourceColumn(TKDBExprToken& node);
  // A name as a variable or parameter (nearest first); turns the node into the reference it is.
  bool ResolveVariable(TKDBExprToken& node, TKDBParamKind* parameter_kind);
  bool ResolveScopeColumn(TKDBExprToken& node);
  std::optional<TKDBScopeVariable> FindArray(const std::string& name, int32_t* reference_kind) const;
  void ResolveRowVariable(TKDBExprToken& node);
  void ResolveArrayElement(TKDBExprToken& node);
  void ResolveArrayName(TKDBExprToken& node);  // CARDINALITY's argument
  void ResolveFunction(TKDBExprToken& node);
  void ResolveUserFunction(TKDBExprToken& node);
  void ResolveDynamicParam(TKDBExprToken& node);
  void ResolveCursorName(TKDBExprToken& node);
  void ResolveStatementName(TKDBExprToken& node);
  void ResolveOperator(TKDBExprToken& node);
  void ResolveRowOperand(TKDBExprToken* node);
  void CheckRowSizes(const TKDBExprToken& left, const TKDBExprToken& right, const TKDBExprToken& at);
  // Checks the arguments of a call against a routine's parameters and records their assignments.
  void ResolveArguments(TKDBExprToken& call, size_t first_argument, const TKDBScopeRoutine& routine);
  // The table a table name node names; raises when there is none.
  TKDBScopeTable FindTable(const TKDBExprToken& table_name);
  static const TKDBScopeColumn* FindSourceColumn(const TSource& source, const std::string& name);

  // --- Queries, data changes and definitions (kdbvalidatequery.cpp) ---
  void ValidateStatement(TKDBExprToken& statement, bool outermost);
  // Validates a query with its set operations; returns the head's result columns.
  std::vector<TResultColumn> ValidateQuery(TKDBExprToken& head);
  std::vector<TResultColumn> ValidateQuerySpecification(TKDBExprToken& query);
  void ValidateFrom(TKDBExprToken& from, TQueryFrame& frame);
  TSource MakeSource(TKDBExprToken& source);
  void ValidateSelectList(TKDBExprToken& list, TQueryFrame& frame, std::vector<TResultColumn>& columns);
  void ExpandWildcard(const TKDBExprToken& wildcard, const TQueryFrame& frame, std::vector<TResultColumn>& columns);
  void ValidateOrderList(TKDBExprToken* list, std::string_view clause, const std::vector<TResultColumn>* results);
  void NameResultColumns(std::vector<TResultColumn>& columns, TKDBExprToken& list);
  void ValidateInto(TKDBExprToken& into, const std::vector<TResultColumn>& columns);
  void ValidateInsert(TKDBExprToken& statement);
  void ValidateUpdate(TKDBExprToken& statement);
  void ValidateDelete(TKDBExprToken& statement);
  void ValidateDefinition(TKDBExprToken& statement);
  void ValidateImportExport(TKDBExprToken& statement);
  void ValidateTrigger(TKDBExprToken& statement);
  void ValidateRoutineDefinition(TKDBExprToken& statement);
  void TypeResultColumns(std::vector<TResultColumn>& columns);

  // --- Routine bodies (kdbvalidateroutine.cpp) ---
  void ValidateScript(TKDBExprToken& script);
  void SetRoutineParameters(const TKDBExprToken* parameters);
  void ValidateBlock(TKDBExprToken& block);
  void ValidateDeclaration(TKDBExprToken& declaration, TBlockFrame& frame);
  void ValidateList(TKDBExprToken* list);
  void ValidateProcedural(TKDBExprToken& statement);
  void ValidateLoop(TKDBExprToken& loop);
  void ValidateJump(TKDBExprToken& jump);
  void ValidateSet(TKDBExprToken& set);
  void ValidateFetch(TKDBExprToken& fetch);
  void ValidateCall(TKDBExprToken& call);
  void ValidateRaise(TKDBExprToken& raise);
  void ValidateReturn(TKDBExprToken& ret);
  // Resolves an assignment target; returns its type, or none for an array (whole-array assignment).
  std::optional<TKDBTypeDescriptor> ResolveTarget(TKDBExprToken& target);
  void AddAssignment(const TKDBTypeDescriptor& target, TKDBExprToken* source);

  [[noreturn]] void Fail(const TKDBExprToken& node, const std::string& message);

  const TKDBExprScope& scope_;
  TKDBCompileErrorSink& errors_;
  TKDBExprTyper typer_;
  std::vector<TQueryFrame*> queries_;  // innermost last; frames live on the validating calls' stacks
  std::vector<TBlockFrame*> blocks_;   // BEGIN blocks and loops, innermost last
  std::optional<std::vector<TKDBScopeParameter>> parameters_;  // the text's own parameter list
  std::optional<TKDBTypeDescriptor> function_result_;         // a function definition's result type
  std::optional<TKDBScopeTable> trigger_table_;                // OLDROW/NEWROW stand for its rows
  std::vector<TPendingAssignment> assignments_;                // checked once the tree is typed
  bool rows_allowed_ = false;  // the operand being resolved may be a row value
  std::vector<std::pair<TKDBExprToken*, const TKDBExprToken*>> alias_references_;  // ORDER BY alias, its expression
  std::vector<TResultColumn> outermost_;  // the outermost query's columns, typed at the end
  std::vector<TKDBScopeColumn> result_columns_;
};

}  // namespace kdb
