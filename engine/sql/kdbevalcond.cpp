// Conditional functions of the expression evaluator: CASE, IF, IFNULL, NULLIF and COALESCE. Each
// evaluates only the branches it needs and copies the chosen branch into its result.
#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbtypefuncs.h"
#include "types/kdbvalueconv.h"

namespace kdb {

// Copies source into result. A NULL source makes result NULL. When the data types match (and the
// subtypes too, for intervals and LOBs) and result has no declared length, a Decimal is rounded to
// result's scale and any other type is copied as raw bytes. Every other case goes through Assign.
void CopyValue(const TKDBValue& source, TKDBValue& result) {
  if (source.GetIsNull()) {
    result.SetIsNull(true);
    return;
  }
  const int32_t type = result.DataType();
  const bool same = source.DataType() == type && (!IsIntervalType(type) || source.Subtype() == result.Subtype()) &&
                    (type != TypeLob || source.Subtype() == result.Subtype());
  if (!same || result.HasDeclaredLength()) {
    result.Assign(source);
  } else if (type == TypeDecimal) {
    result.SetDecimal(RoundDecimal(source.GetDecimal(), result.Scale()));
  } else {
    result.SetBytes(source.GetBytesBuffer());
  }
}

void TKDBExprEvaluator::FnCaseWhen(TKDBExprToken& node) {
  const TKDBValue* operand = Arg(node, kCaseOperand);
  // Children from kCaseFirstWhen come in WHEN/THEN pairs, and the i + 1 bound stops before a WHEN
  // that has no THEN. With an operand, each WHEN value is compared by CompareOperands under the
  // evaluator's NULL setting. Without one, each WHEN is evaluated as a condition. The first match
  // wins.
  for (size_t i = kCaseFirstWhen; i + 1 < node.ChildCount(); i += 2) {
    bool match = false;
    if (operand != nullptr) {
      match = CompareOperands(*operand, *Arg(node, i), standard_null_behavior_) == 0;
    } else {
      match = EvaluateCondition(*node.Child(i));
    }
    if (match) {
      CopyValue(*Arg(node, i + 1), *node.Value());
      return;
    }
  }
  const TKDBValue* otherwise = Arg(node, kCaseElse);
  // When no WHEN matched, the result is the ELSE value, or NULL if there is no ELSE.
  if (otherwise == nullptr) {
    node.Value()->SetIsNull(true);
  } else {
    CopyValue(*otherwise, *node.Value());
  }
}

void TKDBExprEvaluator::FnIf(TKDBExprToken& node) {
  const size_t branch = EvaluateCondition(*node.Child(kIfTest)) ? kIfThen : kIfElse;
  CopyValue(*Arg(node, branch), *node.Value());
}

void TKDBExprEvaluator::FnIfNull(TKDBExprToken& node) {
  // A NULL kIfTest argument picks kIfThen; any other value picks kIfElse.
  const size_t branch = Arg(node, kIfTest)->GetIsNull() ? kIfThen : kIfElse;
  CopyValue(*Arg(node, branch), *node.Value());
}

void TKDBExprEvaluator::FnNullIf(TKDBExprToken& node) {
  const TKDBValue* a = Arg(node, kFirstArg);
  const TKDBValue* b = Arg(node, kSecondArg);
  // When either side is NULL, or the sides differ, the result is a copy of the first argument.
  if (!a->GetIsNull() && !b->GetIsNull() && CompareOperands(*a, *b, true) == 0) {
    node.Value()->SetIsNull(true);
    return;
  }
  CopyValue(*a, *node.Value());
}

void TKDBExprEvaluator::FnCoalesce(TKDBExprToken& node) {
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    const TKDBValue* value = Arg(node, i);
    // Absent children and NULL values are skipped; when none is left, the result is NULL.
    if (value != nullptr && !value->GetIsNull()) {
      CopyValue(*value, *node.Value());
      return;
    }
  }
  node.Value()->SetIsNull(true);
}

}  // namespace kdb
