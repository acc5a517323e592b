// TKDBExprEvaluator: computes the value of a typed expression tree.
//
// Life of a tree: the parser builds it, validation gives every expression node its result type in the
// node's type attributes, then Bind walks it once and
//   - gives every expression node its own result value of the node's type (a TKDBResultValue,
//     sql/kdbevalvalue.h, which stores without allocating; LOB results a TKDBContainedValue; CAST
//     results keep the declared length of their target),
//   - converts each constant's literal text into its value (a literal that does not convert raises
//     code 1011 at binding),
//   - lets the owner bind every reference node (column, variable, parameter, row variable, array
//     element) to the value it reads through BindReference.
//   - stores in every node the handler that computes it (TKDBExprToken::Handler). Where the operand
//     types allow, the handler is a specialised one (integer arithmetic, integer, float and text
//     comparisons, AND/OR, LIKE with a constant pattern precompiled into its shape); otherwise it
//     calls the general handler found by direct index: operators and predicates in the operator
//     table (sub-codes 1-16, predicates 110-121 at 17-28), built-in functions in the function table
//     (codes 17-109). The outermost link of a long operator chain (a OR b OR c ..., see IsChainLink)
//     gets a driver that evaluates the chain in a loop, so that evaluation never recurses once per
//     link.
// Evaluate(node) then runs the node's handler, which evaluates the children it needs and overwrites
// the node's result value in place: evaluating a bound tree allocates no node values.
//
// NULL semantics are fixed at construction. With standard behaviour, operators, comparisons, BETWEEN,
// LIKE, IN and most functions give NULL when an operand they need is NULL, and AND/OR follow
// three-valued logic. Without it, NULL operands take part as the empty value of their type and
// comparisons order NULL below everything (NULL = NULL is TRUE). Independent of the mode: IS [NOT]
// NULL test the flag, IN skips NULL list elements, LENGTH and OCCURS of NULL are 0, POSITION in a
// NULL string is 0. Division and MOD by zero give NULL.
//
// Context-dependent functions (sub-queries, aggregates, cursor and statement state, session facts,
// error information, text searches) are virtual hooks; the base answers are neutral (documented at
// each hook). Errors raised by a handler propagate unchanged; values of nodes already evaluated keep
// what they hold until the next evaluation.
//
// Not thread-safe: one evaluator and one bound tree per thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "sql/kdbexprtoken.h"
#include "types/kdbvalue.h"

namespace kdb {

// True for a query node (SELECT block or set operation) standing as an operand of IN, EXISTS or a
// scalar sub-query.
bool IsQueryExpression(const TKDBExprToken& node);

class TKDBExprEvaluator {
 public:
  using THandler = void (TKDBExprEvaluator::*)(TKDBExprToken& node);

  explicit TKDBExprEvaluator(bool standard_null_behavior);
  virtual ~TKDBExprEvaluator() = default;
  TKDBExprEvaluator(const TKDBExprEvaluator&) = delete;
  TKDBExprEvaluator& operator=(const TKDBExprEvaluator&) = delete;

  bool StandardNullBehavior() const { return standard_null_behavior_; }

  // Gives every node under `root` its result value and binds constants and references.
  // requires: the tree is typed. Rebinding replaces the values.
  void Bind(TKDBExprToken& root);

  // Runs the node's handler; the result is left in node.Value(). requires: the node is bound.
  void Evaluate(TKDBExprToken& node) {
    const TKDBEvalHandler handler = node.Handler();
    if (handler != nullptr) {
      handler(*this, node);
    } else {
      EvaluateGeneral(node);
    }
  }

  // Evaluates a condition: TRUE only when the result is a non-NULL TRUE (NULL counts as FALSE).
  bool EvaluateCondition(TKDBExprToken& node);

  // --- Context hooks, in slot order ---

  // A scalar sub-query's value into node.Value(); base: NULL.
  virtual void EvaluateSubquery(TKDBExprToken& node);
  // EXISTS (sub-query): base FALSE.
  virtual bool EvaluateExists(TKDBExprToken& query);
  // x IN (sub-query): TRUE, FALSE or unknown (empty); base FALSE.
  virtual std::optional<bool> EvaluateInSubquery(const TKDBValue& left, TKDBExprToken& query);
  // CONTAINS / CONTAINS ANY on a text-indexed column (any = true for ANY); base FALSE.
  virtual bool EvaluateContains(TKDBExprToken& node, bool any);
  // Aggregates: the accumulator step for the current row and the result into node.Value(). The
  // base evaluator has no groups: accumulating does nothing, the result is NULL (COUNT: 0).
  virtual void AccumulateAggregate(TKDBExprToken& node);
  virtual void AggregateResult(TKDBExprToken& node);
  virtual bool Aborted();                                  // base FALSE
  virtual int32_t Cardinality(TKDBExprToken& array);       // base 0
  virtual std::string CurrentComputer();                   // base: this machine's name
  virtual std::string CurrentDatabase();                   // base ''
  virtual std::string CurrentUser();                       // base ''
  virtual std::string CurrentVersion();                    // base: the engine's version text
  virtual bool InTransaction(TKDBExprToken& node);         // base FALSE
  virtual void LastIdentity(TKDBExprToken& node);          // base NULL
  virtual bool LoadingUpdates();                           // base FALSE
  virtual std::string Operation();                         // base ''
  virtual void StatementResult(TKDBExprToken& node);       // base NULL
  // Cursor and statement state (BOF, EOF, ROWCOUNT, ROWSAFFECTED, SENSITIVE, COLUMNCOUNT,
  // COLUMNNAME) into node.Value(); base: BOF and EOF TRUE, counts 0, SENSITIVE FALSE, name ''.
  virtual void CursorState(TKDBExprToken& node);
  virtual int32_t ErrorCode();                             // base 0
  virtual std::string ErrorMessage();                      // base ''

  // Binds a reference node (column, variable, parameter, row variable, array element, user function
  // call) to the value it reads, typically a TKDBReferenceValue onto the owner's storage. The base
  // has no owner and raises code 401 naming the reference.
  virtual std::unique_ptr<TKDBValue> BindReference(TKDBExprToken& node);
  // Refreshes a bound reference before it is read (array elements, user function calls); base:
  // nothing to do.
  virtual void EvaluateReference(TKDBExprToken& node);

 protected:
  // Creates the result value of an expression node of the node's type.
  virtual std::unique_ptr<TKDBValue> CreateResultValue(const TKDBExprToken& node);

 private:
  friend struct TKDBEvalTables;
  friend struct TKDBBoundHandlers;

  // Binds the node's subtree: its children first, then the node itself (BindOwnNode).
  void BindNode(TKDBExprToken& node);
  // Binds an operator chain in a loop (see IsChainLink) and gives a long chain its driver.
  void BindChain(TKDBExprToken& top);
  // Gives the node its value or reference and its handler; its children are bound.
  void BindOwnNode(TKDBExprToken& node);
  // Chooses the node's handler (kdbevalbound.cpp); the node's value and its children are bound.
  void BindHandler(TKDBExprToken& node);
  // Gives the node the general handler of its kind and code (kdbevaluator.cpp).
  void BindGeneralHandler(TKDBExprToken& node);
  // Dispatch by node kind and code through the tables, for a node without a handler.
  void EvaluateGeneral(TKDBExprToken& node);
  void BindConstant(TKDBExprToken& node);
  void CheckBoundFunction(TKDBExprToken& node);

  // Evaluates child `index` and returns its value; nullptr for an absent clause.
  TKDBValue* Arg(TKDBExprToken& node, size_t index) {
    TKDBExprToken* child = node.Child(index);
    if (child == nullptr) return nullptr;
    if (child->Kind() != nkConstant) Evaluate(*child);
    return child->Value();
  }
  // With standard NULL behaviour and a NULL argument: sets the node's result NULL and returns true.
  bool NullResult(TKDBExprToken& node, const TKDBValue* a, const TKDBValue* b = nullptr,
                  const TKDBValue* c = nullptr) {
    if (!standard_null_behavior_) return false;
    if ((a != nullptr && a->GetIsNull()) || (b != nullptr && b->GetIsNull()) || (c != nullptr && c->GetIsNull())) {
      node.Value()->SetIsNull(true);
      return true;
    }
    return false;
  }
  // Stores a truth value or unknown (empty) into the node's Boolean result.
  static void SetTruth(TKDBExprToken& node, std::optional<bool> truth);

  // --- Operators and predicates (kdbevalops.cpp) ---
  using TArithmetic = void (*)(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);
  void Arithmetic(TKDBExprToken& node, TArithmetic apply);
  void OpAdd(TKDBExprToken& node);
  void OpSubtract(TKDBExprToken& node);
  void OpMultiply(TKDBExprToken& node);
  void OpDivide(TKDBExprToken& node);
  void OpMod(TKDBExprToken& node);
  void OpNegate(TKDBExprToken& node);
  void OpAnd(TKDBExprToken& node);
  void OpOr(TKDBExprToken& node);
  void OpNot(TKDBExprToken& node);
  void OpCompare(TKDBExprToken& node);
  void OpIntervalQualifier(TKDBExprToken& node);
  void OpBetween(TKDBExprToken& node);
  void OpIn(TKDBExprToken& node);
  void OpIsNull(TKDBExprToken& node);
  void OpLike(TKDBExprToken& node);
  void OpContains(TKDBExprToken& node);
  void OpUnknown(TKDBExprToken& node);

  // --- Functions: numbers (kdbevalnumeric.cpp) ---
  void FnMath(TKDBExprToken& node);
  void FnAtan2(TKDBExprToken& node);
  void FnPower(TKDBExprToken& node);
  void FnPi(TKDBExprToken& node);
  void FnRound(TKDBExprToken& node);
  void FnRand(TKDBExprToken& node);
  // --- Functions: texts (kdbevalstring.cpp) ---
  void FnSubstring(TKDBExprToken& node);
  void FnLeftRight(TKDBExprToken& node);
  void FnRepeat(TKDBExprToken& node);
  void FnPosition(TKDBExprToken& node);
  void FnOccurs(TKDBExprToken& node);
  void FnReplace(TKDBExprToken& node);
  void FnConcat(TKDBExprToken& node);
  void FnTrim(TKDBExprToken& node);
  void FnCase(TKDBExprToken& node);
  void FnLength(TKDBExprToken& node);
  void FnQuotedStr(TKDBExprToken& node);
  // --- Functions: conditions (kdbevalcond.cpp) ---
  void FnCaseWhen(TKDBExprToken& node);
  void FnIf(TKDBExprToken& node);
  void FnIfNull(TKDBExprToken& node);
  void FnNullIf(TKDBExprToken& node);
  void FnCoalesce(TKDBExprToken& node);
  // --- Functions: dates, times, CAST (kdbevaldate.cpp, kdbevalcast.cpp) ---
  void FnExtract(TKDBExprToken& node);
  void FnClock(TKDBExprToken& node);
  void FnGuid(TKDBExprToken& node);
  void FnCast(TKDBExprToken& node);
  // --- Functions: context (kdbevaluator.cpp) ---
  void FnContext(TKDBExprToken& node);
  void FnAggregate(TKDBExprToken& node);
  void FnExists(TKDBExprToken& node);

  bool standard_null_behavior_;
  std::mt19937_64 random_;  // RAND
  std::string scratch_;     // text built by a function before it is stored; keeps its capacity
};

}  // namespace kdb
