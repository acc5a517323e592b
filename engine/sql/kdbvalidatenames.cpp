// Validation entry point and the resolution of names inside expressions: columns, variables and
// parameters, row variables, array elements, function calls, dynamic parameters, cursor and
// statement names, and the row-value rules of comparisons.
#include <algorithm>
#include <cstdlib>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbtokens.h"
#include "sql/kdbtypecompat.h"
#include "sql/kdbvalidate.h"
#include "sql/kdbvalidater.h"

namespace kdb {

namespace {

// True for the six equality and ordering operators, the only binary operators whose operands may
// be row values.
bool IsComparison(uint8_t code) {
  return code == opEqual || code == opNotEqual || code == opLess || code == opLessOrEqual || code == opGreater ||
         code == opGreaterOrEqual;
}

// Any other binary operator, and any predicate except IN, NOT IN, BETWEEN and NOT BETWEEN, gives
// false. For the nodes that pass, ResolveOperator checks row widths and lets each operand be a row
// value.
bool TakesRowValues(const TKDBExprToken& node) {
  if (node.Kind() == nkBinaryOperator) return IsComparison(node.Code());
  if (node.Kind() != nkPredicate) return false;
  const uint8_t code = node.Code();
  return code == opIn || code == opNotIn || code == opBetween || code == opNotBetween;
}

// A link of an operator chain whose operands are plain values (not a comparison, which takes rows).
bool IsPlainLink(const TKDBExprToken& node) { return IsChainLink(node) && !TakesRowValues(node); }

// Built once on first use and kept in a function-local static, so FindSourceColumn can return its
// address just as it returns a source's own columns.
const TKDBScopeColumn& RowIdentifierColumn() {
  static const TKDBScopeColumn column{std::string(kRowIdentifierName), SimpleTypeDescriptor(TypeInteger)};
  return column;
}

}  // namespace

// Only function nodes whose code maps to one of the names in AggregateName count; user functions
// never do.
bool IsAggregateFunction(const TKDBExprToken& node) {
  return node.Kind() == nkFunction && !AggregateName(node.Code()).empty();
}

// Looks up each of the eight names in turn and returns the first whose code matches. The view
// refers to a string literal, so it outlives the call. An unmatched code gives an empty view.
std::string_view AggregateName(uint8_t code) {
  for (std::string_view name : {"AVG", "COUNT", "LIST", "MAX", "MIN", "RUNSUM", "STDDEV", "SUM"}) {
    if (LookupFunction(name) == code) return name;
  }
  return "";
}

// A negation is looked through only when its operand exists. Only constants typed SMALLINT,
// INTEGER or BIGINT are read. For example, a negated constant with text "12" yields -12.
bool IntegerConstantValue(const TKDBExprToken& node, int64_t* value) {
  const TKDBExprToken* constant = &node;
  bool negative = false;
  if (node.Kind() == nkUnaryOperator && node.Code() == opNegate && node.Child(kUnaryOperand) != nullptr) {
    constant = node.Child(kUnaryOperand);
    negative = true;
  }
  if (constant->Kind() != nkConstant) return false;
  const int32_t type = constant->DataType();
  if (type != TypeSmallInt && type != TypeInteger && type != TypeBigInt) return false;
  char* end = nullptr;
  // strtoll stops at the first non-digit, so trailing text is ignored. An out-of-range value is
  // clamped to the long long limits, as strtoll does.
  const long long parsed = std::strtoll(constant->Text().c_str(), &end, 10);
  // No digits were consumed, so the text holds no number.
  if (end == constant->Text().c_str()) return false;
  *value = negative ? -parsed : parsed;
  return true;
}

// --- TKDBExprValidater ---

TKDBExprValidater::TKDBExprValidater(const TKDBExprScope& scope, TKDBCompileErrorSink& errors)
    : scope_(scope), errors_(errors), typer_(errors) {}

TKDBExprValidater::~TKDBExprValidater() = default;

// Resolution must finish before typing, and typing before the deferred checks. Only a SELECT
// statement or a bare query specification sets outermost_; other roots leave it as it was.
void TKDBExprValidater::Validate(TKDBExprToken& root) {
  trigger_table_ = scope_.TriggerTable();
  if (root.Kind() == nkStatement) {
    ValidateStatement(root, true);
  } else if (root.Kind() == nkProcedural && root.Code() == psScript) {
    ValidateScript(root);
  } else if (root.Kind() == nkQuerySpecification) {
    outermost_ = ValidateQuery(root);
  } else {
    Resolve(&root);
  }
  // All names are resolved by now, so every column, variable and parameter node already carries
  // its declared type.
  typer_.TypeTree(root);
  // ORDER BY items that named a result-column alias take the aliased expression's type. That type
  // exists only after TypeTree.
  for (const auto& [reference, expression] : alias_references_) SetNodeType(*reference, NodeTypeDescriptor(*expression));
  // Assignments gathered during resolution are checked now that their sources have types.
  for (const TPendingAssignment& assignment : assignments_) typer_.CheckAssignment(assignment.target, *assignment.source);
  TypeResultColumns(outermost_);
  // Cleared so that a second Validate call replaces the previous result columns instead of
  // appending to them.
  result_columns_.clear();
  for (const TResultColumn& column : outermost_) result_columns_.push_back({column.name, column.type});
}

// Callers rely on Fail not returning. Code after a Fail call, such as dereferencing the optional
// whose absence failed, runs only on the valid path.
void TKDBExprValidater::Fail(const TKDBExprToken& node, const std::string& message) {
  errors_.RaiseCompileError(message, node.Line(), node.Column());
  RaiseCodedError(ErrorCodeOf(emParse), message);  // a sink must raise; never reached with one that does
}

// Null children are ignored, so optional children can be passed directly. rows_allowed_ is read
// and cleared before dispatch, so the permission ResolveRowOperand grants covers only this node.
// In (a, (b, c)) = …, the outer row passes but the inner one fails, because the outer row's
// children resolve with rows_allowed_ false.
void TKDBExprValidater::Resolve(TKDBExprToken* node) {
  if (node == nullptr) return;
  const bool rows_allowed = rows_allowed_;
  rows_allowed_ = false;
  switch (node->Kind()) {
    case nkColumn: ResolveColumn(*node); return;
    case nkRowVariable: ResolveRowVariable(*node); return;
    case nkArrayElement: ResolveArrayElement(*node); return;
    case nkArrayVariable: ResolveArrayName(*node); return;
    case nkFunction: ResolveFunction(*node); return;
    case nkUserFunction: ResolveUserFunction(*node); return;
    case nkDynamicParam: ResolveDynamicParam(*node); return;
    case nkCursorName: ResolveCursorName(*node); return;
    case nkStatementName: ResolveStatementName(*node); return;
    case nkQuerySpecification: ValidateQuery(*node); return;
    case nkStatement: ValidateStatement(*node, false); return;
    case nkBlock: ValidateBlock(*node); return;
    case nkProcedural: ValidateProcedural(*node); return;
    case nkBinaryOperator:
    case nkPredicate: ResolveOperator(*node); return;
    case nkRowValue:
      if (!rows_allowed) Fail(*node, "row values not allowed");
      ResolveChildren(*node);
      return;
    // Data type nodes hold no names, and their children are not visited.
    case nkDataType: return;
    default: ResolveChildren(*node); return;
  }
}

void TKDBExprValidater::ResolveChildren(TKDBExprToken& node) {
  for (size_t i = 0; i < node.ChildCount(); ++i) Resolve(node.Child(i));
}

// A chain such as a + b + c is walked from its innermost link up through Owner() until it reaches
// node. The walk resolves the innermost left operand, then each right operand, so operands resolve
// left to right without recursing into each link.
void TKDBExprValidater::ResolveOperator(TKDBExprToken& node) {
  if (IsPlainLink(node)) {
    // An operator chain, innermost link first, operands left to right.
    TKDBExprToken* link = &InnermostLink(node, IsPlainLink);
    Resolve(link->Child(kLeftOperand));
    for (;;) {
      Resolve(link->Child(kRightOperand));
      if (link == &node) return;
      link = link->Owner();
    }
  }
  // Operators that neither chain nor take rows simply resolve their children.
  if (!TakesRowValues(node)) {
    ResolveChildren(node);
    return;
  }
  // A comparison's left operand stands where a predicate's subject does.
  const TKDBExprToken* subject = node.Child(kPredicateSubject);
  // Each operand after the subject is checked against it. For example, (a, b) = (1, 2, 3) fails on
  // width, and a = (1, 2) fails because only one side is a row. Sub-query operands and missing
  // children are skipped.
  for (size_t i = kPredicateSubject + 1; i < node.ChildCount(); ++i) {
    const TKDBExprToken* operand = node.Child(i);
    if (subject == nullptr || operand == nullptr || operand->Kind() == nkQuerySpecification) continue;
    CheckRowSizes(*subject, *operand, *operand);
  }
  // Every child, the subject included, may be a row value.
  for (size_t i = 0; i < node.ChildCount(); ++i) ResolveRowOperand(node.Child(i));
}

// Resolve clears the flag itself, but it returns before doing so for a null node. The reset after
// the call covers that case.
void TKDBExprValidater::ResolveRowOperand(TKDBExprToken* node) {
  rows_allowed_ = true;
  Resolve(node);
  rows_allowed_ = false;
}

// Passes when neither side is a row value. The error is reported at the node given in at.
void TKDBExprValidater::CheckRowSizes(const TKDBExprToken& left, const TKDBExprToken& right, const TKDBExprToken& at) {
  const bool left_row = left.Kind() == nkRowValue;
  const bool right_row = right.Kind() == nkRowValue;
  if (!left_row && !right_row) return;
  if (left_row != right_row || left.ChildCount() != right.ChildCount()) {
    Fail(at, "invalid number of row value members specified");
  }
}

// Order of lookup: the sources of open queries, then block variables, routine parameters and scope
// variables, then columns the scope provides. Because Fail does not return, the first context that
// applies chooses the message: a trigger, a query without FROM, a block, or else the generic one.
void TKDBExprValidater::ResolveColumn(TKDBExprToken& node) {
  if (node.Name() == "*") return;  // COUNT(*): the wildcard stands for the row
  if (ResolveSourceColumn(node)) return;
  if (ResolveVariable(node, nullptr)) return;
  if (ResolveScopeColumn(node)) return;
  if (trigger_table_) Fail(node, "the column reference must be prefaced with a row identifier");
  if (!queries_.empty() && !queries_.back()->has_from) Fail(node, "FROM clause required for any column references");
  if (!blocks_.empty()) Fail(node, "the referenced variable does not exist");
  Fail(node, FormatErrorText(emNotExists, {"column", node.Name()}));
}

// Query frames are searched from the innermost outward, and sources within a frame in FROM order;
// the first match wins. A qualified name fails at once if its source lacks the column or is not
// yet visible, so it never falls through to an outer frame's source of the same correlation. An
// unqualified name keeps searching.
bool TKDBExprValidater::ResolveSourceColumn(TKDBExprToken& node) {
  const bool qualified = !node.Correlation().empty();
  bool later_source = false;
  for (size_t f = queries_.size(); f-- > 0;) {
    TQueryFrame& frame = *queries_[f];
    const bool innermost = f + 1 == queries_.size();
    for (size_t s = 0; s < frame.sources.size(); ++s) {
      const TSource& source = frame.sources[s];
      if (qualified && !SameText(source.correlation, node.Correlation())) continue;
      const TKDBScopeColumn* column = FindSourceColumn(source, node.Name());
      // Sources from index visible onward lie beyond the join condition being resolved.
      if (s >= frame.visible) {
        if (qualified) Fail(node, "this expression refers to a table or column that is not in scope yet");
        // Remembers that an unqualified name exists only in a later source. It then fails as "not
        // in scope yet" rather than falling through to variables.
        later_source = later_source || column != nullptr;
        continue;
      }
      if (column == nullptr) {
        if (qualified) Fail(node, FormatErrorText(emNotExists, {"column", node.Name()}));
        continue;
      }
      SetNodeType(node, column->type);
      // The reference now records the correlation of the source that supplied it, even when it was
      // written unqualified.
      node.SetCorrelation(source.correlation);
      if (innermost) {
        // Only references in the innermost frame count. ValidateFrom reads this value as the join
        // condition's target: with sources A, B, C, a condition naming A and C gives 2.
        frame.max_source_referenced = std::max(frame.max_source_referenced, static_cast<int>(s));
        // The first bare column in the select list outside any aggregate. Together with
        // first_aggregate, it decides whether GROUP BY is required.
        if (frame.in_select_list && frame.aggregate_depth == 0 && frame.first_plain_column == nullptr) {
          frame.first_plain_column = &node;
        }
      }
      return true;
    }
  }
  // No frame has a source with this correlation.
  if (qualified) Fail(node, "invalid correlation name");
  if (later_source) Fail(node, "this expression refers to a table or column that is not in scope yet");
  return false;
}

// Real columns are searched first, so a table column with the pseudo-column's name hides it. The
// pseudo-column exists only for base-table sources, where MakeSource sets row_identifier.
const TKDBScopeColumn* TKDBExprValidater::FindSourceColumn(const TSource& source, const std::string& name) {
  for (const TKDBScopeColumn& column : source.columns) {
    if (SameText(column.name, name)) return &column;
  }
  if (source.row_identifier && SameText(name, kRowIdentifierName)) return &RowIdentifierColumn();
  return nullptr;
}

// Precedence: block variables from the innermost block outward, then routine parameters, then
// scope variables. A match rewrites the node's kind to variable or array variable, sets its object
// kind and type, and optionally reports the parameter kind.
bool TKDBExprValidater::ResolveVariable(TKDBExprToken& node, TKDBParamKind* parameter_kind) {
  const std::string& name = node.Name();
  for (size_t b = blocks_.size(); b-- > 0;) {
    for (const TKDBScopeVariable& variable : blocks_[b]->variables) {
      if (!SameText(variable.name, name)) continue;
      // A positive cardinality marks an array.
      node.SetKind(variable.cardinality > 0 ? nkArrayVariable : nkVariable);
      node.SetObjectKind(rkBlockVariable);
      SetNodeType(node, variable.type);
      return true;
    }
  }
  std::optional<TKDBScopeParameter> parameter;
  if (parameters_) {
    // When parameters_ is set, it replaces the scope's parameters. The loop has no break, so the
    // last parameter with a matching name wins.
    for (const TKDBScopeParameter& candidate : *parameters_) {
      if (SameText(candidate.name, name)) parameter = candidate;
    }
  } else {
    parameter = scope_.FindParameter(name);
  }
  if (parameter) {
    node.SetKind(nkVariable);
    node.SetObjectKind(rkRoutineParameter);
    SetNodeType(node, parameter->type);
    if (parameter_kind != nullptr) *parameter_kind = parameter->kind;
    return true;
  }
  if (std::optional<TKDBScopeVariable> variable = scope_.FindVariable(name)) {
    node.SetKind(variable->cardinality > 0 ? nkArrayVariable : nkVariable);
    node.SetObjectKind(rkScopeVariable);
    SetNodeType(node, variable->type);
    return true;
  }
  return false;
}

// The scope's own columns come first. The row identifier name then resolves only when the scope
// supplies a row identifier type.
bool TKDBExprValidater::ResolveScopeColumn(TKDBExprToken& node) {
  if (std::optional<TKDBScopeColumn> column = scope_.FindColumn(node.Name())) {
    SetNodeType(node, column->type);
    return true;
  }
  if (SameText(node.Name(), kRowIdentifierName)) {
    if (std::optional<TKDBTypeDescriptor> type = scope_.RowIdentifier()) {
      SetNodeType(node, *type);
      return true;
    }
  }
  return false;
}

// The innermost variable with this name decides. If it is scalar, the search stops with no result
// instead of reaching an outer array of the same name. reference_kind is written only on success.
std::optional<TKDBScopeVariable> TKDBExprValidater::FindArray(const std::string& name, int32_t* reference_kind) const {
  for (size_t b = blocks_.size(); b-- > 0;) {
    for (const TKDBScopeVariable& variable : blocks_[b]->variables) {
      if (!SameText(variable.name, name)) continue;
      if (variable.cardinality <= 0) return std::nullopt;
      *reference_kind = rkBlockVariable;
      return variable;
    }
  }
  std::optional<TKDBScopeVariable> variable = scope_.FindVariable(name);
  if (!variable || variable->cardinality <= 0) return std::nullopt;
  *reference_kind = rkScopeVariable;
  return variable;
}

// Applies only while a trigger table is set, since Fail does not return before the dereference.
// Only that table's columns are searched.
void TKDBExprValidater::ResolveRowVariable(TKDBExprToken& node) {
  if (!trigger_table_) Fail(node, "invalid correlation name");
  for (const TKDBScopeColumn& column : trigger_table_->columns) {
    if (SameText(column.name, node.Name())) {
      SetNodeType(node, column.type);
      return;
    }
  }
  Fail(node, FormatErrorText(emNotExists, {"column", node.Name()}));
}

// The index is resolved first. Only a constant index is checked, and only against the upper bound:
// with cardinality 10, an index of 11 fails while 10 and -1 pass.
void TKDBExprValidater::ResolveArrayElement(TKDBExprToken& node) {
  int32_t reference_kind = 0;
  const std::optional<TKDBScopeVariable> array = FindArray(node.Name(), &reference_kind);
  if (!array) Fail(node, "the referenced variable does not exist");
  node.SetObjectKind(reference_kind);
  TKDBExprToken* index = node.Child(kArrayIndex);
  Resolve(index);
  int64_t value = 0;
  if (index != nullptr && IntegerConstantValue(*index, &value) && value > array->cardinality) {
    Fail(*index, "maximum array cardinality exceeded");
  }
  SetNodeType(node, array->type);
}

// A nonzero object kind was set by ResolveVariable or an earlier visit, so the lookup is not
// repeated.
void TKDBExprValidater::ResolveArrayName(TKDBExprToken& node) {
  if (node.ObjectKind() != 0) return;  // resolved already
  int32_t reference_kind = 0;
  const std::optional<TKDBScopeVariable> array = FindArray(node.Name(), &reference_kind);
  if (!array) Fail(node, "the referenced variable does not exist");
  node.SetObjectKind(reference_kind);
  SetNodeType(node, array->type);
}

// Non-aggregates, and aggregates outside any query, just resolve their arguments. Inside a query,
// aggregate_depth rises around the arguments. This rejects nesting and keeps columns inside
// aggregates from counting as bare select-list columns.
void TKDBExprValidater::ResolveFunction(TKDBExprToken& node) {
  if (!IsAggregateFunction(node) || queries_.empty()) {
    ResolveChildren(node);
    return;
  }
  TQueryFrame& frame = *queries_.back();
  if (frame.in_group_by) Fail(node, "aggregate functions not allowed in the GROUP BY clause");
  if (frame.aggregate_depth > 0) Fail(node, "nested aggregate functions not allowed");
  if (frame.in_select_list && frame.first_aggregate == nullptr) frame.first_aggregate = &node;
  ++frame.aggregate_depth;
  ResolveChildren(node);
  --frame.aggregate_depth;
}

// Arguments start at child 0. The call takes the routine's result type.
void TKDBExprValidater::ResolveUserFunction(TKDBExprToken& node) {
  const std::optional<TKDBScopeRoutine> routine = scope_.FindRoutine(node.Name(), true);
  if (!routine) Fail(node, FormatErrorText(emNotExists, {"function", node.Name()}));
  ResolveArguments(node, 0, *routine);
  SetNodeType(node, routine->result);
}

// The count guard keeps the subtraction from wrapping when the call has fewer children than
// first_argument. For example, a two-parameter routine called with three arguments fails. Output
// and in-out arguments must be assignable targets. Untyped dynamic parameters take the parameter's
// type before resolution. Input and in-out arguments are recorded as assignments to the
// parameter's type.
void TKDBExprValidater::ResolveArguments(TKDBExprToken& call, size_t first_argument, const TKDBScopeRoutine& routine) {
  const size_t count = call.ChildCount() > first_argument ? call.ChildCount() - first_argument : 0;
  if (count != routine.parameters.size()) Fail(call, "invalid number of parameters specified");
  for (size_t i = 0; i < count; ++i) {
    TKDBExprToken* argument = call.Child(first_argument + i);
    // A count mismatch has already failed, so a null argument here is simply skipped.
    if (argument == nullptr) continue;
    const TKDBScopeParameter& parameter = routine.parameters[i];
    if (parameter.kind == pkOutput || parameter.kind == pkInputOutput) {
      ResolveTarget(*argument);
      if (parameter.kind == pkInputOutput) AddAssignment(parameter.type, argument);
      continue;
    }
    if (argument->Kind() == nkDynamicParam && argument->DataType() == TypeUnknown) SetNodeType(*argument, parameter.type);
    Resolve(argument);
    AddAssignment(parameter.type, argument);
  }
}

// A negative count means the number supplied is unknown, and nothing is checked. With 2 supplied,
// an object kind of 3 fails and 2 passes.
void TKDBExprValidater::ResolveDynamicParam(TKDBExprToken& node) {
  const int32_t supplied = scope_.DynamicParameterCount();
  if (supplied >= 0 && node.ObjectKind() > supplied) Fail(node, "the referenced dynamic parameter does not exist");
}

// Only existence matters, so open blocks are searched from the outermost, and then the scope.
void TKDBExprValidater::ResolveCursorName(TKDBExprToken& node) {
  for (const TBlockFrame* block : blocks_) {
    for (const std::string& cursor : block->cursors) {
      if (SameText(cursor, node.Name())) return;
    }
  }
  if (!scope_.FindCursor(node.Name())) Fail(node, "the referenced cursor does not exist");
}

// Same search as for cursors: open blocks first, then the scope.
void TKDBExprValidater::ResolveStatementName(TKDBExprToken& node) {
  for (const TBlockFrame* block : blocks_) {
    for (const std::string& statement : block->statements) {
      if (SameText(statement, node.Name())) return;
    }
  }
  if (!scope_.FindStatement(node.Name())) Fail(node, "the referenced statement does not exist");
}

// Returns the table by value. A missing table fails before the dereference.
TKDBScopeTable TKDBExprValidater::FindTable(const TKDBExprToken& table_name) {
  std::optional<TKDBScopeTable> table = scope_.FindTable(table_name.Database(), table_name.Schema(), table_name.Name());
  if (!table) Fail(table_name, FormatErrorText(emNotExists, {"table", table_name.Name()}));
  return *table;
}

// Null sources are dropped, so callers can pass optional children as they stand.
void TKDBExprValidater::AddAssignment(const TKDBTypeDescriptor& target, TKDBExprToken* source) {
  if (source != nullptr) assignments_.push_back({target, source});
}

}  // namespace kdb
