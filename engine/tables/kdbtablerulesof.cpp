/*
 * Builds the plain rules a table manager checks from a catalog base table. It makes one
 * column-rules entry per catalog column, then translates check, key and foreign key constraints
 * from catalog IDs to positions. Column and check expressions are compiled once against the
 * table's storage layout. Each is held by a shared pointer inside the rule's function, so copies
 * of the rules share one compiled expression. Key and foreign key constraints whose indexes cannot
 * be located are left out.
 */
#include "tables/kdbtablerulesof.h"

#include <memory>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogstorage.h"
#include "catalog/kdbcatalogtables.h"
#include "tables/kdbrowexpr.h"

namespace kdb {

namespace {

// The position of the index `id` among the table's indexes (the storage layout's order), or -1.
int32_t IndexPosition(const TKDBVirtualTable& table, int32_t id) {
  // Linear scan; the position is the index's place in Indexes(). Example: indexes with IDs 7, 3, 9
  // give 2 for ID 9 and -1 for ID 4.
  for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
    if (table.Indexes().At(i).ID() == id) return i;
  }
  return -1;
}

std::vector<int32_t> ColumnPositions(const TKDBConstraint& constraint) {
  std::vector<int32_t> columns;
  for (int32_t i = 0; i < constraint.Columns().Count(); ++i) {
    // A constraint column with no catalog column is skipped, so the result can be shorter than the
    // constraint's column list.
    if (const TKDBColumn* column = constraint.Columns().At(i).Column(); column != nullptr) {
      columns.push_back(column->Position());
    }
  }
  return columns;
}

}  // namespace

TKDBTableRules TableRulesOf(const TKDBBaseTable& table) {
  TKDBTableRules rules;
  const TKDBTableStorageLayout layout = StorageLayoutOf(table);
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TKDBColumnDefinition& definition = table.Columns().At(i).Definition();
    TKDBColumnRules column;
    column.not_null = definition.not_null;
    column.identity_by_default = definition.identity_by_default;
    column.error_code = definition.error_code;
    column.error_message = definition.error_message;
    // The computed text is used when a column is flagged computed; an empty text leaves compute
    // unset, so the manager sees no expression for that column.
    const std::string& text = definition.computed ? definition.computed_expression : definition.generated_expression;
    if ((definition.computed || definition.generated) && !text.empty()) {
      auto expression = std::make_shared<TKDBRowExpression>(layout, text);
      column.compute = [expression](TKDBRowsetRowValues& row, TKDBValue& value) {
        value.Assign(expression->Evaluate(row));
      };
    }
    rules.columns.push_back(std::move(column));
  }
  for (int32_t i = 0; i < table.Constraints().Count(); ++i) {
    const TKDBConstraint& constraint = table.Constraints().At(i);
    TKDBTableConstraint rule;
    if (constraint.ConstraintType() == ctCheck) {
      // A check with no text produces no rule at all.
      if (constraint.CheckText().empty()) continue;
      auto expression = std::make_shared<TKDBRowExpression>(layout, constraint.CheckText());
      rule.type = ctCheck;
      rule.name = constraint.Name();
      rule.check = [expression](TKDBRowsetRowValues& row) { return expression->Holds(row); };
      rule.error_code = constraint.ErrorCode();
      rule.error_message = constraint.ErrorMessage();
      rules.constraints.push_back(std::move(rule));
      continue;
    }
    rule.type = constraint.ConstraintType();
    rule.name = constraint.Name();
    rule.columns = ColumnPositions(constraint);
    // EnforcingIndex is a catalog ID; it becomes a position here, or -1 when no index of this
    // table has that ID, which drops the rule below.
    rule.index = IndexPosition(table, constraint.EnforcingIndex());
    rule.error_code = constraint.ErrorCode();
    rule.error_message = constraint.ErrorMessage();
    if (constraint.ConstraintType() == ctForeignKey) {
      const TKDBBaseTable* target = constraint.Target();
      // A foreign key whose target table is not resolved is dropped entirely, referencing list
      // included.
      if (target == nullptr) continue;
      rule.target_table = target->Name();
      const TKDBConstraint* key = target->Constraints().FindID(constraint.TargetTableConstraint());
      // The target index is the enforcing index of the referenced constraint in the target table;
      // a missing constraint gives -1 and drops the rule below.
      rule.target_index = key == nullptr ? -1 : IndexPosition(*target, key->EnforcingIndex());
    }
    // Each entry carries the referencing foreign key's index position (possibly -1) and column
    // positions, both in the referencing table; sources whose table or constraint no longer
    // resolve are skipped.
    for (int32_t k = 0; k < constraint.SourceConstraints().Count(); ++k) {
      const TKDBSourceConstraint& source = constraint.SourceConstraints().At(k);
      const TKDBBaseTable* child = table.Catalog().FindTableByID(source.SourceTable());
      const TKDBConstraint* foreign = child == nullptr ? nullptr : child->Constraints().FindID(source.SourceConstraint());
      if (foreign == nullptr) continue;
      rule.referencing.push_back(TKDBReferencingKey{child->Name(), foreign->Name(),
                                                    IndexPosition(*child, foreign->EnforcingIndex()),
                                                    ColumnPositions(*foreign)});
    }
    // Drops rules the manager could not enforce by index. Example: a unique constraint whose
    // enforcing index ID matches no index gets index -1 and never reaches rules.constraints.
    if (rule.index < 0 || (rule.type == ctForeignKey && rule.target_index < 0)) continue;
    rules.constraints.push_back(std::move(rule));
  }
  return rules;
}

}  // namespace kdb
