// The operator half of the typer: operators, predicates and the inference of "?" and NULL operands
// from the other operand of their operator.
#include <initializer_list>
#include <optional>
#include <string>

#include "sql/kdbexprtyper.h"
#include "sql/kdbtypecompat.h"

namespace kdb {

namespace {

// A "?" counts as untyped only until InferParameter has given it a type; after that it is treated
// like any typed operand.
bool IsUntypedParam(const TKDBExprToken& node) {
  return node.Kind() == nkDynamicParam && node.DataType() == TypeUnknown;
}

bool IsComparison(uint8_t op) {
  return op == opEqual || op == opNotEqual || op == opLess || op == opLessOrEqual || op == opGreater ||
         op == opGreaterOrEqual;
}

// Decides the result when both operands are NULL: comparisons, AND and OR still give Boolean, and
// every other operator gives no type, so the NULL carries outward.
bool GivesBoolean(uint8_t op) { return IsComparison(op) || op == opAnd || op == opOr; }

// The type a "?" takes from the other operand: the other's type, except that a scale factor for an
// interval is a count (Integer) and the operands of AND and OR are Boolean.
TKDBTypeDescriptor InferredFrom(uint8_t op, const TKDBTypeDescriptor& other) {
  // For example, in "? AND x" the "?" becomes Boolean whatever x is.
  if (op == opAnd || op == opOr) return SimpleTypeDescriptor(TypeBoolean);
  // In "interval * ?" the "?" is a scale factor and becomes Integer rather than taking the
  // interval's type.
  if ((op == opMultiply || op == opDivide || op == opMod) && IsIntervalType(other.DataType())) {
    return SimpleTypeDescriptor(TypeInteger);
  }
  return other;
}

}  // namespace

void TKDBExprTyper::TypeNode(TKDBExprToken& node) {
  switch (node.Kind()) {
    case nkBinaryOperator:
      TypeBinaryOperator(node);
      return;
    case nkUnaryOperator:
      // The interval qualifier is a unary node, but it types a whole subtraction rather than one
      // operand.
      if (node.Code() == opIntervalQualifier) {
        TypeIntervalQualifier(node);
      } else {
        TypeUnary(node);
      }
      return;
    case nkPredicate:
      TypePredicate(node);
      return;
    case nkFunction:
      TypeFunction(node);
      return;
    case nkRowValue:
      // A row value is typed member by member and gets no type of its own; the pairing with the
      // other side happens in TypeRowOperands.
      for (size_t i = 0; i < node.ChildCount(); ++i) {
        if (node.Child(i) != nullptr) TypeNode(*node.Child(i));
      }
      return;
    case nkArrayElement:
      // The array index is typed as an Integer value.
      TypeValueFor(node.Child(kArrayIndex), SimpleTypeDescriptor(TypeInteger));
      return;
    case nkUserFunction:
      for (size_t i = 0; i < node.ChildCount(); ++i) TypeExpression(node.Child(i));
      return;
    case nkQuerySpecification:
      TypeQuery(node);
      return;
    default:  // constants carry their literal type, references the type name resolution gave them
      return;
  }
}

void TKDBExprTyper::TypeBinaryOperator(TKDBExprToken& top) {
  if (!IsChainLink(top)) return;
  // An operator chain is typed from its innermost link outwards, each link after both its operands.
  TKDBExprToken* link = &InnermostLink(top);
  // Only the innermost left operand is typed directly. Each outer link's left operand is the link
  // that the previous pass has just typed.
  TypeNode(*link->Child(kLeftOperand));
  for (;;) {
    TypeNode(*link->Child(kRightOperand));
    SetNodeType(*link, TypeOperands(link->Code(), *link->Child(kLeftOperand), *link->Child(kRightOperand)));
    if (link == &top) return;
    // Walks outwards through the owners until the top link has its type.
    link = link->Owner();
  }
}

TKDBTypeDescriptor TKDBExprTyper::TypeOperands(uint8_t op, TKDBExprToken& left, TKDBExprToken& right) {
  // Row values are diverted before any parameter inference, so a "?" is never inferred against a
  // whole row.
  if (left.Kind() == nkRowValue || right.Kind() == nkRowValue) return TypeRowOperands(op, left, right);
  const TKDBTypeDescriptor boolean = SimpleTypeDescriptor(TypeBoolean);
  // For example, in "? + 1" the "?" takes the type of 1. If both sides are "?", or the other side
  // is untyped too, there is nothing to infer from.
  if (IsUntypedParam(left)) {
    if (IsUntypedParam(right) || right.DataType() == TypeUnknown) Fail(left, kMsgParamNotInferred);
    InferParameter(left, InferredFrom(op, NodeTypeDescriptor(right)));
  }
  // This runs after the left inference, so a right "?" can only fail here when the left side is a
  // NULL.
  if (IsUntypedParam(right)) {
    if (left.DataType() == TypeUnknown) Fail(right, kMsgParamNotInferred);
    InferParameter(right, InferredFrom(op, NodeTypeDescriptor(left)));
  }
  // An operand without a type is a NULL (a NULL constant or an expression of NULLs only).
  const bool left_null = left.DataType() == TypeUnknown;
  const bool right_null = right.DataType() == TypeUnknown;
  auto left_accepted = [op](const TKDBTypeDescriptor& t) { return OperatorAcceptsLeft(op, t); };
  if (left_null && right_null) return GivesBoolean(op) ? boolean : TKDBTypeDescriptor{};
  // With one NULL, the typed side is checked as a left operand even when it stands on the right.
  // The NULL adopts its type, and the result is that of the type paired with itself. For example,
  // NULL + 5 is typed as Integer + Integer.
  if (left_null || right_null) {
    TKDBExprToken& typed = left_null ? right : left;
    const TKDBTypeDescriptor type = NodeTypeDescriptor(typed);
    if (!OperatorAcceptsLeft(op, type)) FailExpected(typed, AcceptedTypeNames(left_accepted));
    AdoptNull(left_null ? left : right, type);
    if (std::optional<TKDBTypeDescriptor> same = OperatorResult(op, type, type)) return *same;
    return GivesBoolean(op) ? boolean : type;
  }
  const TKDBTypeDescriptor left_type = NodeTypeDescriptor(left);
  // The left operand is checked first, so its message lists every acceptable left type. The right
  // operand's message then lists only the types valid after this left type.
  if (!OperatorAcceptsLeft(op, left_type)) FailExpected(left, AcceptedTypeNames(left_accepted));
  std::optional<TKDBTypeDescriptor> result = OperatorResult(op, left_type, NodeTypeDescriptor(right));
  if (!result) {
    FailExpected(right, AcceptedTypeNames([&](const TKDBTypeDescriptor& t) {
                   return OperatorAcceptsRight(op, left_type, t);
                 }));
  }
  return *result;
}

TKDBTypeDescriptor TKDBExprTyper::TypeRowOperands(uint8_t op, TKDBExprToken& left, TKDBExprToken& right) {
  // If both sides are row values, the left one is taken as the row.
  TKDBExprToken& row = left.Kind() == nkRowValue ? left : right;
  TKDBExprToken& other = left.Kind() == nkRowValue ? right : left;
  if (!IsComparison(op)) Fail(row, kMsgRowValuesNotAllowed);
  // A row compared with a query gets Boolean here, and its members are not matched.
  if (other.Kind() == nkQuerySpecification) return SimpleTypeDescriptor(TypeBoolean);  // columns checked at run time
  if (other.Kind() != nkRowValue || other.ChildCount() != row.ChildCount()) Fail(right, kMsgRowValueMembers);
  // Members are paired by position and each pair is typed with the same comparison. The member
  // results are discarded, and a pair with an absent member is skipped.
  for (size_t i = 0; i < left.ChildCount(); ++i) {
    if (left.Child(i) != nullptr && right.Child(i) != nullptr) TypeOperands(op, *left.Child(i), *right.Child(i));
  }
  return SimpleTypeDescriptor(TypeBoolean);
}

void TKDBExprTyper::TypeUnary(TKDBExprToken& node) {
  TKDBExprToken* operand = node.Child(kUnaryOperand);
  // Without an operand the node is left untyped.
  if (operand == nullptr) return;
  TypeNode(*operand);
  if (node.Code() == opNot) {
    const TKDBTypeDescriptor boolean = SimpleTypeDescriptor(TypeBoolean);
    // A "?" or NULL operand of NOT becomes Boolean; any other operand must already be Boolean.
    InferParameter(*operand, boolean);
    AdoptNull(*operand, boolean);
    if (operand->DataType() != TypeBoolean) FailExpected(*operand, boolean.Name());
    SetNodeType(node, boolean);
    return;
  }
  // Unary minus: numbers and intervals keep their type.
  RequireTyped(*operand);
  const TKDBTypeDescriptor type = NodeTypeDescriptor(*operand);
  auto accepted = [](const TKDBTypeDescriptor& t) {
    return IsNumberType(t.DataType()) || IsIntervalType(t.DataType());
  };
  // A NULL operand passes, and the node then stays untyped. A number or interval keeps its exact
  // type, so the negation of a SmallInt is still a SmallInt.
  if (type.DataType() != TypeUnknown && !accepted(type)) FailExpected(*operand, AcceptedTypeNames(accepted));
  SetNodeType(node, type);
}

// (a - b) qualifier: the difference of two dates, of a timestamp and a date or timestamp, or, for a
// day-time qualifier without DAY, also of two times.
void TKDBExprTyper::TypeIntervalQualifier(TKDBExprToken& node) {
  TKDBExprToken* difference = node.Child(kUnaryOperand);
  if (difference == nullptr) return;
  TypeNode(*difference);
  RequireTyped(*difference);
  const TKDBTypeDescriptor qualifier = NodeTypeDescriptor(node);
  // For example, an HOUR TO SECOND qualifier also allows Time - Time, but a qualifier that
  // includes DAY does not.
  const bool times = qualifier.DataType() == TypeDayTimeInterval && (qualifier.Subtype() & kIntervalDay) == 0;
  auto left_accepted = [times](const TKDBTypeDescriptor& t) {
    return t.DataType() == TypeDate || t.DataType() == TypeTimestamp || (times && t.DataType() == TypeTime);
  };
  // The operand must be a subtraction node itself. Anything else is reported with the accepted
  // left types.
  if (difference->Kind() != nkBinaryOperator || difference->Code() != opSubtract) {
    FailExpected(*difference, AcceptedTypeNames(left_accepted));
  }
  const TKDBExprToken& left = *difference->Child(kLeftOperand);
  const TKDBExprToken& right = *difference->Child(kRightOperand);
  const TKDBTypeDescriptor left_type = NodeTypeDescriptor(left);
  if (!left_accepted(left_type)) FailExpected(left, AcceptedTypeNames(left_accepted));
  auto right_accepted = [&left_type](const TKDBTypeDescriptor& t) {
    // A Timestamp may have a Date or Timestamp subtracted from it. Any other left type needs the
    // same type on the right, so Date - Timestamp is refused.
    if (left_type.DataType() == TypeTimestamp) return t.DataType() == TypeDate || t.DataType() == TypeTimestamp;
    return t.DataType() == left_type.DataType();
  };
  if (!right_accepted(NodeTypeDescriptor(right))) FailExpected(right, AcceptedTypeNames(right_accepted));
  // The node keeps the qualifier type it already carries.
  SetNodeType(node, qualifier);
}

void TKDBExprTyper::TypePredicate(TKDBExprToken& node) {
  TKDBExprToken* subject = node.Child(kPredicateSubject);
  if (subject == nullptr) return;
  // Every child, including the subject, is typed before the checks for each kind of predicate.
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    if (node.Child(i) != nullptr) TypeNode(*node.Child(i));
  }
  switch (node.Code()) {
    case opBetween:
    case opNotBetween:
      for (size_t i = kBetweenLow; i < node.ChildCount(); ++i) {
        // Each bound is paired with the subject as "<=", so a "?" bound takes the subject's type,
        // or the subject takes the bound's type.
        if (node.Child(i) != nullptr) TypeOperands(opLessOrEqual, *subject, *node.Child(i));
      }
      break;
    case opIn:
    case opNotIn:
      for (size_t i = kInFirstElement; i < node.ChildCount(); ++i) {
        if (node.Child(i) != nullptr) TypeOperands(opEqual, *subject, *node.Child(i));
      }
      break;
    case opLike:
    case opNotLike:
      TypeLike(node);
      break;
    case opContains:
    case opContainsAny:
    case opNotContains:
    case opNotContainsAny:
      // The CONTAINS term is typed as a Character value.
      TypeValueFor(node.Child(kContainsTerm), SimpleTypeDescriptor(TypeCharacter));
      break;
    default:  // IS NULL, IS NOT NULL
      break;
  }
  // The subject must be typed for every predicate kind, IS NULL included.
  RequireTyped(*subject);
  SetNodeType(node, SimpleTypeDescriptor(TypeBoolean));
}

// x LIKE pattern [ESCAPE c]: texts on both sides; a constant escape is one character.
void TKDBExprTyper::TypeLike(TKDBExprToken& node) {
  TKDBExprToken& subject = *node.Child(kPredicateSubject);
  TKDBExprToken* pattern = node.Child(kLikePattern);
  if (pattern == nullptr) return;
  const TKDBTypeDescriptor text = SimpleTypeDescriptor(TypeCharacter);
  if (IsUntypedParam(subject) && pattern->DataType() == TypeUnknown) Fail(subject, kMsgParamNotInferred);
  // The order matters. The subject "?" is inferred from the pattern first. The pattern "?" then
  // takes the subject's type, or Character when the subject is still untyped. Only after that do
  // the NULLs adopt types. For example, in NULL LIKE ? the pattern becomes Character, and then the
  // NULL does too.
  InferParameter(subject, NodeTypeDescriptor(*pattern));
  InferParameter(*pattern, subject.DataType() == TypeUnknown ? text : NodeTypeDescriptor(subject));
  AdoptNull(subject, pattern->DataType() == TypeUnknown ? text : NodeTypeDescriptor(*pattern));
  AdoptNull(*pattern, NodeTypeDescriptor(subject));
  auto accepted = [](const TKDBTypeDescriptor& t) { return IsTextType(t.DataType(), t.Subtype()); };
  for (const TKDBExprToken* operand : std::initializer_list<const TKDBExprToken*>{&subject, pattern}) {
    const TKDBTypeDescriptor type = NodeTypeDescriptor(*operand);
    // An untyped operand passes; any typed one must be text.
    if (type.DataType() != TypeUnknown && !accepted(type)) FailExpected(*operand, AcceptedTypeNames(accepted));
  }
  if (TKDBExprToken* escape = node.Child(kLikeEscape)) {
    TKDBTypeDescriptor character = SimpleTypeDescriptor(TypeCharacter, SubtypeFixed);
    // The escape is typed as a fixed Character of length 1. CheckSingleCharacter then checks the
    // text length of a non-NULL Character constant only.
    character.SetLength(1);
    TypeValueFor(escape, character);
    CheckSingleCharacter(escape);
  }
}

}  // namespace kdb
