// TKDBExprTyper: the typing half of validation.
//
// After name resolution has stamped every reference node (column, variable, parameter, routine
// parameter, row variable, array element, sub-query select item) with the type of what it names, the
// typer walks the tree bottom-up and gives every expression node its result type in the node's type
// attributes (DataType, Subtype, Length, Scale, Collation). On the way it
//   - gives NULL constants the type of the other operand (both NULL: data type 0, untyped NULL),
//   - infers dynamic parameters "?" from the other operand, from an assignment target or from the
//     declared type of the routine parameter they are passed to,
//   - checks operand compatibility of every operator and predicate and the argument counts and types
//     of built-in functions,
//   - checks data type descriptors written in DDL, CAST and declarations.
// It never looks names up. Every failure goes through the error sink with the offending node's
// position (for operand checks: the operand's position); the first failure ends the walk.
#pragma once

#include <cstdint>
#include <string>

#include "sql/kdbexprtoken.h"
#include "sql/kdbtypes.h"

namespace kdb {

// Raises the 700 compile error for a message at a node's position; TKDBCompiledExpr implements it.
class TKDBCompileErrorSink {
 public:
  virtual ~TKDBCompileErrorSink() = default;
  [[noreturn]] virtual void RaiseCompileError(const std::string& message, int32_t line, int32_t column) = 0;
};

class TKDBExprTyper {
 public:
  // The sink must outlive the typer.
  explicit TKDBExprTyper(TKDBCompileErrorSink& errors);

  // Types every expression node under `root` bottom-up (statements, queries, routine bodies included:
  // walk into them and type the expressions they hold). Reference nodes must already carry their type.
  void TypeTree(TKDBExprToken& root);

  // Assignment compatibility check (target type <- source type) used for INSERT values, UPDATE SET,
  // SET, arguments, FETCH INTO, SELECT INTO; raises "Expected %s but instead found %s" at the node.
  // An untyped NULL source is always accepted.
  void CheckAssignment(const TKDBTypeDescriptor& target, const TKDBExprToken& source);

 private:
  TKDBCompileErrorSink& errors_;
};

}  // namespace kdb
