// Binding and dispatch of the expression evaluator, and the neutral answers of its context hooks.
#include "sql/kdbevaluator.h"

#include <unistd.h>

#include <array>

#include "frame/kdberror.h"
#include "frame/kdbversion.h"
#include "sql/kdbevalfuncs.h"
#include "sql/kdbevalvalue.h"
#include "sql/kdbexprtyper.h"
#include "sql/kdbtypefuncs.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// The range of function codes.
constexpr int32_t kFirstFunction = 17, kLastFunction = 109;

// Operator table index of an operator or predicate code; 0 for a code outside both ranges.
size_t OperatorIndex(uint8_t code) {
  // Operator sub-codes 1 to 16 index the table directly, which leaves slot 0 for the unknown-code
  // handler.
  if (code >= 1 && code <= 16) return code;
  // Predicate codes 110 to 121 follow in slots 17 to 28. For example, 115 - 93 = 22, the second
  // OpIsNull entry.
  if (code >= 110 && code <= 121) return static_cast<size_t>(code) - 93;
  return 0;
}

// These kinds get their value from the BindReference hook at binding, and EvaluateReference
// refreshes it. They get no table handler.
bool IsReferenceKind(TKDBNodeKind kind) {
  return kind == nkColumn || kind == nkVariable || kind == nkArrayVariable || kind == nkArrayElement ||
         kind == nkDynamicParam || kind == nkRowVariable || kind == nkUserFunction;
}

// These kinds own a result value that a table handler writes. Constants get theirs from
// BindConstant and never change it.
bool IsExpressionKind(TKDBNodeKind kind) {
  return kind == nkBinaryOperator || kind == nkUnaryOperator || kind == nkPredicate || kind == nkFunction ||
         kind == nkConstant;
}

}  // namespace

// The two dispatch tables, built once.
struct TKDBEvalTables {
  using THandler = TKDBExprEvaluator::THandler;
  using E = TKDBExprEvaluator;

  // Indexed by OperatorIndex: slot 0 raises the unknown-code error, slots 1 to 16 hold operators
  // and 17 to 28 predicates. Several codes therefore share OpCompare, OpContains, OpBetween, OpIn,
  // OpIsNull and OpLike, which tell their cases apart by node.Code().
  static constexpr std::array<THandler, 29> kOperators = {
        &E::OpUnknown,   &E::OpAdd,     &E::OpAnd,     &E::OpDivide,   &E::OpCompare,  &E::OpCompare,
        &E::OpCompare,   &E::OpCompare, &E::OpCompare, &E::OpMod,      &E::OpMultiply, &E::OpCompare,
        &E::OpNegate,    &E::OpNot,     &E::OpOr,      &E::OpSubtract, &E::OpIntervalQualifier,
        &E::OpBetween,   &E::OpContains, &E::OpContains, &E::OpIn,     &E::OpIsNull,   &E::OpIsNull,
        &E::OpLike,      &E::OpBetween, &E::OpContains, &E::OpContains, &E::OpIn,      &E::OpLike,
  };

  // A constexpr lambda builds the table with 110 slots, so code 109 is a valid index. Every slot
  // starts as OpUnknown, so a code in range that is not assigned below raises the unknown-code
  // error naming it.
  static constexpr std::array<THandler, kLastFunction + 1> kFunctions = [] {
      std::array<THandler, kLastFunction + 1> t{};
      t.fill(&E::OpUnknown);
      // Codes that share one handler are told apart inside it by node.Code(). The same holds for
      // FnRound, FnLeftRight, FnTrim, FnCase and FnClock below.
      for (int32_t code : {18, 19, 20, 21, 29, 34, 35, 45, 50, 62, 72, 73, 84, 94, 95, 96, 102}) t[code] = &E::FnMath;
      t[22] = &E::FnAtan2;
      t[82] = &E::FnPower;
      t[80] = &E::FnPi;
      t[89] = &E::FnRound;
      t[107] = &E::FnRound;
      t[85] = &E::FnRand;
      t[99] = &E::FnSubstring;
      t[68] = &E::FnLeftRight;
      t[88] = &E::FnLeftRight;
      t[86] = &E::FnRepeat;
      t[81] = &E::FnPosition;
      t[78] = &E::FnOccurs;
      t[87] = &E::FnReplace;
      t[33] = &E::FnConcat;
      for (int32_t code : {103, 104, 105, 106}) t[code] = &E::FnTrim;
      t[74] = &E::FnCase;
      t[109] = &E::FnCase;
      t[69] = &E::FnLength;
      t[83] = &E::FnQuotedStr;
      t[63] = &E::FnCaseWhen;
      t[65] = &E::FnIf;
      t[64] = &E::FnIfNull;
      t[77] = &E::FnNullIf;
      t[30] = &E::FnCoalesce;
      // Codes 52 to 61, ten in all, go to FnExtract.
      for (int32_t code = 52; code <= 61; ++code) t[code] = &E::FnExtract;
      t[39] = &E::FnClock;
      t[41] = &E::FnClock;
      t[42] = &E::FnClock;
      t[40] = &E::FnGuid;
      t[fcCast] = &E::FnCast;
      // FnAggregate only reads the result through the AggregateResult hook; it does not
      // accumulate.
      for (int32_t code : {23, 36, 70, 75, 76, 92, 97, 100, 101}) t[code] = &E::FnAggregate;
      // FnContext answers some of these codes itself and sends the rest to the CursorState hook:
      // 24, 31, 32, 46, 90, 91 and 93.
      for (int32_t code : {17, 24, 25, 31, 32, 37, 38, 43, 44, 46, 47, 48, 66, 67, 71, 79, 90, 91, 93, 98}) {
        t[code] = &E::FnContext;
      }
      t[49] = &E::FnExists;
      return t;
  }();
};

namespace {

// General handlers: the table entry for the node's code, kept in the node's data word.
void CallOperator(TKDBExprEvaluator& evaluator, TKDBExprToken& node) {
  (evaluator.*TKDBEvalTables::kOperators[node.HandlerData()])(node);
}
// Binding clamped the data word to 0 for codes above 109, so this lookup stays inside the table.
void CallFunction(TKDBExprEvaluator& evaluator, TKDBExprToken& node) {
  (evaluator.*TKDBEvalTables::kFunctions[node.HandlerData()])(node);
}
// This is the handler of constants, whose value is set at binding. It is also used by chain links
// whose value has been computed but not yet read.
void EvaluateNothing(TKDBExprEvaluator&, TKDBExprToken&) {}

// --- Operator chains ---
// The outermost link of a chain of at least kChainDriverLinks links runs EvaluateChain: the links
// below it are evaluated innermost first in a loop, each finding its left operand computed already
// (the link below answers with EvaluateNothing until its value has been read), and then the outermost
// link runs the general handler of its operator, whose table index is the driver's data word. Every
// binary operator evaluates its left operand first and once, so values, short-circuits and errors are
// those of the recursive evaluation, with a stack depth that does not grow with the chain.
constexpr size_t kChainDriverLinks = 16;

// Example with top = ((a OR b) OR c) OR d: the loop evaluates (a OR b) and parks it. It then
// evaluates ((a OR b) OR c), which reads the parked value, gives (a OR b) its handler back and
// parks itself. Finally the top's table handler reads it.
void EvaluateChain(TKDBExprEvaluator& evaluator, TKDBExprToken& top) {
  // The link whose value waits to be read, and its own handler, given back once it has been read (or
  // when an error leaves the chain).
  struct TWaitingLink {
    // The link that currently answers with EvaluateNothing, or null when none is parked.
    TKDBExprToken* link = nullptr;
    // The handler the parked link had before parking; it is given back together with the link's
    // unchanged data word.
    TKDBEvalHandler handler = nullptr;
    // Runs on normal exit and also when a handler throws, so no link stays stuck on
    // EvaluateNothing for the next evaluation.
    ~TWaitingLink() { Release(); }
    void Release() {
      if (link != nullptr) link->SetHandler(handler, link->HandlerData());
      link = nullptr;
    }
  } waiting;
  // InnermostLink gives the deepest link, and Owner climbs one link per step. The top is left for
  // the final table call.
  for (TKDBExprToken* link = &InnermostLink(top); link != &top; link = link->Owner()) {
    // This link's handler evaluates its left operand, the previous link. That link answers with
    // EvaluateNothing and is not recomputed, so only the right operand is evaluated here.
    evaluator.Evaluate(*link);
    // The previous link's value has now been read, so its own handler is given back.
    waiting.Release();
    waiting.link = link;
    waiting.handler = link->Handler();
    // Parks this link, so its owner, evaluated next, reads the stored value instead of evaluating
    // the whole lower chain again.
    link->SetHandler(EvaluateNothing, link->HandlerData());
  }
  (evaluator.*TKDBEvalTables::kOperators[top.HandlerData()])(top);
}

}  // namespace

// The RAND generator is seeded once per evaluator from std::random_device.
TKDBExprEvaluator::TKDBExprEvaluator(bool standard_null_behavior)
    : standard_null_behavior_(standard_null_behavior), random_(std::random_device{}()) {}

bool IsQueryExpression(const TKDBExprToken& node) {
  if (node.Kind() == nkQuerySpecification) return true;
  // Set operations are clause nodes, so both the kind and the clause code are checked.
  if (node.Kind() != nkClause) return false;
  const uint8_t code = node.Code();
  return code == ccUnion || code == ccUnionAll || code == ccExcept || code == ccExceptAll || code == ccIntersect ||
         code == ccIntersectAll;
}

// --- Binding ---

void TKDBExprEvaluator::Bind(TKDBExprToken& root) { BindNode(root); }

void TKDBExprEvaluator::BindNode(TKDBExprToken& node) {
  // Chain links are bound in BindChain's loop rather than recursively, so binding depth does not
  // grow with chain length either.
  if (IsChainLink(node)) {
    BindChain(node);
    return;
  }
  // Children are bound before the node, because BindHandler chooses a handler from the children's
  // values.
  for (size_t i = 0; i < node.ChildCount(); ++i) {
    TKDBExprToken* child = node.Child(i);
    // Absent children and data type children, such as a CAST target, get no value or handler.
    if (child != nullptr && child->Kind() != nkDataType) BindNode(*child);
  }
  BindOwnNode(node);
}

void TKDBExprEvaluator::BindChain(TKDBExprToken& top) {
  TKDBExprToken* link = &InnermostLink(top);
  // The innermost link's left operand is the chain's leftmost leaf. It is the only left operand
  // bound outside the loop.
  BindNode(*link->Child(kLeftOperand));
  // Counts the links: 1 for the innermost plus one per climb, so after the loop it equals the
  // number of links including the top. For example, a OR b OR c OR d gives 3.
  size_t links = 1;
  // Binds each link's right operand and then the link itself, from the innermost up, which is the
  // order a recursive walk would give.
  for (; link != &top; link = link->Owner(), ++links) {
    BindNode(*link->Child(kRightOperand));
    BindOwnNode(*link);
  }
  BindNode(*top.Child(kRightOperand));
  BindOwnNode(top);
  // The outermost link a handler evaluates: an interval qualifier reads its difference's operands.
  TKDBExprToken* evaluated = &top;
  const TKDBExprToken* owner = top.Owner();
  // When the top is the operand of an interval qualifier, the driver goes on the top's left child,
  // and that chain counts one link fewer.
  if (owner != nullptr && owner->Kind() == nkUnaryOperator && owner->Code() == opIntervalQualifier) {
    evaluated = top.Child(kLeftOperand);
    --links;
  }
  // Chains of fewer than 16 links keep the handlers BindOwnNode gave them. The moved driver
  // position must also still be a chain link.
  if (links >= kChainDriverLinks && IsChainLink(*evaluated)) {
    // Replaces the handler that BindHandler just chose. The data word becomes the operator table
    // index that EvaluateChain calls last.
    evaluated->SetHandler(EvaluateChain, OperatorIndex(evaluated->Code()));
  }
}

void TKDBExprEvaluator::BindOwnNode(TKDBExprToken& node) {
  // References get their value from the owner through the hook; the base hook raises the
  // not-exists error.
  if (IsReferenceKind(node.Kind())) {
    node.SetValue(BindReference(node));
  } else if (node.Kind() == nkConstant) {
    BindConstant(node);
  } else {
    if (IsExpressionKind(node.Kind()) || node.Kind() == nkRowValue ||
        (IsQueryExpression(node) && node.DataType() != TypeUnknown)) {
      node.SetValue(CreateResultValue(node));
    }
    // Only CAST has bind-time checks.
    if (node.Kind() == nkFunction) CheckBoundFunction(node);
  }
  // The handler is chosen last because BindHandler needs the node's value and its bound children.
  BindHandler(node);
}

std::unique_ptr<TKDBValue> TKDBExprEvaluator::CreateResultValue(const TKDBExprToken& node) {
  const TKDBTypeDescriptor type = NodeTypeDescriptor(node);
  // LOB results use contained values because TKDBResultValue raises on GetStream. The cast flag
  // selects the declared-length variants.
  const bool cast = node.Kind() == nkFunction && node.Code() == fcCast;
  if (type.DataType() == TypeLob) {
    if (cast) return std::make_unique<TKDBCastContainedValue>(type);
    return std::make_unique<TKDBContainedValue>(type);
  }
  // A CAST result keeps the declared length of its target, so that too long a text is refused.
  return std::make_unique<TKDBResultValue>(type, cast);
}

void TKDBExprEvaluator::BindConstant(TKDBExprToken& node) {
  // Constant values never get a declared length, unlike CAST results.
  const TKDBTypeDescriptor type = NodeTypeDescriptor(node);
  std::unique_ptr<TKDBValue> value;
  if (type.DataType() == TypeLob) {
    value = std::make_unique<TKDBContainedValue>(type);
  } else {
    value = std::make_unique<TKDBResultValue>(type);
  }
  if (IsNullConstantNode(node)) {
    // A NULL literal stores no text; the value is only flagged.
    value->SetIsNull(true);
  } else if (node.DataType() == TypeBinary || (node.DataType() == TypeLob && node.Subtype() != SubtypeClob)) {
    std::vector<uint8_t> bytes;
    if (ParseHex(node.Text(), bytes) != ctOk) value->RaiseConversionError(node.Text());
    value->SetBytes(bytes);
  } else if (node.DataType() == TypeCharacter || node.DataType() == TypeLob) {
    // Character and CLOB literals are stored as their text unchanged.
    value->SetString(node.Text());
  } else {
    value->SetAsString(node.Text());  // raises 1011 for a literal that does not convert
  }
  node.SetValue(std::move(value));
}

void TKDBExprEvaluator::CheckBoundFunction(TKDBExprToken& node) {
  if (node.Code() != fcCast) return;
  // A bad format string is found once, when the tree is bound.
  const TKDBExprToken* date_format = node.Child(kCastDateFormat);
  const TKDBExprToken* time_format = node.Child(kCastTimeFormat);
  if (date_format != nullptr) CheckDateFormat(date_format->Text());
  if (time_format != nullptr) CheckTimeFormat(time_format->Text());
}

// The data word stores the table index, so the call at evaluation needs no range check or code
// mapping.
void TKDBExprEvaluator::BindGeneralHandler(TKDBExprToken& node) {
  switch (node.Kind()) {
    case nkBinaryOperator:
    case nkUnaryOperator:
    case nkPredicate:
      node.SetHandler(CallOperator, OperatorIndex(node.Code()));
      return;
    case nkFunction:
      // Codes above 109 get index 0, the unknown-code slot.
      node.SetHandler(CallFunction, node.Code() <= kLastFunction ? node.Code() : 0);
      return;
    case nkConstant:
      // Constants keep their bound value, so their handler does nothing.
      node.SetHandler(EvaluateNothing, 0);
      return;
    default:
      node.SetHandler(nullptr, 0);  // references, row values and queries: by kind
      return;
  }
}

// --- Evaluation ---

void TKDBExprEvaluator::EvaluateGeneral(TKDBExprToken& node) {
  // Uses the same tables as the bound handlers, for a node whose handler is null. The index is
  // recomputed from the code on every call.
  switch (node.Kind()) {
    case nkBinaryOperator:
    case nkUnaryOperator:
    case nkPredicate:
      (this->*TKDBEvalTables::kOperators[OperatorIndex(node.Code())])(node);
      return;
    case nkFunction: {
      const uint8_t code = node.Code();
      (this->*TKDBEvalTables::kFunctions[code <= kLastFunction ? code : 0])(node);
      return;
    }
    case nkConstant:
      return;
    case nkRowValue:
      // A row value evaluates each present element, and each element keeps its own result. The row
      // value itself is not written.
      for (size_t i = 0; i < node.ChildCount(); ++i) {
        if (node.Child(i) != nullptr) Evaluate(*node.Child(i));
      }
      return;
    // Any other kind without a handler evaluates to nothing.
    default:
      if (IsReferenceKind(node.Kind())) {
        EvaluateReference(node);
      } else if (IsQueryExpression(node)) {
        EvaluateSubquery(node);
      }
      return;
  }
}

bool TKDBExprEvaluator::EvaluateCondition(TKDBExprToken& node) {
  // For example, a NULL result, such as TRUE AND NULL gives under standard behaviour, yields false
  // here.
  Evaluate(node);
  const TKDBValue& value = *node.Value();
  return !value.GetIsNull() && value.AsBoolean();
}

void TKDBExprEvaluator::SetTruth(TKDBExprToken& node, std::optional<bool> truth) {
  if (truth.has_value()) {
    node.Value()->SetBoolean(*truth);
  } else {
    // An empty optional, the unknown truth value, is stored as NULL.
    node.Value()->SetIsNull(true);
  }
}

void TKDBExprEvaluator::OpUnknown(TKDBExprToken& node) {
  // Reached through slot 0 of either table; the error names the numeric code.
  RaiseError(emNotExists, {"function", std::to_string(node.Code())});
}

// --- Context functions ---

void TKDBExprEvaluator::FnContext(TKDBExprToken& node) {
  TKDBValue& result = *node.Value();
  switch (node.Code()) {
    // Code 17 reports the Aborted hook.
    case 17:
      result.SetBoolean(Aborted());
      return;
    case 25:
      // Takes the cardinality of the first argument. When the argument is absent it stores 0
      // without calling the hook.
      StoreIntegral(result, node.Child(kFirstArg) != nullptr ? Cardinality(*node.Child(kFirstArg)) : 0);
      return;
    case 37:
      result.SetAsString(CurrentComputer());
      return;
    case 38:
      result.SetAsString(CurrentDatabase());
      return;
    case 43:
      result.SetAsString(CurrentUser());
      return;
    case 44:
      result.SetAsString(CurrentVersion());
      return;
    case 47:
      StoreIntegral(result, ErrorCode());
      return;
    case 48:
      result.SetAsString(ErrorMessage());
      return;
    case 66:
      result.SetBoolean(InTransaction(node));
      return;
    case 67:
      LastIdentity(node);
      return;
    case 71:
      result.SetBoolean(LoadingUpdates());
      return;
    case 79:
      result.SetAsString(Operation());
      return;
    case 98:
      StatementResult(node);
      return;
    default:  // BOF, EOF, ROWCOUNT, ROWSAFFECTED, SENSITIVE, COLUMNCOUNT, COLUMNNAME
      CursorState(node);
      return;
  }
}

void TKDBExprEvaluator::FnAggregate(TKDBExprToken& node) { AggregateResult(node); }

void TKDBExprEvaluator::FnExists(TKDBExprToken& node) {
  // A missing query child gives FALSE without calling the EvaluateExists hook.
  TKDBExprToken* query = node.Child(kFirstArg);
  node.Value()->SetBoolean(query != nullptr && EvaluateExists(*query));
}

// --- Hooks: neutral answers ---

void TKDBExprEvaluator::EvaluateSubquery(TKDBExprToken& node) {
  // Untyped query nodes have no result value, so the null check avoids writing through a null
  // pointer.
  if (node.Value() != nullptr) node.Value()->SetIsNull(true);
}
bool TKDBExprEvaluator::EvaluateExists(TKDBExprToken&) { return false; }
// Answers a known FALSE, not the unknown (empty) result.
std::optional<bool> TKDBExprEvaluator::EvaluateInSubquery(const TKDBValue&, TKDBExprToken&) { return false; }
bool TKDBExprEvaluator::EvaluateContains(TKDBExprToken&, bool) { return false; }
void TKDBExprEvaluator::AccumulateAggregate(TKDBExprToken&) {}
void TKDBExprEvaluator::AggregateResult(TKDBExprToken& node) {
  // COUNT over no groups is 0; every other aggregate is NULL.
  if (node.Code() == fcCount) {
    StoreIntegral(*node.Value(), 0);
  } else {
    node.Value()->SetIsNull(true);
  }
}
bool TKDBExprEvaluator::Aborted() { return false; }
int32_t TKDBExprEvaluator::Cardinality(TKDBExprToken&) { return 0; }
std::string TKDBExprEvaluator::CurrentComputer() {
  // The zero-filled buffer, with a length passed one short of its size, keeps a final zero byte
  // even if the name is cut short.
  char name[256] = {};
  // A failing call gives the empty string.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}
std::string TKDBExprEvaluator::CurrentDatabase() { return std::string(); }
std::string TKDBExprEvaluator::CurrentUser() { return std::string(); }
std::string TKDBExprEvaluator::CurrentVersion() { return std::string(kEngineVersionText); }
bool TKDBExprEvaluator::InTransaction(TKDBExprToken&) { return false; }
void TKDBExprEvaluator::LastIdentity(TKDBExprToken& node) { node.Value()->SetIsNull(true); }
bool TKDBExprEvaluator::LoadingUpdates() { return false; }
std::string TKDBExprEvaluator::Operation() { return std::string(); }
void TKDBExprEvaluator::StatementResult(TKDBExprToken& node) { node.Value()->SetIsNull(true); }
void TKDBExprEvaluator::CursorState(TKDBExprToken& node) {
  TKDBValue& result = *node.Value();
  switch (node.Code()) {
    case 24:  // BOF
    case 46:  // EOF
      result.SetBoolean(true);
      return;
    case 93:  // SENSITIVE
      result.SetBoolean(false);
      return;
    case 32:  // COLUMNNAME
      result.SetAsString("");
      return;
    // Codes without a case here, such as 31, 90 and 91, give 0.
    default:
      StoreIntegral(result, 0);
      return;
  }
}
int32_t TKDBExprEvaluator::ErrorCode() { return 0; }
std::string TKDBExprEvaluator::ErrorMessage() { return std::string(); }

std::unique_ptr<TKDBValue> TKDBExprEvaluator::BindReference(TKDBExprToken& node) {
  // The noun names the reference kind in the error; columns and row variables keep "column".
  const char* noun = "column";
  switch (node.Kind()) {
    case nkVariable:
    case nkArrayVariable:
    case nkArrayElement:
      noun = "variable";
      break;
    case nkDynamicParam:
      noun = "parameter";
      break;
    case nkUserFunction:
      noun = "function";
      break;
    default:
      break;
  }
  // A dynamic parameter has no name, so it is shown as ? followed by its ObjectKind number.
  const std::string name = node.Kind() == nkDynamicParam ? "?" + std::to_string(node.ObjectKind()) : node.Name();
  RaiseError(emNotExists, {noun, name});
}

// Base references need no refresh before they are read.
void TKDBExprEvaluator::EvaluateReference(TKDBExprToken&) {}

}  // namespace kdb
