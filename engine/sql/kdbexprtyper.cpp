// The statement half of the typer: which parts of statements, queries and routine bodies are
// expressions, conditions, assigned values or data types, and what each of them is typed against.
#include "sql/kdbexprtyper.h"

#include <optional>
#include <vector>

#include "frame/kdberror.h"
#include "sql/kdbparser.h"
#include "sql/kdbtypecompat.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

// These kinds go straight to TypeExpression from TypeAny. All other kinds are walked as containers
// or dispatched by the switch there.
bool IsExpressionKind(TKDBNodeKind kind) {
  switch (kind) {
    case nkArrayElement:
    case nkBinaryOperator:
    case nkColumn:
    case nkConstant:
    case nkFunction:
    case nkUserFunction:
    case nkDynamicParam:
    case nkPredicate:
    case nkRowValue:
    case nkRowVariable:
    case nkUnaryOperator:
    case nkVariable:
    case nkArrayVariable:
      return true;
    default:
      return false;
  }
}

// "=" means assignment only where TypeAssignments meets it as a direct child of an assignment
// holder; anywhere else it is typed as a comparison.
bool IsAssignment(const TKDBExprToken& node) {
  return node.Kind() == nkBinaryOperator && node.Code() == opEqual;
}

// A wildcard is a column reference named "*", with or without a table qualifier.
bool IsWildcard(const TKDBExprToken* node) {
  return node != nullptr && node->Kind() == nkColumn && node->Name() == "*";
}

// The expression of each select item, nullptr for a wildcard.
std::vector<TKDBExprToken*> SelectExpressions(const TKDBExprToken& query) {
  // Example: SELECT a, *, b + 1 gives {a, nullptr, b + 1}. An absent item also gives nullptr,
  // which HasWildcard then counts as a wildcard.
  std::vector<TKDBExprToken*> expressions;
  const TKDBExprToken* list = query.Child(TKDBExprParser::kQuerySelectList);
  if (list == nullptr) return expressions;
  for (size_t i = 0; i < list->ChildCount(); ++i) {
    const TKDBExprToken* item = list->Child(i);
    TKDBExprToken* expression = item == nullptr ? nullptr : item->Child(kItemExpression);
    expressions.push_back(IsWildcard(expression) ? nullptr : expression);
  }
  return expressions;
}

// Any nullptr entry makes the item count differ from the number of columns produced, so callers
// skip per-position checks.
bool HasWildcard(const std::vector<TKDBExprToken*>& expressions) {
  for (const TKDBExprToken* expression : expressions) {
    if (expression == nullptr) return true;
  }
  return false;
}

}  // namespace

// Copies the five type attributes; the collation name is not part of the descriptor.
TKDBTypeDescriptor NodeTypeDescriptor(const TKDBExprToken& node) {
  TKDBTypeDescriptor type;
  type.SetDataType(node.DataType());
  type.SetSubtype(node.Subtype());
  type.SetLength(node.Length());
  type.SetScale(node.Scale());
  type.SetCollation(node.Collation());
  return type;
}

void SetNodeType(TKDBExprToken& node, const TKDBTypeDescriptor& type) {
  node.SetDataType(type.DataType());
  node.SetSubtype(type.Subtype());
  node.SetLength(type.Length());
  node.SetScale(type.Scale());
  node.SetCollation(type.Collation());
}

// The parser leaves NULL untyped, and AdoptNull marks it once it is typed, so both states are
// recognised.
bool IsNullConstantNode(const TKDBExprToken& node) {
  return node.Kind() == nkConstant && (node.DataType() == TypeUnknown || node.ObjectKind() == kTypedNullMark);
}

TKDBExprTyper::TKDBExprTyper(TKDBCompileErrorSink& errors) : errors_(errors) {}

void TKDBExprTyper::TypeTree(TKDBExprToken& root) { TypeAny(&root); }

// This is the fast path. On failure the same predicate filters the known types, so the message
// names every type the target would accept.
void TKDBExprTyper::CheckAssignment(const TKDBTypeDescriptor& target, const TKDBExprToken& source) {
  const TKDBTypeDescriptor type = NodeTypeDescriptor(source);
  if (AssignmentAccepts(target, type)) return;
  FailExpected(source, AcceptedTypeNames([&](const TKDBTypeDescriptor& t) { return AssignmentAccepts(target, t); }));
}

// A null node is an absent clause and is skipped, so callers pass Child() results unchecked.
void TKDBExprTyper::TypeAny(TKDBExprToken* node) {
  if (node == nullptr) return;
  if (IsExpressionKind(node->Kind())) {
    TypeExpression(node);
    return;
  }
  switch (node->Kind()) {
    case nkStatement:
      TypeStatement(*node);
      return;
    case nkQuerySpecification:
      TypeQuery(*node);
      return;
    case nkProcedural:
      TypeProcedural(*node);
      return;
    case nkDeclaration:
      TypeDeclaration(*node);
      return;
    case nkDataType:
      CheckDataType(*node);
      return;
    default:
      // Clauses and lists with no rule of their own are walked child by child, so the expressions
      // they hold still get typed.
      for (size_t i = 0; i < node->ChildCount(); ++i) TypeAny(node->Child(i));
      return;
  }
}

void TKDBExprTyper::TypeStatement(TKDBExprToken& statement) {
  switch (statement.Code()) {
    case scSelect:
      TypeAny(statement.Child(TKDBExprParser::kSelectQuery));
      return;
    case scInsert:
      TypeInsert(statement);
      return;
    case scUpdate:
      // SET targets and values are typed before WHERE, and each pair goes through TypeAssignment.
      if (TKDBExprToken* assignments = statement.Child(TKDBExprParser::kUpdateAssignments)) {
        TypeAssignments(*assignments);
      }
      TypeCondition(statement.Child(TKDBExprParser::kUpdateWhere));
      return;
    case scDelete:
      TypeCondition(statement.Child(TKDBExprParser::kDeleteWhere));
      return;
    default:
      // Definition statements and any other statement only have their data type descriptors
      // checked, without recursion through ForEachNode; the expressions inside them are not typed
      // here.
      CheckDataTypes(statement);
      return;
  }
}

void TKDBExprTyper::TypeQuery(TKDBExprToken& query) {
  using P = TKDBExprParser;
  // The select list is typed first, so each item has its expression's type before INTO and the
  // single-column rule below read it.
  TKDBExprToken* list = query.Child(P::kQuerySelectList);
  for (size_t i = 0; list != nullptr && i < list->ChildCount(); ++i) {
    TKDBExprToken* item = list->Child(i);
    if (item == nullptr || IsWildcard(item->Child(kItemExpression))) continue;
    TKDBExprToken* expression = item->Child(kItemExpression);
    TypeExpression(expression);
    if (expression != nullptr) SetNodeType(*item, NodeTypeDescriptor(*expression));
  }
  TypeSources(query.Child(P::kQueryFrom));
  TypeCondition(query.Child(P::kQueryWhere));
  TypeAny(query.Child(P::kQueryGroupBy));
  TypeCondition(query.Child(P::kQueryHaving));
  TypeAny(query.Child(P::kQuerySetOperation));
  TypeAny(query.Child(P::kQueryOrderBy));
  if (const TKDBExprToken* range = query.Child(P::kQueryRange)) {
    // Each range value (a row count, an offset) is typed as an Integer target, so a "?" there
    // becomes Integer.
    for (size_t i = 0; i < range->ChildCount(); ++i) TypeValueFor(range->Child(i), SimpleTypeDescriptor(TypeInteger));
  }
  const std::vector<TKDBExprToken*> expressions = SelectExpressions(query);
  // SELECT ... INTO: each item is assigned to its target (a count mismatch is reported elsewhere).
  if (const TKDBExprToken* into = query.Child(P::kQueryInto)) {
    // The check is skipped on a count mismatch or a wildcard; otherwise expressions[i] is
    // non-null, so dereferencing it is sound.
    if (into->ChildCount() == expressions.size() && !HasWildcard(expressions)) {
      for (size_t i = 0; i < expressions.size(); ++i) {
        if (into->Child(i) != nullptr) CheckAssignment(NodeTypeDescriptor(*into->Child(i)), *expressions[i]);
      }
    }
  }
  // A query of one column used as a value has that column's type.
  if (query.DataType() == TypeUnknown && expressions.size() == 1 && expressions[0] != nullptr) {
    SetNodeType(query, NodeTypeDescriptor(*expressions[0]));
  }
}

void TKDBExprTyper::TypeSources(TKDBExprToken* from) {
  if (from == nullptr) return;
  // Plain table names need nothing. Comma joins recurse, derived tables have their query typed,
  // and a join clause has its first source handled the same way and its ON condition typed as
  // Boolean.
  for (size_t i = 0; i < from->ChildCount(); ++i) {
    TKDBExprToken* source = from->Child(i);
    if (source == nullptr) continue;
    switch (source->Kind()) {
      case nkDerivedTable:
        TypeAny(source->Child(kDerivedQuery));
        break;
      case nkImplicitJoin:
        TypeSources(source);
        break;
      case nkClause: {  // a join
        TKDBExprToken* first = source->Child(kJoinSource);
        if (first != nullptr && first->Kind() == nkDerivedTable) TypeAny(first->Child(kDerivedQuery));
        if (first != nullptr && first->Kind() == nkClause) TypeSources(first);
        TypeCondition(source->Child(kJoinCondition));
        break;
      }
      default:
        break;
    }
  }
}

void TKDBExprTyper::TypeInsert(TKDBExprToken& statement) {
  const TKDBExprToken* columns = statement.Child(TKDBExprParser::kInsertColumns);
  TKDBExprToken* source = statement.Child(TKDBExprParser::kInsertSource);
  if (source == nullptr) return;
  if (source->Kind() == nkQuerySpecification) {
    TypeQuery(*source);
    const std::vector<TKDBExprToken*> expressions = SelectExpressions(*source);
    // The per-column check is skipped without a column list, on a count mismatch or with a
    // wildcard; the query itself is typed either way.
    if (columns == nullptr || columns->ChildCount() != expressions.size() || HasWildcard(expressions)) return;
    for (size_t i = 0; i < expressions.size(); ++i) CheckAssignment(NodeTypeDescriptor(*columns->Child(i)), *expressions[i]);
    return;
  }
  // Each child of the source is one VALUES row.
  for (size_t row = 0; row < source->ChildCount(); ++row) {
    TKDBExprToken* values = source->Child(row);
    if (values == nullptr) continue;
    // Without a column list there is no target type, so a row is typed only as an expression and a
    // "?" in it fails RequireTyped.
    if (columns == nullptr) {
      TypeExpression(values);
      continue;
    }
    const size_t count = columns->ChildCount();
    // Example: with columns (a, b), VALUES (1, 2) pairs 1 with a and 2 with b, while VALUES (3) is
    // a single non-row value against two columns and fails with the value-count message.
    if (values->Kind() == nkRowValue && values->ChildCount() == count) {
      for (size_t i = 0; i < count; ++i) TypeValueFor(values->Child(i), NodeTypeDescriptor(*columns->Child(i)));
    } else if (values->Kind() != nkRowValue && count == 1) {
      TypeValueFor(values, NodeTypeDescriptor(*columns->Child(kFirstEntry)));
    } else {
      Fail(*values, kMsgInsertValueCount);
    }
  }
}

void TKDBExprTyper::TypeAssignments(TKDBExprToken& holder) {
  for (size_t i = 0; i < holder.ChildCount(); ++i) {
    TKDBExprToken* child = holder.Child(i);
    if (child == nullptr) continue;
    // Nested clause holders are walked recursively; children that are not assignments are typed by
    // their own kind.
    if (IsAssignment(*child)) {
      TypeAssignment(*child);
    } else if (child->Kind() == nkClause) {
      TypeAssignments(*child);
    } else {
      TypeAny(child);
    }
  }
}

void TKDBExprTyper::TypeAssignment(TKDBExprToken& assignment) {
  TKDBExprToken* target = assignment.Child(kAssignTarget);
  if (target == nullptr) return;
  // The target is typed before the value, so SET x = ? gives "?" the type of x.
  TypeNode(*target);
  TypeValueFor(assignment.Child(kAssignValue), NodeTypeDescriptor(*target));
}

void TKDBExprTyper::TypeProcedural(TKDBExprToken& node) {
  const TKDBTypeDescriptor text = SimpleTypeDescriptor(TypeCharacter);
  switch (node.Code()) {
    case psIf:
      TypeAny(node.Child(kIfElseList));
      // Conditions and their statement lists alternate from kIfFirstCondition onwards, so the loop
      // steps by two; the ELSE list sits at its own fixed index.
      for (size_t i = kIfFirstCondition; i < node.ChildCount(); i += 2) {
        TypeCondition(node.Child(i));
        TypeAny(node.Child(i + 1));
      }
      return;
    case psCase: {
      TKDBExprToken* operand = node.Child(kCaseOperand);
      if (operand != nullptr) TypeNode(*operand);
      TypeAny(node.Child(kCaseElse));
      // A searched CASE types each WHEN as a condition. A simple CASE pairs each WHEN with the
      // operand under "=" rules, so "?" or NULL on either side is inferred from the other.
      for (size_t i = kCaseFirstWhen; i < node.ChildCount(); i += 2) {
        TKDBExprToken* when = node.Child(i);
        if (operand == nullptr) {
          TypeCondition(when);
        } else if (when != nullptr) {
          TypeNode(*when);
          TypeOperands(opEqual, *operand, *when);
        }
        TypeAny(node.Child(i + 1));
      }
      // The operand is checked only after all WHEN values are seen, so an operand "?" can take its
      // type from any of them.
      if (operand != nullptr) RequireTyped(*operand);
      return;
    }
    case psWhile:
      TypeCondition(node.Child(kWhileCondition));
      TypeAny(node.Child(kWhileList));
      return;
    case psRepeat:
      TypeAny(node.Child(kRepeatList));
      TypeCondition(node.Child(kRepeatCondition));
      return;
    case psSet:
    case psCursorUpdate:
      TypeAssignments(node);
      return;
    case psSetLogMessage:
    case psSetStatusMessage:
      TypeValueFor(node.Child(kStatementValue), text);
      return;
    case psSetProgress:
      TypeValueFor(node.Child(kStatementValue), SimpleTypeDescriptor(TypeInteger));
      return;
    case psRaise:
      TypeValueFor(node.Child(kRaiseCode), SimpleTypeDescriptor(TypeInteger));
      TypeValueFor(node.Child(kRaiseMessage), text);
      return;
    case psPrepare:
      TypeValueFor(node.Child(kPrepareText), text);
      return;
    case psExecuteImmediate:
      TypeValueFor(node.Child(kExecuteStatement), text);
      TypeAny(node.Child(kExecuteUsing));
      return;
    default:
      for (size_t i = 0; i < node.ChildCount(); ++i) TypeAny(node.Child(i));
      return;
  }
}

void TKDBExprTyper::TypeDeclaration(TKDBExprToken& node) {
  if (node.Code() != dcVariable) {
    for (size_t i = 0; i < node.ChildCount(); ++i) TypeAny(node.Child(i));
    return;
  }
  TKDBExprToken* data_type = node.Child(kVariableType);
  // Without a declared type the default is not typed. The type is checked first, so a GUID length
  // and a resolved collation are in place before the default is compared with it.
  if (data_type == nullptr) return;
  CheckDataType(*data_type);
  TypeValueFor(node.Child(kVariableDefault), NodeTypeDescriptor(*data_type));
}

void TKDBExprTyper::CheckDataTypes(TKDBExprToken& root) {
  // ForEachNode reaches nested definitions without recursion, however deep the statement is.
  ForEachNode(root, [this](TKDBExprToken& node) {
    if (node.Kind() == nkDataType) CheckDataType(node);
  });
}

void TKDBExprTyper::CheckDataType(TKDBExprToken& node) {
  const int32_t data_type = node.DataType();
  // Each Fail raises and does not return, so later checks only see a valid data type.
  if (data_type <= TypeUnknown || data_type > kMaxDataType) Fail(node, kMsgInvalidDataType);
  if (IsIntervalType(data_type) && !IsValidSubtype(data_type, node.Subtype())) Fail(node, kMsgInvalidDataType);
  // GUID character and binary types get their fixed length. For any other character or binary type
  // the written length must be positive, so a length of 0 fails.
  if (data_type == TypeCharacter || data_type == TypeBinary) {
    if (node.Subtype() == SubtypeGuid) {
      node.SetLength(data_type == TypeCharacter ? kGuidTextLength : kGuidBytesLength);
    } else if (node.Length() <= 0) {
      Fail(node, kMsgInvalidLength);
    }
  }
  // A collation name on a type or subtype that has no collation is ignored.
  if (!node.CollationName().empty() && HasCollation(data_type, node.Subtype())) {
    const std::optional<int32_t> collation = ResolveCollationName(node.CollationName());
    if (!collation) Fail(node, FormatErrorText(emNotExists, {"collation", node.CollationName()}));
    node.SetCollation(*collation);
  }
}

void TKDBExprTyper::TypeExpression(TKDBExprToken* node) {
  if (node == nullptr) return;
  TypeNode(*node);
  if (node->Kind() == nkRowValue) {
    // A row value has no type of its own to infer from, so every member must already be typed
    // after TypeNode.
    for (size_t i = 0; i < node->ChildCount(); ++i) {
      if (node->Child(i) != nullptr) RequireTyped(*node->Child(i));
    }
  }
  RequireTyped(*node);
}

void TKDBExprTyper::TypeCondition(TKDBExprToken* node) {
  if (node == nullptr) return;
  TypeNode(*node);
  const TKDBTypeDescriptor boolean = SimpleTypeDescriptor(TypeBoolean);
  // Order matters: "?" and NULL become Boolean before the check, so WHERE ? and WHERE NULL both
  // pass, and WHERE 1 fails as expected Boolean.
  InferParameter(*node, boolean);
  AdoptNull(*node, boolean);
  if (node->DataType() != TypeBoolean) FailExpected(*node, boolean.Name());
}

void TKDBExprTyper::TypeValueFor(TKDBExprToken* node, const TKDBTypeDescriptor& target) {
  if (node == nullptr) return;
  TypeNode(*node);
  // A row value cannot be assigned to a single target; Fail ends the walk at that point.
  if (node->Kind() == nkRowValue) Fail(*node, kMsgRowValuesNotAllowed);
  InferParameter(*node, target);
  AdoptNull(*node, target);
  // This fails only when the target type itself left a "?" untyped, for example a target with data
  // type 0.
  RequireTyped(*node);
  CheckAssignment(target, *node);
}

void TKDBExprTyper::InferParameter(TKDBExprToken& node, const TKDBTypeDescriptor& type) {
  // A "?" that name resolution or an operand has already typed keeps its type.
  if (node.Kind() == nkDynamicParam && node.DataType() == TypeUnknown) SetNodeType(node, type);
}

void TKDBExprTyper::AdoptNull(TKDBExprToken& node, const TKDBTypeDescriptor& type) {
  if (node.Kind() != nkConstant || node.DataType() != TypeUnknown) return;
  SetNodeType(node, type);
  // The mark keeps IsNullConstantNode true after the NULL constant has been given a type.
  node.SetObjectKind(kTypedNullMark);
}

void TKDBExprTyper::RequireTyped(const TKDBExprToken& node) {
  if (node.Kind() == nkDynamicParam && node.DataType() == TypeUnknown) Fail(node, kMsgParamNotInferred);
}

void TKDBExprTyper::Fail(const TKDBExprToken& at, const std::string& message) {
  // The error is reported at the node's own line and column.
  errors_.RaiseCompileError(message, at.Line(), at.Column());
  RaiseCodedError(ErrorCodeOf(emParse), message);  // a sink that returned broke its contract
}

void TKDBExprTyper::FailExpected(const TKDBExprToken& at, const std::string& accepted) {
  // The found side is the node's current type name, so a caller must pass the node that failed,
  // not its parent.
  Fail(at, "Expected " + accepted + " but instead found " + NodeTypeDescriptor(at).Name());
}

}  // namespace kdb
