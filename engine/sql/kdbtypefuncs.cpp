// The function half of the typer: argument counts and families of the built-in functions and the
// type of their results.
//
// Result types the function descriptions leave open are chosen here: the string functions keep the
// type of the string they work on (REPEAT, REPLACE and QUOTEDSTR give an unbounded VarChar, or a
// CLOB for a CLOB, since they can grow it); ROUND, TRUNCATE, ABS, CEIL and FLOOR keep their argument's
// type; the trigonometric, logarithmic and power functions, RAND, STDDEV and AVG of integer types give
// Float; LENGTH, POSITION, OCCURS, EXTRACT, SIGN, COUNT and the cursor counters give Integer;
// LASTIDENTITY gives BigInt; SUM and RUNSUM keep their argument's type (SmallInt widened to Integer);
// LIST gives an unbounded VarChar; CASE, IF, IFNULL and COALESCE give the type of their first non-NULL
// branch, widened over numeric branches as "+" widens numbers.
#include <algorithm>
#include <array>
#include <vector>

#include "sql/kdbexprtyper.h"
#include "sql/kdbtypecompat.h"
#include "sql/kdbtypefuncs.h"

namespace kdb {

namespace {

// Families an argument must belong to.
enum class Arg : uint8_t { kNone, kAny, kNumber, kInteger, kText, kTextOrBinary, kMoment, kName };

// Result rules beyond a fixed type code.
constexpr int32_t kFirstArgument = -1;   // the first argument's type
constexpr int32_t kGrownFirst = -2;      // an unbounded text of the first argument's kind
constexpr int32_t kGrownThird = -3;      // an unbounded text of the third argument's kind

struct FunctionRule {
  uint8_t code;
  uint8_t minimum;
  uint8_t maximum;
  std::array<Arg, 3> args;
  int32_t result;  // a type code or one of the rules above
  int32_t subtype;
};

constexpr Arg N = Arg::kNumber, I = Arg::kInteger, T = Arg::kText, B = Arg::kTextOrBinary, M = Arg::kMoment;
constexpr Arg A = Arg::kAny, K = Arg::kName, X = Arg::kNone;

constexpr FunctionRule kRules[] = {
    {fcAbs, 1, 1, {N, X, X}, kFirstArgument, 0},
    {fcCeil, 1, 1, {N, X, X}, kFirstArgument, 0},
    {fcFloor, 1, 1, {N, X, X}, kFirstArgument, 0},
    {fcAcos, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcAsin, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcAtan, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcCos, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcCot, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcSin, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcTan, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcDegrees, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcRadians, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcExp, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcLn, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcLog10, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcSqrt, 1, 1, {N, X, X}, TypeFloat, 0},
    {fcSign, 1, 1, {N, X, X}, TypeInteger, 0},
    {fcAtan2, 2, 2, {N, N, X}, TypeFloat, 0},
    {fcPower, 2, 2, {N, N, X}, TypeFloat, 0},
    {fcPi, 0, 0, {X, X, X}, TypeFloat, 0},
    {fcRand, 0, 1, {I, X, X}, TypeFloat, 0},
    {fcRound, 1, 2, {N, I, X}, kFirstArgument, 0},
    {fcTruncate, 1, 2, {N, I, X}, kFirstArgument, 0},
    {fcSubstring, 2, 3, {B, I, I}, kFirstArgument, 0},
    {fcLeft, 2, 2, {B, I, X}, kFirstArgument, 0},
    {fcRight, 2, 2, {B, I, X}, kFirstArgument, 0},
    {fcRepeat, 2, 2, {T, I, X}, kGrownFirst, 0},
    {fcPosition, 2, 2, {T, T, X}, TypeInteger, 0},
    {fcOccurs, 2, 2, {T, T, X}, TypeInteger, 0},
    {fcReplace, 3, 3, {T, T, T}, kGrownThird, 0},
    {fcQuotedStr, 1, 2, {T, T, X}, kGrownFirst, 0},
    {fcTrim, 1, 2, {T, T, X}, kFirstArgument, 0},
    {fcAllTrim, 1, 2, {T, T, X}, kFirstArgument, 0},
    {fcLTrim, 1, 2, {T, T, X}, kFirstArgument, 0},
    {fcRTrim, 1, 2, {T, T, X}, kFirstArgument, 0},
    {fcUpper, 1, 1, {T, X, X}, kFirstArgument, 0},
    {fcLower, 1, 1, {T, X, X}, kFirstArgument, 0},
    {fcLength, 1, 1, {B, X, X}, TypeInteger, 0},
    {fcCurrentDate, 0, 0, {X, X, X}, TypeDate, 0},
    {fcCurrentTime, 0, 0, {X, X, X}, TypeTime, 0},
    {fcCurrentTimestamp, 0, 0, {X, X, X}, TypeTimestamp, 0},
    {fcCurrentGuid, 0, 0, {X, X, X}, TypeCharacter, SubtypeGuid},
    {fcCurrentUser, 0, 0, {X, X, X}, TypeCharacter, 0},
    {fcCurrentDatabase, 0, 0, {X, X, X}, TypeCharacter, 0},
    {fcCurrentComputer, 0, 0, {X, X, X}, TypeCharacter, 0},
    {fcCurrentVersion, 0, 0, {X, X, X}, TypeCharacter, 0},
    {fcErrorMsg, 0, 0, {X, X, X}, TypeCharacter, 0},
    {fcOperation, 0, 0, {X, X, X}, TypeCharacter, 0},
    {fcErrorCode, 0, 0, {X, X, X}, TypeInteger, 0},
    {fcAborted, 0, 0, {X, X, X}, TypeBoolean, 0},
    {fcLoadingUpdates, 0, 0, {X, X, X}, TypeBoolean, 0},
    {fcBof, 1, 1, {K, X, X}, TypeBoolean, 0},
    {fcEof, 1, 1, {K, X, X}, TypeBoolean, 0},
    {fcSensitive, 1, 1, {K, X, X}, TypeBoolean, 0},
    {fcStmtResult, 1, 1, {K, X, X}, TypeBoolean, 0},
    {fcRowCount, 1, 1, {K, X, X}, TypeInteger, 0},
    {fcColumnCount, 1, 1, {K, X, X}, TypeInteger, 0},
    {fcRowsAffected, 1, 1, {K, X, X}, TypeInteger, 0},
    {fcCardinality, 1, 1, {K, X, X}, TypeInteger, 0},
    {fcColumnName, 2, 2, {K, I, X}, TypeCharacter, 0},
    {fcInTransaction, 0, 1, {A, X, X}, TypeBoolean, 0},
    {fcLastIdentity, 2, 2, {A, A, X}, TypeBigInt, 0},
    {fcExists, 1, 1, {A, X, X}, TypeBoolean, 0},
};

const FunctionRule* FindRule(uint8_t code) {
  if (code >= fcExtractYear && code <= fcExtractMSecond) {
    static constexpr FunctionRule kExtract{fcExtract, 1, 1, {M, X, X}, TypeInteger, 0};
    return &kExtract;
  }
  for (const FunctionRule& rule : kRules) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}

bool InFamily(Arg family, const TKDBTypeDescriptor& t) {
  const int32_t code = t.DataType();
  switch (family) {
    case Arg::kNumber:
      return IsNumberType(code);
    case Arg::kInteger:
      return IsIntegerType(code);
    case Arg::kText:
      return IsTextType(code, t.Subtype());
    case Arg::kTextOrBinary:
      return IsTextType(code, t.Subtype()) || IsBinaryType(code, t.Subtype());
    case Arg::kMoment:
      return code == TypeDate || code == TypeTime || code == TypeTimestamp || IsIntervalType(code);
    default:
      return true;
  }
}

// An unbounded text of the kind of `source`: CLOB for a CLOB, else VarChar; the collation is kept.
TKDBTypeDescriptor GrownText(const TKDBTypeDescriptor& source) {
  const bool lob = source.DataType() == TypeLob;
  TKDBTypeDescriptor result = SimpleTypeDescriptor(lob ? TypeLob : TypeCharacter, lob ? SubtypeClob : SubtypeVarying);
  result.SetCollation(source.Collation());
  return result;
}

// The common type of two branches: numbers widen as "+" widens them, texts of different shapes
// become a VarChar long enough for both; otherwise the first branch's type stands.
TKDBTypeDescriptor WidenBranch(const TKDBTypeDescriptor& result, const TKDBTypeDescriptor& branch) {
  if (IsNumberType(result.DataType()) && IsNumberType(branch.DataType())) {
    return OperatorResult(opAdd, result, branch).value_or(result);
  }
  if (result.DataType() == TypeCharacter && branch.DataType() == TypeCharacter && !(result == branch)) {
    TKDBTypeDescriptor text = SimpleTypeDescriptor(TypeCharacter, SubtypeVarying);
    if (result.Length() > 0 && branch.Length() > 0) text.SetLength(std::max(result.Length(), branch.Length()));
    text.SetCollation(result.Collation());
    return text;
  }
  return result;
}

}  // namespace

bool IsAggregateCode(uint8_t code) {
  return code == fcAvg || code == fcCount || code == fcList || code == fcMax || code == fcMin ||
         code == fcRunSum || code == fcStdDev || code == fcSum || code == fcSumSquares;
}

void TKDBExprTyper::TypeFunction(TKDBExprToken& node) {
  const uint8_t code = node.Code();
  if (IsAggregateCode(code)) {
    TypeAggregate(node);
    return;
  }
  switch (code) {
    case fcCast:
      TypeCast(node);
      return;
    case fcCase:
      TypeCase(node);
      return;
    case fcIf:  // the test is a condition
      CheckArgumentCount(node, 3, 3);
      TypeCondition(node.Child(kIfTest));
      TypeBranches(node, kIfThen, 1, true);
      return;
    case fcIfNull:  // the test is any value
      CheckArgumentCount(node, 3, 3);
      TypeExpression(node.Child(kIfTest));
      TypeBranches(node, kIfThen, 1, false);
      return;
    case fcCoalesce:
      if (node.ChildCount() < 2) Fail(node, kMsgCoalesceArguments);
      CheckArgumentCount(node, node.ChildCount(), node.ChildCount());
      TypeBranches(node, kFirstArg, 1, false);
      return;
    case fcNullIf:
      TypeNullIf(node);
      return;
    case fcConcat:
      CheckArgumentCount(node, 2, 2);
      TypeNode(*node.Child(kFirstArg));
      TypeNode(*node.Child(kSecondArg));
      SetNodeType(node, TypeOperands(opAdd, *node.Child(kFirstArg), *node.Child(kSecondArg)));
      return;
    default:
      TypeSimpleFunction(node);
      return;
  }
}

void TKDBExprTyper::CheckArgumentCount(const TKDBExprToken& node, size_t minimum, size_t maximum) {
  if (node.ChildCount() < minimum) Fail(node, kMsgInvalidParamCount);
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    const bool present = node.Child(i) != nullptr;
    if ((i < minimum && !present) || (i >= maximum && present)) Fail(node, kMsgInvalidParamCount);
  }
}

void TKDBExprTyper::TypeSimpleFunction(TKDBExprToken& node) {
  const FunctionRule* rule = FindRule(node.Code());
  if (rule == nullptr) Fail(node, kMsgInvalidParamCount);  // a code no function has
  CheckArgumentCount(node, rule->minimum, rule->maximum);
  for (size_t i = 0; i < node.ChildCount() && i < rule->args.size(); ++i) {
    TKDBExprToken* argument = node.Child(i);
    const Arg family = rule->args[i];
    if (argument == nullptr || family == Arg::kName) continue;
    TypeNode(*argument);
    if (family == Arg::kInteger) InferParameter(*argument, SimpleTypeDescriptor(TypeInteger));
    if (family == Arg::kText || family == Arg::kTextOrBinary) InferParameter(*argument, SimpleTypeDescriptor(TypeCharacter));
    RequireTyped(*argument);
    const TKDBTypeDescriptor type = NodeTypeDescriptor(*argument);
    if (type.DataType() == TypeUnknown || InFamily(family, type)) continue;
    FailExpected(*argument, AcceptedTypeNames([family](const TKDBTypeDescriptor& t) { return InFamily(family, t); }));
  }
  if (node.Code() >= fcAllTrim && node.Code() <= fcRTrim) CheckSingleCharacter(node.Child(kTrimCharacter));
  const TKDBExprToken* first_argument = node.Child(kFirstArg);
  const TKDBTypeDescriptor first =
      first_argument != nullptr ? NodeTypeDescriptor(*first_argument) : TKDBTypeDescriptor{};
  switch (rule->result) {
    case kFirstArgument:
      SetNodeType(node, first);
      break;
    case kGrownFirst:
      SetNodeType(node, GrownText(first));
      break;
    case kGrownThird:
      SetNodeType(node, GrownText(NodeTypeDescriptor(*node.Child(kThirdArg))));
      break;
    default:
      SetNodeType(node, SimpleTypeDescriptor(rule->result, rule->subtype));
      break;
  }
}

// f([DISTINCT] x); LIST adds a separator.
void TKDBExprTyper::TypeAggregate(TKDBExprToken& node) {
  const uint8_t code = node.Code();
  TKDBExprToken* argument = node.Child(kAggregateArgument);
  if (argument == nullptr) Fail(node, kMsgInvalidParamCount);
  if (code == fcCount) {
    if (!(argument->Kind() == nkColumn && argument->Name() == "*")) TypeExpression(argument);
    SetNodeType(node, SimpleTypeDescriptor(TypeInteger));
    return;
  }
  TypeExpression(argument);
  const TKDBTypeDescriptor type = NodeTypeDescriptor(*argument);
  auto summable = [](const TKDBTypeDescriptor& t) { return IsNumberType(t.DataType()) || IsIntervalType(t.DataType()); };
  auto numeric = [](const TKDBTypeDescriptor& t) { return IsNumberType(t.DataType()); };
  const bool known = type.DataType() != TypeUnknown;
  switch (code) {
    case fcSum:
    case fcRunSum:
      if (known && !summable(type)) FailExpected(*argument, AcceptedTypeNames(summable));
      SetNodeType(node, type.DataType() == TypeSmallInt ? SimpleTypeDescriptor(TypeInteger) : type);
      return;
    case fcAvg:
      if (known && !summable(type)) FailExpected(*argument, AcceptedTypeNames(summable));
      SetNodeType(node, IsIntegerType(type.DataType()) ? SimpleTypeDescriptor(TypeFloat) : type);
      return;
    case fcStdDev:
    case fcSumSquares:
      if (known && !numeric(type)) FailExpected(*argument, AcceptedTypeNames(numeric));
      SetNodeType(node, SimpleTypeDescriptor(TypeFloat));
      return;
    case fcList:
      TypeValueFor(node.Child(kListSeparator), SimpleTypeDescriptor(TypeCharacter));
      SetNodeType(node, SimpleTypeDescriptor(TypeCharacter));
      return;
    default:  // MIN, MAX
      SetNodeType(node, type);
      return;
  }
}

// CAST(x AS type options): the result is the target type.
void TKDBExprTyper::TypeCast(TKDBExprToken& node) {
  TKDBExprToken* source = node.Child(kCastValue);
  TKDBExprToken* target = node.Child(kCastType);
  if (source == nullptr) Fail(node, kMsgInvalidParamCount);
  if (target == nullptr || target->Kind() != nkDataType) Fail(node, kMsgInvalidDataType);
  CheckDataType(*target);
  const TKDBTypeDescriptor type = NodeTypeDescriptor(*target);
  TypeNode(*source);
  InferParameter(*source, type);
  AdoptNull(*source, type);
  for (size_t i = kCastDateFormat; i < node.ChildCount(); ++i) TypeExpression(node.Child(i));
  SetNodeType(node, type);
}

// CASE: with an operand each WHEN is compared with it, without one each WHEN is a condition.
void TKDBExprTyper::TypeCase(TKDBExprToken& node) {
  if (node.ChildCount() < kCaseFirstWhen + 2 || node.ChildCount() % 2 != 0) Fail(node, kMsgInvalidParamCount);
  TKDBExprToken* operand = node.Child(kCaseOperand);
  if (operand != nullptr) TypeNode(*operand);
  for (size_t i = kCaseFirstWhen; i < node.ChildCount(); i += 2) {
    TKDBExprToken* when = node.Child(i);
    if (when == nullptr) Fail(node, kMsgInvalidParamCount);
    if (operand == nullptr) {
      TypeCondition(when);
    } else {
      TypeNode(*when);
      TypeOperands(opEqual, *operand, *when);
    }
  }
  if (operand != nullptr) RequireTyped(*operand);
  TypeBranches(node, kCaseElse, 2, true);
}

// The result branches are the children from `first` on in steps of `step` (absent ones skipped).
void TKDBExprTyper::TypeBranches(TKDBExprToken& node, size_t first, size_t step, bool all_null_fails) {
  std::vector<TKDBExprToken*> branches;
  for (size_t i = first; i < node.ChildCount(); i += step) {
    if (node.Child(i) == nullptr) continue;
    TypeNode(*node.Child(i));
    branches.push_back(node.Child(i));
  }
  std::optional<TKDBTypeDescriptor> result;
  for (const TKDBExprToken* branch : branches) {
    if (branch->DataType() == TypeUnknown) continue;
    const TKDBTypeDescriptor type = NodeTypeDescriptor(*branch);
    result = result ? WidenBranch(*result, type) : type;
  }
  if (!result) {
    for (const TKDBExprToken* branch : branches) RequireTyped(*branch);
    if (all_null_fails) Fail(node, kMsgAllResultsNull);
    SetNodeType(node, TKDBTypeDescriptor{});
    return;
  }
  for (TKDBExprToken* branch : branches) {
    InferParameter(*branch, *result);
    AdoptNull(*branch, *result);
    CheckAssignment(*result, *branch);
  }
  SetNodeType(node, *result);
}

// NULLIF(a, b): a and b compared as by "="; the result has a's type.
void TKDBExprTyper::TypeNullIf(TKDBExprToken& node) {
  CheckArgumentCount(node, 2, 2);
  TKDBExprToken& a = *node.Child(kFirstArg);
  TKDBExprToken& b = *node.Child(kSecondArg);
  TypeNode(a);
  TypeNode(b);
  TypeOperands(opEqual, a, b);
  SetNodeType(node, NodeTypeDescriptor(a));
}

void TKDBExprTyper::CheckSingleCharacter(const TKDBExprToken* node) {
  if (node == nullptr || node->Kind() != nkConstant || IsNullConstantNode(*node)) return;
  if (node->DataType() == TypeCharacter && node->Text().size() != 1) Fail(*node, kMsgSingleCharacter);
}

}  // namespace kdb
