// Operator and predicate handlers of the expression evaluator.
#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"

namespace kdb {

namespace {

// Three-valued truth of a Boolean operand: empty for NULL.
inline std::optional<bool> TruthOf(const TKDBValue& value) {
  // The flag is checked first, so the Boolean payload of a NULL operand is never read.
  if (value.GetIsNull()) return std::nullopt;
  return value.GetBoolean();
}

std::optional<bool> Negate(std::optional<bool> truth) {
  if (!truth.has_value()) return std::nullopt;
  return !*truth;
}

}  // namespace

// --- Arithmetic ---

void TKDBExprEvaluator::Arithmetic(TKDBExprToken& node, TArithmetic apply) {
  // All five binary arithmetic operators go through here. A NULL operand ends the call in
  // NullResult. Otherwise the routine writes into the node's value, whose type validation has
  // already set.
  const TKDBValue* left = Arg(node, kLeftOperand);
  const TKDBValue* right = Arg(node, kRightOperand);
  if (NullResult(node, left, right)) return;
  apply(*left, *right, *node.Value());
}

void TKDBExprEvaluator::OpAdd(TKDBExprToken& node) { Arithmetic(node, AddValues); }
void TKDBExprEvaluator::OpSubtract(TKDBExprToken& node) { Arithmetic(node, SubtractValues); }
void TKDBExprEvaluator::OpMultiply(TKDBExprToken& node) { Arithmetic(node, MultiplyValues); }
void TKDBExprEvaluator::OpDivide(TKDBExprToken& node) { Arithmetic(node, DivideValues); }
void TKDBExprEvaluator::OpMod(TKDBExprToken& node) { Arithmetic(node, ModValues); }

void TKDBExprEvaluator::OpNegate(TKDBExprToken& node) {
  const TKDBValue* operand = Arg(node, kUnaryOperand);
  if (NullResult(node, operand)) return;
  NegateValue(*operand, *node.Value());
}

// When the child is a subtraction, the interval is computed from that subtraction's own operands
// through IntervalDifference rather than from its result. Any other child is simply converted into
// the interval type by Assign.
void TKDBExprEvaluator::OpIntervalQualifier(TKDBExprToken& node) {
  // The child is the parenthesised difference; its operands give the interval.
  TKDBExprToken* difference = node.Child(kUnaryOperand);
  if (difference == nullptr || difference->Kind() != nkBinaryOperator || difference->Code() != opSubtract) {
    const TKDBValue* operand = Arg(node, kUnaryOperand);
    if (NullResult(node, operand)) return;
    node.Value()->Assign(*operand);
    return;
  }
  const TKDBValue* left = Arg(*difference, kLeftOperand);
  const TKDBValue* right = Arg(*difference, kRightOperand);
  if (NullResult(node, left, right)) return;
  IntervalDifference(*left, *right, *node.Value());
}

// --- Logic ---

void TKDBExprEvaluator::OpAnd(TKDBExprToken& node) {
  const TKDBValue* left = Arg(node, kLeftOperand);
  // In non-standard mode a NULL left operand passes the right operand's Boolean through: NULL AND
  // TRUE gives TRUE.
  if (!standard_null_behavior_) {
    // A NULL left operand reads as FALSE except that the result is the right operand's truth.
    if (left->GetIsNull()) {
      node.Value()->SetBoolean(Arg(node, kRightOperand)->GetBoolean());
      return;
    }
    node.Value()->SetBoolean(left->GetBoolean() && Arg(node, kRightOperand)->GetBoolean());
    return;
  }
  const std::optional<bool> a = TruthOf(*left);
  // FALSE decides AND on its own, so the right operand is not read. In standard mode NULL AND
  // FALSE is FALSE, while NULL AND TRUE stays unknown.
  if (a == false) {
    node.Value()->SetBoolean(false);
    return;
  }
  const std::optional<bool> b = TruthOf(*Arg(node, 1));
  if (b == false) {
    node.Value()->SetBoolean(false);
  } else {
    SetTruth(node, a.has_value() && b.has_value() ? std::optional<bool>(true) : std::nullopt);
  }
}

void TKDBExprEvaluator::OpOr(TKDBExprToken& node) {
  const TKDBValue* left = Arg(node, kLeftOperand);
  if (!standard_null_behavior_) {
    node.Value()->SetBoolean(left->GetBoolean() || Arg(node, kRightOperand)->GetBoolean());
    return;
  }
  const std::optional<bool> a = TruthOf(*left);
  // TRUE decides OR on its own; NULL OR FALSE stays unknown, and only two known FALSE operands
  // give FALSE.
  if (a == true) {
    node.Value()->SetBoolean(true);
    return;
  }
  const std::optional<bool> b = TruthOf(*Arg(node, 1));
  if (b == true) {
    node.Value()->SetBoolean(true);
  } else {
    SetTruth(node, a.has_value() && b.has_value() ? std::optional<bool>(false) : std::nullopt);
  }
}

void TKDBExprEvaluator::OpNot(TKDBExprToken& node) {
  const TKDBValue* operand = Arg(node, kUnaryOperand);
  // NOT of NULL is handled by NullResult; otherwise the Boolean is inverted.
  if (NullResult(node, operand)) return;
  node.Value()->SetBoolean(!operand->GetBoolean());
}

// --- Comparisons and predicates ---

void TKDBExprEvaluator::OpCompare(TKDBExprToken& node) {
  const TKDBValue* left = Arg(node, kLeftOperand);
  const TKDBValue* right = Arg(node, kRightOperand);
  // CompareOperands gives no order when the comparison is unknown under the current NULL mode, and
  // the truth then stays unknown.
  const std::optional<int> order = CompareOperands(*left, *right, standard_null_behavior_);
  SetTruth(node, order.has_value() ? std::optional<bool>(HoldsOrder(node.Code(), *order)) : std::nullopt);
}

void TKDBExprEvaluator::OpBetween(TKDBExprToken& node) {
  const TKDBValue* subject = Arg(node, kPredicateSubject);
  const TKDBValue* low = Arg(node, kBetweenLow);
  const TKDBValue* high = Arg(node, kBetweenHigh);
  // above compares the subject with the low bound and below compares it with the high bound. 5
  // BETWEEN 7 AND NULL is FALSE, because above is -1, while 5 BETWEEN 1 AND NULL stays unknown.
  const std::optional<int> above = CompareOperands(*subject, *low, standard_null_behavior_);
  const std::optional<int> below = CompareOperands(*subject, *high, standard_null_behavior_);
  std::optional<bool> truth;
  if (above == -1 || below == 1) {
    truth = false;  // outside on a known side: FALSE even when the other bound is NULL
  } else if (above.has_value() && below.has_value()) {
    truth = true;
  }
  // Negate keeps an unknown truth unknown, so NOT BETWEEN over a NULL bound is unknown as well.
  SetTruth(node, node.Code() == opNotBetween ? Negate(truth) : truth);
}

void TKDBExprEvaluator::OpIn(TKDBExprToken& node) {
  const TKDBValue* subject = Arg(node, kPredicateSubject);
  std::optional<bool> truth;
  // In standard mode a NULL subject makes IN unknown without looking at the list.
  if (standard_null_behavior_ && subject->GetIsNull()) {
    truth = std::nullopt;
  } else if (node.Child(kInFirstElement) != nullptr && IsQueryExpression(*node.Child(kInFirstElement))) {
    truth = EvaluateInSubquery(*subject, *node.Child(kInFirstElement));
  } else {
    truth = false;
    // The scan stops at the first equal element. Absent elements, and in standard mode NULL ones,
    // are skipped, so 1 IN (2, NULL) gives FALSE. An unknown comparison does not equal 0 and
    // counts as no match.
    for (size_t i = kInFirstElement; i < node.ChildCount() && !*truth; ++i) {
      const TKDBValue* element = Arg(node, i);
      if (element == nullptr || (standard_null_behavior_ && element->GetIsNull())) continue;
      truth = CompareOperands(*subject, *element, standard_null_behavior_) == 0;
    }
  }
  SetTruth(node, node.Code() == opNotIn ? Negate(truth) : truth);
}

void TKDBExprEvaluator::OpIsNull(TKDBExprToken& node) {
  // IS NULL and IS NOT NULL always give TRUE or FALSE, never NULL.
  const bool is_null = Arg(node, kPredicateSubject)->GetIsNull();
  node.Value()->SetBoolean(node.Code() == opIsNull ? is_null : !is_null);
}

void TKDBExprEvaluator::OpLike(TKDBExprToken& node) {
  const TKDBValue* subject = Arg(node, kPredicateSubject);
  const TKDBValue* pattern = Arg(node, kLikePattern);
  const TKDBValue* escape = Arg(node, kLikeEscape);
  if (NullResult(node, subject, pattern, escape)) return;
  std::optional<char> escape_char;
  // Only the first byte of the escape value is used; an empty escape text means there is no escape
  // character.
  if (escape != nullptr && !escape->GetStringBuffer().empty()) escape_char = escape->GetStringBuffer()[0];
  std::string subject_text;
  std::string pattern_text;
  // Non-text operands are matched in their text form. The scratch strings are declared in this
  // scope because the views can point into them. The subject's collation governs the comparison.
  const bool match = LikeMatch(TextView(*subject, subject_text), TextView(*pattern, pattern_text), escape_char,
                               subject->Collation());
  node.Value()->SetBoolean(node.Code() == opNotLike ? !match : match);
}

void TKDBExprEvaluator::OpContains(TKDBExprToken& node) {
  const uint8_t code = node.Code();
  const bool any = code == opContainsAny || code == opNotContainsAny;
  // EvaluateContains does the search, told whether any element or all of them must be found; the
  // two NOT codes invert its answer.
  const bool found = EvaluateContains(node, any);
  node.Value()->SetBoolean(code == opNotContains || code == opNotContainsAny ? !found : found);
}

}  // namespace kdb
