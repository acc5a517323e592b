/*
 * Default bodies of the empty scope. Each lookup answers "not found" and there is no row
 * identifier or trigger table, so the validator resolves only what the text declares itself. A
 * dynamic parameter of any index is accepted. Owners override just the lookups they can answer.
 */
#include "sql/kdbexprscope.h"

namespace kdb {

std::optional<TKDBScopeTable> TKDBExprScope::FindTable(const std::string&, const std::string&,
                                                       const std::string&) const {
  // Returning nothing rather than raising lets the validator report the unknown table with its own
  // message and position.
  return std::nullopt;
}

std::optional<TKDBScopeColumn> TKDBExprScope::FindColumn(const std::string&) const { return std::nullopt; }

std::optional<TKDBScopeParameter> TKDBExprScope::FindParameter(const std::string&) const { return std::nullopt; }

std::optional<TKDBScopeVariable> TKDBExprScope::FindVariable(const std::string&) const { return std::nullopt; }

bool TKDBExprScope::FindCursor(const std::string&) const { return false; }

bool TKDBExprScope::FindStatement(const std::string&) const { return false; }

std::optional<TKDBScopeRoutine> TKDBExprScope::FindRoutine(const std::string&, bool) const { return std::nullopt; }

std::optional<TKDBTypeDescriptor> TKDBExprScope::RowIdentifier() const { return std::nullopt; }

std::optional<TKDBScopeTable> TKDBExprScope::TriggerTable() const { return std::nullopt; }

int32_t TKDBExprScope::DynamicParameterCount() const { return -1; }

}  // namespace kdb
