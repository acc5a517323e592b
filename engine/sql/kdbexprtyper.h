// TKDBExprTyper: the typing half of validation.
//
// After name resolution has stamped every reference node (column, variable, parameter, routine
// parameter, row variable, array element, user function call, sub-query select item) with the type of
// what it names, the typer walks the tree bottom-up and gives every expression node its result type in
// the node's type attributes (DataType, Subtype, Length, Scale, Collation). On the way it
//   - gives NULL constants the type of the other operand (both NULL: data type 0, an untyped NULL),
//   - infers dynamic parameters "?" from the other operand of their operator, from the target of an
//     assignment (INSERT columns, UPDATE SET and SET targets, declared variables), from a built-in
//     function's argument that has one natural type (counts are Integer, texts VarChar, conditions
//     Boolean), or keeps the type name resolution stamped on them (routine arguments),
//   - checks operand compatibility of operators and predicates, argument counts and families of
//     built-in functions, assignments, and the data type descriptors of CAST, DDL and declarations.
// It never looks names up. Every failure goes through the error sink with the offending node's
// position (operand checks: the operand's); the first failure ends the walk.
//
// Definition statements (CREATE, ALTER, ...) are only checked for their data type descriptors: the
// expressions they hold (defaults, checks, view queries, routine bodies) are compiled by their own
// catalog holders, with their own scopes.
//
// A NULL constant stays recognisable after typing: the parser leaves it untyped (the only constant
// with data type 0), and when the typer gives it a type it also sets its object kind, which no other
// constant uses, to kTypedNullMark (IsNullConstantNode).
// Assignment nodes ("=" under UPDATE SET, SET and cursor UPDATE) are left untyped; their target and
// value are typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sql/kdbexprtoken.h"
#include "types/kdbtypes.h"

namespace kdb {

// Raises the 700 compile error for a message at a node's position; TKDBCompiledExpr implements it.
class TKDBCompileErrorSink {
 public:
  virtual ~TKDBCompileErrorSink() = default;
  [[noreturn]] virtual void RaiseCompileError(const std::string& message, int32_t line, int32_t column) = 0;
};

// The normalised type held in a node's type attributes.
TKDBTypeDescriptor NodeTypeDescriptor(const TKDBExprToken& node);
// Writes a type into a node's type attributes.
void SetNodeType(TKDBExprToken& node, const TKDBTypeDescriptor& type);
// Object kind of a NULL constant that validation has given a type.
inline constexpr int32_t kTypedNullMark = 1;
// True for the constant NULL, typed or not.
bool IsNullConstantNode(const TKDBExprToken& node);

class TKDBExprTyper {
 public:
  // The sink must outlive the typer.
  explicit TKDBExprTyper(TKDBCompileErrorSink& errors);

  // Types every expression node under `root` bottom-up (statements, queries, routine bodies included:
  // walk into them and type the expressions they hold). Reference nodes must already carry their type.
  void TypeTree(TKDBExprToken& root);

  // Assignment compatibility check (target type <- source type) used for INSERT values, UPDATE SET,
  // SET, arguments, FETCH INTO, SELECT INTO; raises "Expected %s but instead found %s" at the node.
  // An untyped NULL source is always accepted. The source must already be typed.
  void CheckAssignment(const TKDBTypeDescriptor& target, const TKDBExprToken& source);

 private:
  // Statements, queries and routine bodies (kdbexprtyper.cpp).
  void TypeAny(TKDBExprToken* node);
  void TypeStatement(TKDBExprToken& statement);
  void TypeQuery(TKDBExprToken& query);
  void TypeSources(TKDBExprToken* from);
  void TypeInsert(TKDBExprToken& statement);
  void TypeAssignments(TKDBExprToken& holder);
  void TypeAssignment(TKDBExprToken& assignment);
  void TypeProcedural(TKDBExprToken& node);
  void TypeDeclaration(TKDBExprToken& node);
  void CheckDataTypes(TKDBExprToken& node);
  void CheckDataType(TKDBExprToken& node);
  // An expression whose own type is final: typed, with no uninferred "?" left at its top.
  void TypeExpression(TKDBExprToken* node);
  // A condition: Boolean ("?" and NULL become Boolean).
  void TypeCondition(TKDBExprToken* node);
  // A value assigned to a target of the given type: "?" and NULL take the target's type; checked.
  void TypeValueFor(TKDBExprToken* node, const TKDBTypeDescriptor& target);

  // Operators and predicates (kdbtypeexpr.cpp).
  void TypeNode(TKDBExprToken& node);
  void TypeBinaryOperator(TKDBExprToken& node);
  void TypeUnary(TKDBExprToken& node);
  void TypeIntervalQualifier(TKDBExprToken& node);
  void TypePredicate(TKDBExprToken& node);
  void TypeLike(TKDBExprToken& node);
  // Infers "?" and NULL operands from each other, checks the pair for the operator and returns the
  // result type (data type 0 when both operands are untyped NULLs).
  TKDBTypeDescriptor TypeOperands(uint8_t op, TKDBExprToken& left, TKDBExprToken& right);
  TKDBTypeDescriptor TypeRowOperands(uint8_t op, TKDBExprToken& left, TKDBExprToken& right);

  // Built-in functions (kdbtypefuncs.cpp).
  void TypeFunction(TKDBExprToken& node);
  void CheckArgumentCount(const TKDBExprToken& node, size_t minimum, size_t maximum);
  void TypeSimpleFunction(TKDBExprToken& node);
  void TypeAggregate(TKDBExprToken& node);
  void TypeCast(TKDBExprToken& node);
  void TypeCase(TKDBExprToken& node);
  void TypeBranches(TKDBExprToken& node, size_t first, size_t step, bool all_null_fails);
  void TypeNullIf(TKDBExprToken& node);
  void CheckSingleCharacter(const TKDBExprToken* node);

  // Inference and failures.
  void InferParameter(TKDBExprToken& node, const TKDBTypeDescriptor& type);
  void AdoptNull(TKDBExprToken& node, const TKDBTypeDescriptor& type);
  void RequireTyped(const TKDBExprToken& node);
  [[noreturn]] void Fail(const TKDBExprToken& at, const std::string& message);
  [[noreturn]] void FailExpected(const TKDBExprToken& at, const std::string& accepted);

  TKDBCompileErrorSink& errors_;
};

// Messages of the typer (the reasons inside the 700 compile error).
inline constexpr const char* kMsgParamNotInferred = "dynamic parameter type cannot be inferred";
inline constexpr const char* kMsgInvalidParamCount = "invalid number of parameters specified";
inline constexpr const char* kMsgCoalesceArguments = "the COALESCE function must contain more than one argument";
inline constexpr const char* kMsgAllResultsNull = "at least one of the result expressions must be non-NULL";
inline constexpr const char* kMsgSingleCharacter = "only a single character allowed";
inline constexpr const char* kMsgInvalidDataType = "an invalid or unknown data type was specified";
inline constexpr const char* kMsgInvalidLength = "an invalid length was specified";
inline constexpr const char* kMsgRowValueMembers = "invalid number of row value members specified";
inline constexpr const char* kMsgRowValuesNotAllowed = "row values not allowed";
inline constexpr const char* kMsgInsertValueCount = "the number of INSERT values does not match the number of columns";

}  // namespace kdb
