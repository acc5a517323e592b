// Validation of queries (FROM scoping, select lists and result-column names, GROUP BY, HAVING,
// ORDER BY, set operations, SELECT INTO), of INSERT, UPDATE and DELETE, and of the definition and
// maintenance statements that hold queries, bodies or checked options.
#include <string>
#include <utility>

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdbparsedef.h"
#include "sql/kdbparser.h"
#include "sql/kdbtypefuncs.h"
#include "sql/kdbvalidate.h"
#include "sql/kdbvalidater.h"

namespace kdb {

namespace {

using P = TKDBExprParser;

// A parenthesised "*" is not a wildcard. A qualified "t.*" is one, with its correlation set.
bool IsWildcard(const TKDBExprToken& node) {
  return node.Kind() == nkColumn && node.Name() == "*" && !node.Parenthesised();
}

// The name of a select item that has no alias.
std::string DeriveColumnName(const TKDBExprToken& expression) {
  // Examples: column price gives "price"; COUNT(*) gives "COUNT of ALL"; SUM(price) gives "SUM of
  // price"; SUM(a + b) gives "SUM of Expression"; anything else gives "Expression".
  // NameResultColumns makes repeated names unique.
  if (expression.Kind() == nkColumn) return expression.Name();
  if (IsAggregateFunction(expression)) {
    std::string name = std::string(AggregateName(expression.Code())) + " of ";
    const TKDBExprToken* argument = expression.Child(kAggregateArgument);
    if (argument != nullptr && IsWildcard(*argument)) return name + "ALL";
    if (argument != nullptr && argument->Kind() == nkColumn) return name + argument->Name();
    return name + "Expression";
  }
  return "Expression";
}

// GROUP BY and ORDER BY share the same limit.
std::string LimitMessage(std::string_view clause) {
  return "the maximum number of " + std::string(clause) + " columns (" +
         std::to_string(TKDBExprValidater::kMaxOrderColumns) + ") exceeded";
}

}  // namespace

// Only a SELECT contributes result columns, and only when outermost. Statements reached through
// Resolve pass false.
void TKDBExprValidater::ValidateStatement(TKDBExprToken& statement, bool outermost) {
  switch (statement.Code()) {
    case scSelect: {
      if (TKDBExprToken* query = statement.Child(P::kSelectQuery)) {
        std::vector<TResultColumn> columns = ValidateQuery(*query);
        if (outermost) outermost_ = std::move(columns);
      }
      return;
    }
    case scInsert: ValidateInsert(statement); return;
    case scUpdate: ValidateUpdate(statement); return;
    case scDelete: ValidateDelete(statement); return;
    case scCreate:
    case scAlter: ValidateDefinition(statement); return;
    case scImportTable:
    case scExportTable: ValidateImportExport(statement); return;
    default: return;  // the executors check the rest against the catalog
  }
}

// The head and each member after it are validated in their own frames. Every member must return as
// many columns as the head, so SELECT a, b UNION SELECT c fails at the second member. The head's
// columns, and so its names, are returned.
std::vector<TKDBExprValidater::TResultColumn> TKDBExprValidater::ValidateQuery(TKDBExprToken& head) {
  std::vector<TResultColumn> head_columns = ValidateQuerySpecification(head);
  const TKDBExprToken* member = &head;
  while (const TKDBExprToken* operation = member->Child(P::kQuerySetOperation)) {
    TKDBExprToken* next = operation->Child(kSetOperationQuery);
    if (next == nullptr) break;
    const std::vector<TResultColumn> columns = ValidateQuerySpecification(*next);
    if (columns.size() != head_columns.size()) Fail(*next, "column counts do not match");
    member = next;
  }
  return head_columns;
}

// The frame stays on queries_ until the function returns or unwinds. Order matters. FROM builds
// the sources before anything refers to them. Visible is then widened to all sources, after
// ValidateFrom narrowed it for join conditions. The select list records its first aggregate and
// first bare column before the GROUP BY rule is checked. Naming follows HAVING, and ORDER BY
// follows naming so it can match aliases.
std::vector<TKDBExprValidater::TResultColumn> TKDBExprValidater::ValidateQuerySpecification(TKDBExprToken& query) {
  TQueryFrame frame;
  TStackEntry<TQueryFrame> entry(queries_, frame);
  if (TKDBExprToken* from = query.Child(P::kQueryFrom)) ValidateFrom(*from, frame);
  frame.visible = frame.sources.size();
  Resolve(query.Child(P::kQueryWhere));
  std::vector<TResultColumn> columns;
  if (TKDBExprToken* list = query.Child(P::kQuerySelectList)) ValidateSelectList(*list, frame, columns);
  TKDBExprToken* group_by = query.Child(P::kQueryGroupBy);
  if (group_by != nullptr) {
    frame.in_group_by = true;
    ValidateOrderList(group_by, "GROUP BY", nullptr);
    frame.in_group_by = false;
  } else if (frame.first_aggregate != nullptr && frame.first_plain_column != nullptr) {
    Fail(*frame.first_plain_column, "GROUP BY clause required for any column references");
  }
  Resolve(query.Child(P::kQueryHaving));
  if (TKDBExprToken* list = query.Child(P::kQuerySelectList)) NameResultColumns(columns, *list);
  if (TKDBExprToken* into = query.Child(P::kQueryInto)) ValidateInto(*into, columns);
  ValidateOrderList(query.Child(P::kQueryOrderBy), "ORDER BY", &columns);
  Resolve(query.Child(P::kQueryRange));
  return columns;
}

// The first pass builds every source and rejects duplicate correlations. The second resolves each
// join condition seeing only the sources up to its own. In FROM A JOIN B ON A.x = B.y JOIN C ON
// A.x = B.y, both conditions target B (index 1), so the second fails. A condition naming no source
// targets its own index.
void TKDBExprValidater::ValidateFrom(TKDBExprToken& from, TQueryFrame& frame) {
  // Each source with the join condition written after it (none for the first and for "," sources).
  std::vector<std::pair<TKDBExprToken*, TKDBExprToken*>> entries;
  for (size_t i = 0; i < from.ChildCount(); ++i) {
    TKDBExprToken* child = from.Child(i);
    if (child == nullptr) continue;
    if (i == 0) {
      entries.emplace_back(child, nullptr);
    } else if (child->Kind() == nkImplicitJoin) {
      entries.emplace_back(child->Child(kJoinSource), nullptr);
    } else {
      entries.emplace_back(child->Child(kJoinSource), child->Child(kJoinCondition));
    }
  }
  // Set once a FROM node exists, even if it yields no sources. ResolveColumn and ExpandWildcard
  // test it.
  frame.has_from = true;
  for (const auto& [source_node, condition] : entries) {
    if (source_node == nullptr) continue;
    TSource source = MakeSource(*source_node);
    for (const TSource& earlier : frame.sources) {
      if (SameText(earlier.correlation, source.correlation)) {
        Fail(*source_node, "duplicate table or table correlation name found");
      }
    }
    frame.sources.push_back(std::move(source));
  }
  // A join condition sees the sources up to its own; the latest source it refers to is its target,
  // and no source may be the target of two conditions.
  std::vector<bool> targeted(frame.sources.size(), false);
  for (size_t i = 0; i < entries.size() && i < frame.sources.size(); ++i) {
    frame.visible = i + 1;
    TKDBExprToken* condition = entries[i].second;
    if (condition == nullptr) continue;
    // Reset for each condition so the target reflects only this condition. References to outer
    // queries never raise it.
    frame.max_source_referenced = -1;
    Resolve(condition);
    const size_t target = frame.max_source_referenced >= 0 ? static_cast<size_t>(frame.max_source_referenced) : i;
    if (targeted[target]) Fail(*condition, "this table is the target of multiple join conditions");
    targeted[target] = true;
  }
}

// A derived table's query is validated and typed at once, and its result columns become the
// source's columns; its correlation is kept as written. A base table has its columns looked up and
// offers the row identifier.
TKDBExprValidater::TSource TKDBExprValidater::MakeSource(TKDBExprToken& node) {
  TSource source;
  source.node = &node;
  if (node.Kind() == nkDerivedTable) {
    TKDBExprToken* query = node.Child(kDerivedQuery);
    if (query != nullptr) {
      std::vector<TResultColumn> columns = ValidateQuery(*query);
      // The outer query's references take the derived columns' types, so type the sub-query now.
      typer_.TypeTree(*query);
      TypeResultColumns(columns);
      for (const TResultColumn& column : columns) source.columns.push_back({column.name, column.type});
    }
    source.correlation = node.Correlation();
    return source;
  }
  TKDBScopeTable table = FindTable(node);
  // The written correlation wins, then the catalog's table name, then the name as written.
  source.correlation = node.Correlation().empty() ? table.name : node.Correlation();
  if (source.correlation.empty()) source.correlation = node.Name();
  source.columns = std::move(table.columns);
  source.row_identifier = true;
  return source;
}

// in_select_list lets ResolveSourceColumn and ResolveFunction record the first bare column and the
// first aggregate. Wildcards expand to columns that already have a type but no expression. Other
// items get their type later, in TypeResultColumns.
void TKDBExprValidater::ValidateSelectList(TKDBExprToken& list, TQueryFrame& frame, std::vector<TResultColumn>& columns) {
  frame.in_select_list = true;
  for (size_t i = 0; i < list.ChildCount(); ++i) {
    TKDBExprToken* item = list.Child(i);
    TKDBExprToken* expression = item != nullptr ? item->Child(kItemExpression) : nullptr;
    if (expression == nullptr) continue;
    if (IsWildcard(*expression)) {
      ExpandWildcard(*expression, frame, columns);
      continue;
    }
    if (IsNullConstantNode(*expression)) Fail(*expression, "a constant NULL value is not allowed as a SELECT expression");
    Resolve(expression);
    // The item's correlation holds its alias. It is empty when no alias was written, and
    // NameResultColumns fills it in.
    columns.push_back({item->Correlation(), expression, item, {}});
  }
  frame.in_select_list = false;
}

// "*" takes every source and "t.*" only sources with that correlation. The expanded columns have
// no expression or item, so ORDER BY alias matching skips them.
void TKDBExprValidater::ExpandWildcard(const TKDBExprToken& wildcard, const TQueryFrame& frame,
                                       std::vector<TResultColumn>& columns) {
  if (!frame.has_from) Fail(wildcard, "FROM clause required for any column references");
  bool found = false;
  for (const TSource& source : frame.sources) {
    if (!wildcard.Correlation().empty() && !SameText(source.correlation, wildcard.Correlation())) continue;
    found = true;
    for (const TKDBScopeColumn& column : source.columns) columns.push_back({column.name, nullptr, nullptr, column.type});
  }
  if (!found) Fail(wildcard, "invalid correlation name");
}

// With more items than the limit, the error points at the first item beyond it. ORDER BY may match
// an unqualified name against result columns that have an expression; the last match wins. A name
// that matches a column's own name, as in SELECT a … ORDER BY a, resolves normally. SELECT price *
// 2 AS p … ORDER BY p records an alias reference, typed later in Validate.
void TKDBExprValidater::ValidateOrderList(TKDBExprToken* list, std::string_view clause,
                                          const std::vector<TResultColumn>* results) {
  if (list == nullptr) return;
  if (list->ChildCount() > kMaxOrderColumns) Fail(*list->Child(kMaxOrderColumns), LimitMessage(clause));
  for (size_t i = 0; i < list->ChildCount(); ++i) {
    TKDBExprToken* item = list->Child(i);
    TKDBExprToken* expression = item != nullptr ? item->Child(kItemExpression) : nullptr;
    if (expression == nullptr) continue;
    // ORDER BY may name a result column by its alias or derived name.
    if (results != nullptr && expression->Kind() == nkColumn && expression->Correlation().empty()) {
      const TResultColumn* named = nullptr;
      for (const TResultColumn& column : *results) {
        if (column.expression != nullptr && SameText(column.name, expression->Name())) named = &column;
      }
      const bool same_column = named != nullptr && named->expression->Kind() == nkColumn &&
                               SameText(named->expression->Name(), expression->Name());
      if (named != nullptr && !same_column) {
        alias_references_.emplace_back(expression, named->expression);
        continue;
      }
    }
    Resolve(expression);
  }
}

// Each name is checked only against earlier columns, whose final names are already stored, and
// against the row identifier name. A taken name gets the smallest free counter: SELECT a, a, b
// yields a, a1, b. The final name is written back to the item's correlation.
void TKDBExprValidater::NameResultColumns(std::vector<TResultColumn>& columns, TKDBExprToken& list) {
  for (size_t i = 0; i < columns.size(); ++i) {
    TResultColumn& column = columns[i];
    std::string name = column.name;
    if (name.empty() && column.expression != nullptr) name = DeriveColumnName(*column.expression);
    auto taken = [&](const std::string& candidate) {
      if (SameText(candidate, kRowIdentifierName)) return true;
      for (size_t j = 0; j < i; ++j) {
        if (SameText(columns[j].name, candidate)) return true;
      }
      return false;
    };
    if (taken(name)) {
      int32_t counter = 1;
      while (taken(name + std::to_string(counter))) ++counter;
      name += std::to_string(counter);
    }
    if (name.empty()) Fail(column.item != nullptr ? *column.item : list, "invalid correlation name");
    column.name = name;
    if (column.item != nullptr) column.item->SetCorrelation(name);
  }
}

// Fail does not return, so every index below is within columns. Wildcard columns have no
// expression, so no assignment is recorded for them.
void TKDBExprValidater::ValidateInto(TKDBExprToken& into, const std::vector<TResultColumn>& columns) {
  if (into.ChildCount() != columns.size()) {
    Fail(into, "the number of SELECT column must match the number of INTO clause parameters");
  }
  for (size_t i = 0; i < into.ChildCount(); ++i) {
    TKDBExprToken* target = into.Child(i);
    if (target == nullptr) continue;
    const std::optional<TKDBTypeDescriptor> type = ResolveTarget(*target);
    if (type && columns[i].expression != nullptr) AddAssignment(*type, columns[i].expression);
  }
}

// Wildcard columns keep the type copied from their source. Typed columns are correct only after
// the tree has been typed.
void TKDBExprValidater::TypeResultColumns(std::vector<TResultColumn>& columns) {
  for (TResultColumn& column : columns) {
    if (column.expression != nullptr) column.type = NodeTypeDescriptor(*column.expression);
  }
}

// --- Data changes ---

void TKDBExprValidater::ValidateInsert(TKDBExprToken& statement) {
  // Targets are the listed columns in the order written, or else every table column in table
  // order. A query source must match the target count, and so must each VALUES row. A non-row
  // value counts as one: INSERT INTO t(a, b) VALUES (1, 2), (3) fails at the second row.
  const TKDBScopeTable table = FindTable(*statement.Child(P::kInsertTable));
  std::vector<TKDBTypeDescriptor> targets;
  if (TKDBExprToken* list = statement.Child(P::kInsertColumns)) {
    for (size_t i = 0; i < list->ChildCount(); ++i) {
      TKDBExprToken& column = *list->Child(i);
      const TKDBScopeColumn* found = nullptr;
      for (const TKDBScopeColumn& candidate : table.columns) {
        // No break, so the last column with a matching name wins.
        if (SameText(candidate.name, column.Name())) found = &candidate;
      }
      if (found == nullptr) Fail(column, FormatErrorText(emNotExists, {"column", column.Name()}));
      SetNodeType(column, found->type);
      targets.push_back(found->type);
    }
  } else {
    for (const TKDBScopeColumn& column : table.columns) targets.push_back(column.type);
  }
  constexpr std::string_view kCountMismatch = "the number of INSERT values does not match the number of columns";
  TKDBExprToken* source = statement.Child(P::kInsertSource);
  if (source == nullptr) return;
  if (source->Kind() == nkQuerySpecification) {
    const std::vector<TResultColumn> columns = ValidateQuery(*source);
    if (columns.size() != targets.size()) Fail(*source, std::string(kCountMismatch));
    for (size_t i = 0; i < columns.size(); ++i) AddAssignment(targets[i], columns[i].expression);
    return;
  }
  // With this frame open and has_from false, a column reference inside VALUES fails in
  // ResolveColumn as needing a FROM clause.
  TQueryFrame frame;  // VALUES have no FROM clause
  TStackEntry<TQueryFrame> entry(queries_, frame);
  for (size_t r = 0; r < source->ChildCount(); ++r) {
    TKDBExprToken* row = source->Child(r);
    if (row == nullptr) continue;
    std::vector<TKDBExprToken*> values;
    if (row->Kind() == nkRowValue) {
      for (size_t i = 0; i < row->ChildCount(); ++i) values.push_back(row->Child(i));
    } else {
      values.push_back(row);
    }
    if (values.size() != targets.size()) Fail(*row, std::string(kCountMismatch));
    for (size_t i = 0; i < values.size(); ++i) {
      TKDBExprToken* value = values[i];
      if (value == nullptr) continue;
      // An untyped dynamic parameter takes its target column's type before resolution.
      if (value->Kind() == nkDynamicParam && value->DataType() == TypeUnknown) SetNodeType(*value, targets[i]);
      Resolve(value);
      AddAssignment(targets[i], value);
    }
  }
}

// The table is the frame's only source and is visible to both SET values and WHERE. SET targets
// must be real columns: FindSourceColumn would also find the row identifier, so that name is
// rejected explicitly.
void TKDBExprValidater::ValidateUpdate(TKDBExprToken& statement) {
  TKDBExprToken& table_node = *statement.Child(P::kUpdateTable);
  TQueryFrame frame;
  TStackEntry<TQueryFrame> entry(queries_, frame);
  frame.sources.push_back(MakeSource(table_node));
  frame.has_from = true;
  frame.visible = 1;
  if (TKDBExprToken* assignments = statement.Child(P::kUpdateAssignments)) {
    for (size_t i = 0; i < assignments->ChildCount(); ++i) {
      TKDBExprToken* assignment = assignments->Child(i);
      if (assignment == nullptr) continue;
      TKDBExprToken& target = *assignment->Child(kAssignTarget);
      const TKDBScopeColumn* column = FindSourceColumn(frame.sources[0], target.Name());
      if (column == nullptr || SameText(target.Name(), kRowIdentifierName)) {
        Fail(target, FormatErrorText(emNotExists, {"column", target.Name()}));
      }
      // Fail does not return, so column is non-null here.
      SetNodeType(target, column->type);
      TKDBExprToken* value = assignment->Child(kAssignValue);
      if (value != nullptr && value->Kind() == nkDynamicParam && value->DataType() == TypeUnknown) {
        SetNodeType(*value, column->type);
      }
      Resolve(value);
      AddAssignment(column->type, value);
    }
  }
  Resolve(statement.Child(P::kUpdateWhere));
}

// The frame makes the table's columns and its row identifier visible to WHERE.
void TKDBExprValidater::ValidateDelete(TKDBExprToken& statement) {
  TQueryFrame frame;
  TStackEntry<TQueryFrame> entry(queries_, frame);
  frame.sources.push_back(MakeSource(*statement.Child(P::kDeleteTable)));
  frame.has_from = true;
  frame.visible = 1;
  Resolve(statement.Child(P::kDeleteWhere));
}

// --- Definitions and maintenance ---

void TKDBExprValidater::ValidateDefinition(TKDBExprToken& statement) {
  // Only tables created AS a query, views, triggers, procedures and functions are checked here.
  // Other objects pass.
  switch (statement.ObjectKind()) {
    case okTable: {
      const TKDBExprToken* body = statement.Child(kCreateTableBody);
      if (body != nullptr && body->Kind() == nkClause && body->Name() == kBodyAs) {
        if (TKDBExprToken* query = body->Child(kBodyQuery)) ValidateQuery(*query);
      }
      return;
    }
    case okView:
      if (TKDBExprToken* query = statement.Child(kViewQuery)) ValidateQuery(*query);
      return;
    case okTrigger: ValidateTrigger(statement); return;
    case okProcedure:
    case okFunction: ValidateRoutineDefinition(statement); return;
    default: return;
  }
}

// Only options whose value text is empty are examined. Of those, the delimiter and quote
// characters fail and the rest pass.
void TKDBExprValidater::ValidateImportExport(TKDBExprToken& statement) {
  const TKDBExprToken* options = statement.Child(kTransferOptions);
  if (options == nullptr) return;
  for (size_t i = 0; i < options->ChildCount(); ++i) {
    const TKDBExprToken* option = options->Child(i);
    const TKDBExprToken* value = option != nullptr ? option->Child(kOptionValue) : nullptr;
    if (value == nullptr || !value->Text().empty()) continue;
    if (option->Name() == kOptionDelimiterChar) Fail(*value, "the delimiter character cannot be empty");
    if (option->Name() == kOptionQuoteChar) Fail(*value, "the quote character cannot be empty");
  }
}

// trigger_table_ is replaced by the named table before WHEN and the body are resolved, so row
// variables and column messages refer to it. Without a table node, the value set in Validate
// stays.
void TKDBExprValidater::ValidateTrigger(TKDBExprToken& statement) {
  if (const TKDBExprToken* table_node = statement.Child(kTriggerTable)) trigger_table_ = FindTable(*table_node);
  if (const TKDBExprToken* columns = statement.Child(kTriggerColumns)) {
    for (size_t i = 0; i < columns->ChildCount(); ++i) {
      TKDBExprToken* column = columns->Child(i);
      if (column == nullptr || !trigger_table_) continue;
      bool found = false;
      for (const TKDBScopeColumn& candidate : trigger_table_->columns) found = found || SameText(candidate.name, column->Name());
      if (!found) Fail(*column, FormatErrorText(emNotExists, {"column", column->Name()}));
    }
  }
  Resolve(statement.Child(kTriggerWhen));
  if (TKDBExprToken* body = statement.Child(kTriggerBody)) ValidateBlock(*body);
}

// Parameters and the return type are recorded before the body is validated, so the body is checked
// against them.
void TKDBExprValidater::ValidateRoutineDefinition(TKDBExprToken& statement) {
  SetRoutineParameters(statement.Child(kRoutineParameters));
  if (const TKDBExprToken* returns = statement.Child(kRoutineReturns)) function_result_ = NodeTypeDescriptor(*returns);
  if (TKDBExprToken* body = statement.Child(kRoutineBody)) ValidateBlock(*body);
}

}  // namespace kdb
