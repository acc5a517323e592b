// An in-memory resolution scope for compiling SQL texts in tests, and helpers that compile a text
// against it.
//
//   TTestScope scope;
//   scope.AddTable("t", {{"a", Integer()}, {"s", VarChar(20)}, {"b", Boolean()}});
//   auto expr = CompileStatement("SELECT a, s FROM t WHERE b", scope);   // compiled, or raises
//   expr->Tree(), expr->ResultColumns() ...
//   scope.SetRowTable("t");                                  // an expression without FROM sees t's row
//   auto filter = CompileExpression("a + 1 > 2 AND b", scope);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/parser_test_util.h"
#include "engine/types/types_test_util.h"
#include "frame/kdbstring.h"
#include "sql/kdbexpr.h"
#include "sql/kdbexprscope.h"
#include "types/kdbtypes.h"

namespace kdb::testing {

// Type shorthands for table and variable declarations.
inline TKDBTypeDescriptor Integer() { return MakeType(TypeInteger); }
inline TKDBTypeDescriptor SmallInt() { return MakeType(TypeSmallInt); }
inline TKDBTypeDescriptor BigInt() { return MakeType(TypeBigInt); }
inline TKDBTypeDescriptor Float() { return MakeType(TypeFloat); }
inline TKDBTypeDescriptor Decimal(int32_t scale = 2) { return MakeType(TypeDecimal, 0, 0, scale); }
inline TKDBTypeDescriptor Boolean() { return MakeType(TypeBoolean); }
inline TKDBTypeDescriptor VarChar(int32_t length) { return MakeType(TypeCharacter, SubtypeVarying, length); }
inline TKDBTypeDescriptor Char(int32_t length) { return MakeType(TypeCharacter, SubtypeFixed, length); }
inline TKDBTypeDescriptor Clob() { return MakeType(TypeLob, SubtypeClob); }
inline TKDBTypeDescriptor Blob() { return MakeType(TypeLob); }
inline TKDBTypeDescriptor Date() { return MakeType(TypeDate); }
inline TKDBTypeDescriptor Time() { return MakeType(TypeTime); }
inline TKDBTypeDescriptor Timestamp() { return MakeType(TypeTimestamp); }

class TTestScope : public TKDBExprScope {
 public:
  TTestScope& AddTable(const std::string& name, std::vector<TKDBScopeColumn> columns) {
    tables_.push_back({name, std::move(columns)});
    return *this;
  }
  // Columns of the row a text without FROM runs against (a filter's cursor, a check's table).
  TTestScope& AddColumn(const std::string& name, const TKDBTypeDescriptor& type) {
    columns_.push_back({name, type});
    return *this;
  }
  TTestScope& AddVariable(const std::string& name, const TKDBTypeDescriptor& type, int32_t cardinality = 0) {
    variables_.push_back({name, type, cardinality});
    return *this;
  }
  TTestScope& AddParameter(const std::string& name, const TKDBTypeDescriptor& type, TKDBParamKind kind = pkInput) {
    parameters_.push_back({name, type, kind});
    return *this;
  }
  TTestScope& AddCursor(const std::string& name) {
    cursors_.push_back(name);
    return *this;
  }
  TTestScope& AddStatement(const std::string& name) {
    statements_.push_back(name);
    return *this;
  }
  TTestScope& AddProcedure(const std::string& name, std::vector<TKDBScopeParameter> parameters) {
    routines_.push_back({name, std::move(parameters), false, {}});
    return *this;
  }
  TTestScope& AddFunction(const std::string& name, std::vector<TKDBScopeParameter> parameters,
                          const TKDBTypeDescriptor& result) {
    routines_.push_back({name, std::move(parameters), true, result});
    return *this;
  }
  // The table whose row an expression without FROM runs against (as a filter over that table).
  TTestScope& SetRowTable(const std::string& name) {
    row_table_ = name;
    return *this;
  }
  // Makes the text a trigger's: OLDROW and NEWROW stand for rows of the named table (added before).
  TTestScope& SetTriggerTable(const std::string& name) {
    trigger_table_ = name;
    return *this;
  }
  TTestScope& SetRowIdentifier(const TKDBTypeDescriptor& type) {
    row_identifier_ = type;
    return *this;
  }
  TTestScope& SetDynamicParameterCount(int32_t count) {
    dynamic_parameters_ = count;
    return *this;
  }

  std::optional<TKDBScopeTable> FindTable(const std::string&, const std::string&, const std::string& name) const override {
    for (const TKDBScopeTable& table : tables_) {
      if (SameText(table.name, name)) return table;
    }
    return std::nullopt;
  }
  // The row's columns: those added with AddColumn, then the row table's.
  std::optional<TKDBScopeColumn> FindColumn(const std::string& name) const override {
    if (std::optional<TKDBScopeColumn> column = Find(columns_, name)) return column;
    if (row_table_.empty()) return std::nullopt;
    if (std::optional<TKDBScopeTable> table = FindTable("", "", row_table_)) return Find(table->columns, name);
    return std::nullopt;
  }
  std::optional<TKDBScopeParameter> FindParameter(const std::string& name) const override {
    return Find(parameters_, name);
  }
  std::optional<TKDBScopeVariable> FindVariable(const std::string& name) const override {
    return Find(variables_, name);
  }
  bool FindCursor(const std::string& name) const override { return Contains(cursors_, name); }
  bool FindStatement(const std::string& name) const override { return Contains(statements_, name); }
  std::optional<TKDBScopeRoutine> FindRoutine(const std::string& name, bool is_function) const override {
    for (const TKDBScopeRoutine& routine : routines_) {
      if (routine.is_function == is_function && SameText(routine.name, name)) return routine;
    }
    return std::nullopt;
  }
  std::optional<TKDBTypeDescriptor> RowIdentifier() const override { return row_identifier_; }
  std::optional<TKDBScopeTable> TriggerTable() const override {
    if (trigger_table_.empty()) return std::nullopt;
    return FindTable("", "", trigger_table_);
  }
  int32_t DynamicParameterCount() const override { return dynamic_parameters_; }

 private:
  template <typename T>
  static std::optional<T> Find(const std::vector<T>& entries, const std::string& name) {
    for (const T& entry : entries) {
      if (SameText(entry.name, name)) return entry;
    }
    return std::nullopt;
  }
  static bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& entry : names) {
      if (SameText(entry, name)) return true;
    }
    return false;
  }

  std::vector<TKDBScopeTable> tables_;
  std::vector<TKDBScopeColumn> columns_;
  std::vector<TKDBScopeVariable> variables_;
  std::vector<TKDBScopeParameter> parameters_;
  std::vector<std::string> cursors_;
  std::vector<std::string> statements_;
  std::vector<TKDBScopeRoutine> routines_;
  std::string row_table_;
  std::string trigger_table_;
  std::optional<TKDBTypeDescriptor> row_identifier_;
  int32_t dynamic_parameters_ = -1;
};

// Compiles a text of the given kind against the scope; raises the compile error when it fails. The
// scope must outlive the returned holder.
inline std::unique_ptr<TKDBCompiledExpr> CompileText(const std::string& text, const TKDBExprScope& scope,
                                                     TKDBExprTextKind kind, TKDBParseFlags flags) {
  auto compiled = std::make_unique<TKDBCompiledExpr>(text, kind, flags);
  compiled->SetScope(&scope);
  compiled->Compile();
  return compiled;
}

inline std::unique_ptr<TKDBCompiledExpr> CompileExpression(const std::string& text, const TKDBExprScope& scope,
                                                           TKDBParseFlags flags = cfStatementDefault) {
  return CompileText(text, scope, xkExpression, flags);
}

inline std::unique_ptr<TKDBCompiledExpr> CompileStatement(const std::string& text, const TKDBExprScope& scope,
                                                          TKDBParseFlags flags = cfStatementDefault) {
  return CompileText(text, scope, xkStatement, flags);
}

// A procedure body (BEGIN ... END) with the procedure's permissions unless told otherwise.
inline std::unique_ptr<TKDBCompiledExpr> CompileBody(const std::string& text, const TKDBExprScope& scope,
                                                     TKDBParseFlags flags = kProcedureFlags) {
  return CompileText(text, scope, xkRoutineBody, flags);
}

inline std::unique_ptr<TKDBCompiledExpr> CompileScript(const std::string& text, const TKDBExprScope& scope,
                                                       TKDBParseFlags flags = cfStatementDefault) {
  return CompileText(text, scope, xkScript, flags);
}

}  // namespace kdb::testing
