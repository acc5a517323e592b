// The table manager's constraint checks: primary and unique keys through their enforcing indexes,
// foreign keys against the referenced table (its matching row locked for the operation), keys still
// referred to by other rows, and check expressions.
#include <string>
#include <utility>
#include <vector>

#include "catalog/kdbcatalogconstraints.h"
#include "files/kdbrowlocks.h"
#include "frame/kdberror.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

namespace {

// The kind of a constraint as messages name it.
std::string ConstraintKindText(int32_t type) {
  // Any type other than the three key kinds is named as a check constraint in messages.
  switch (type) {
    case ctPrimaryKey:
      return "primary key";
    case ctForeignKey:
      return "foreign key";
    case ctUnique:
      return "unique key";
    default:
      return "check constraint";
  }
}

// Pointers into `row`, in the constraint's column order; they are valid only while the row's
// values are.
std::vector<const TKDBValue*> ValuesOf(const TKDBRowsetRowValues& row, const std::vector<int32_t>& columns) {
  std::vector<const TKDBValue*> values;
  for (int32_t column : columns) values.push_back(&row.Value(column));
  return values;
}

// The key's values as messages show them: separated by commas, NULL for a missing value.
std::string KeyText(const std::vector<const TKDBValue*>& values) {
  std::string text;
  for (const TKDBValue* value : values) {
    if (!text.empty()) text += ", ";
    // A key whose second value is NULL reads as the first value's text, a comma and a space, then
    // NULL.
    text += value->GetIsNull() ? "NULL" : value->AsString();
  }
  return text;
}

// An empty key has no NULL part.
bool AnyNull(const std::vector<const TKDBValue*>& values) {
  for (const TKDBValue* value : values) {
    if (value->GetIsNull()) return true;
  }
  return false;
}

// An empty key counts as all NULL, so a foreign key without columns is never looked up.
bool AllNull(const std::vector<const TKDBValue*>& values) {
  for (const TKDBValue* value : values) {
    if (!value->GetIsNull()) return false;
  }
  return true;
}

// Whether the constraint's columns hold other values in the two rows.
bool KeyChanged(const TKDBRowsetRowValues& a, const TKDBRowsetRowValues& b, const std::vector<int32_t>& columns) {
  for (int32_t column : columns) {
    const TKDBValue& left = a.Value(column);
    const TKDBValue& right = b.Value(column);
    // Any non-zero comparison counts as a change; with no columns the key never changes.
    if (left.Compare(right, 0, 0, false) != 0) return true;
  }
  return false;
}

}  // namespace

void TKDBTableManager::RaiseViolation(const TKDBTableConstraint& constraint, const std::string& text) const {
  // A constraint with its own error code reports that code and its own message in place of the
  // generic text.
  if (constraint.error_code > 0) RaiseCodedError(constraint.error_code, constraint.error_message);
  RaiseError(emConstraintViolated,
             {ConstraintKindText(constraint.type), constraint.name, Layout().kind_text, Name(), text});
}

// A null `values` means no new row and a null `old` no previous one; either way every key counts
// as changed. On an update, key constraints are checked only when their columns changed, while
// check expressions run for every new row.
void TKDBTableManager::CheckConstraints(TKDBRowsetRowValues* values, const TKDBRowsetRowValues* old, int32_t row) {
  for (const TKDBTableConstraint& constraint : rules_.constraints) {
    const bool changed = old == nullptr || values == nullptr || KeyChanged(*values, *old, constraint.columns);
    switch (constraint.type) {
      case ctPrimaryKey:
      case ctUnique:
        if (values != nullptr && changed) CheckCandidateKey(constraint, *values, row);
        // The old key going away is refused while other rows still refer to it.
        if (old != nullptr && changed) CheckReferencedKey(constraint, *old);
        break;
      case ctForeignKey:
        if (values != nullptr && changed) CheckForeignKey(constraint, *values);
        break;
      case ctCheck:
        if (values != nullptr) CheckExpression(constraint, *values);
        break;
      default:
        break;
    }
  }
}

void TKDBTableManager::CheckCandidateKey(const TKDBTableConstraint& constraint, const TKDBRowsetRowValues& values,
                                         int32_t row) {
  const std::vector<const TKDBValue*> key = ValuesOf(values, constraint.columns);
  // A unique key with a NULL part never collides, so any number of such rows pass; only a primary
  // key refuses NULL.
  if (AnyNull(key)) {
    if (constraint.type == ctPrimaryKey) RaiseViolation(constraint, "NULL values are not allowed in a primary key");
    return;
  }
  // The key is built as the enforcing index stores it, so the index's own comparison decides
  // equality.
  TKDBIndexKeyValues& keys = indexes_->Keys(constraint.index);
  std::vector<uint8_t> built(static_cast<size_t>(keys.KeySize()));
  keys.BuildFromRow(values, built.data());
  TKDBIndexNavigator& navigator = *navigators_.at(static_cast<size_t>(constraint.index));
  // Every entry of the key but the row's own is a duplicate.
  for (bool on = navigator.Find(key, 0, false); on && keys.Compare(navigator.Key(), built.data()) == 0;
       on = navigator.Next()) {
    // The scan runs from the first entry found while entries compare equal; the row's own entry,
    // met on an update, is skipped by its row number.
    if (navigator.RowNumber() != row) RaiseViolation(constraint, "Duplicate key " + KeyText(key) + " found");
  }
}

void TKDBTableManager::CheckForeignKey(const TKDBTableConstraint& constraint, const TKDBRowsetRowValues& values) {
  const std::vector<const TKDBValue*> key = ValuesOf(values, constraint.columns);
  if (AllNull(key)) return;
  // A key naming this table, or any key when no resolver is set, is looked up in this table
  // itself.
  TKDBTableManager& parent = constraint.target_table == Name() || !resolver_ ? *this : resolver_(constraint.target_table);
  const std::string not_found = "The foreign key " + KeyText(key) + " does not match any existing primary or unique key in the " +
                                parent.Layout().kind_text + " " + parent.Name();
  const int32_t found = parent.FindKey(constraint.target_index, key);
  if (found == 0) RaiseViolation(constraint, not_found);
  // No row lock is taken within the same table, or when the parent is locked exclusively or
  // already in a transaction.
  if (&parent == this || parent.HeldExclusive() || parent.InTransaction()) return;
  // A lock already held is reused; a new one is recorded in parent_rows_ so that ReleaseParentRows
  // frees it after the operation.
  if (parent.RowLocks().HeldRow(found) == nullptr) {
    if (!parent.RowLocks().LockRow(0, found)) {
      RaiseError(emKeyLockViolated, {ConstraintKindText(constraint.type), constraint.name, Layout().kind_text, Name(),
                                     "Cannot lock the matching primary or unique key " + KeyText(key) + " in the " +
                                         parent.Layout().kind_text + " " + parent.Name()});
    }
    parent_rows_.emplace_back(&parent, found);
  }
  // The parent row may have gone while its lock was waited for.
  if (parent.FindKey(constraint.target_index, key) != found) RaiseViolation(constraint, not_found);
}

// Runs only the foreign keys that refer to this table itself; the row's other constraints are not
// checked here.
void TKDBTableManager::CheckSelfReferences(const TKDBRowsetRowValues& row) {
  for (const TKDBTableConstraint& constraint : rules_.constraints) {
    if (constraint.type == ctForeignKey && constraint.target_table == Name()) CheckForeignKey(constraint, row);
  }
}

void TKDBTableManager::CheckReferencedKey(const TKDBTableConstraint& constraint, const TKDBRowsetRowValues& old) {
  const std::vector<const TKDBValue*> key = ValuesOf(old, constraint.columns);
  // A key with a NULL part is not searched for among referencing rows.
  if (AnyNull(key)) return;
  for (const TKDBReferencingKey& referencing : constraint.referencing) {
    TKDBTableManager& child = referencing.table == Name() || !resolver_ ? *this : resolver_(referencing.table);
    // Each referencing table is searched through the index its entry names; the first match
    // raises.
    if (child.FindKey(referencing.index, key) == 0) continue;
    RaiseViolation(constraint, "Foreign keys exist which refer to the primary or unique key " + KeyText(key) +
                                   " in the " + Layout().kind_text + " " + Name());
  }
}

void TKDBTableManager::CheckExpression(const TKDBTableConstraint& constraint, TKDBRowsetRowValues& values) {
  // A constraint without a check function passes; a false result raises.
  if (constraint.check && !constraint.check(values)) RaiseViolation(constraint, "Check expression evaluated to False");
}

// Verifies one row of a scan and returns the first violation's message, or an empty string when
// the row passes, without raising. `seen` holds one set of built keys per constraint, filled
// across calls for successive rows, so duplicates are found among rows verified so far, not
// through the index.
std::string TKDBTableManager::VerifyConstraints(TKDBRowsetRowValues& values, TKeySets& seen) {
  const auto violation = [&](const TKDBTableConstraint& constraint, const std::string& text) {
    if (constraint.error_code > 0) return constraint.error_message;
    return FormatErrorText(emConstraintViolated,
                           {ConstraintKindText(constraint.type), constraint.name, Layout().kind_text, Name(), text});
  };
  // Sets are added in constraint order, so seen[at] belongs to constraints[at]: with three
  // constraints and an empty `seen`, the first call adds three sets and later calls none.
  while (seen.size() < rules_.constraints.size()) {
    TKDBIndexKeyValues* keys = nullptr;
    const TKDBTableConstraint& constraint = rules_.constraints[seen.size()];
    if (constraint.type == ctPrimaryKey || constraint.type == ctUnique) keys = &indexes_->Keys(constraint.index);
    // Only key constraints ever look up or insert built keys, so the null `keys` captured for
    // other kinds is never used.
    seen.emplace_back([keys](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return keys->Compare(a.data(), b.data()) < 0;
    });
  }
  // The row's candidate keys join `seen` only once every constraint passed.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> keys_of_row;
  for (size_t at = 0; at < rules_.constraints.size(); ++at) {
    const TKDBTableConstraint& constraint = rules_.constraints[at];
    try {
      switch (constraint.type) {
        case ctPrimaryKey:
        case ctUnique: {
          const std::vector<const TKDBValue*> key = ValuesOf(values, constraint.columns);
          if (AnyNull(key)) {
            if (constraint.type == ctPrimaryKey) {
              return violation(constraint, "NULL values are not allowed in a primary key");
            }
            break;
          }
          TKDBIndexKeyValues& keys = indexes_->Keys(constraint.index);
          std::vector<uint8_t> built(static_cast<size_t>(keys.KeySize()));
          keys.BuildFromRow(values, built.data());
          if (seen[at].count(built) > 0) return violation(constraint, "Duplicate key " + KeyText(key) + " found");
          keys_of_row.emplace_back(at, std::move(built));
          break;
        }
        case ctForeignKey: {
          const std::vector<const TKDBValue*> key = ValuesOf(values, constraint.columns);
          if (AllNull(key)) break;
          TKDBTableManager& parent =
              constraint.target_table == Name() || !resolver_ ? *this : resolver_(constraint.target_table);
          // Unlike CheckForeignKey, no parent row is locked here.
          if (parent.FindKey(constraint.target_index, key) == 0) {
            return violation(constraint, "The foreign key " + KeyText(key) +
                                             " does not match any existing primary or unique key in the " +
                                             parent.Layout().kind_text + " " + parent.Name());
          }
          break;
        }
        case ctCheck:
          if (constraint.check && !constraint.check(values)) {
            return violation(constraint, "Check expression evaluated to False");
          }
          break;
        default:
          break;
      }
    } catch (const EKDBException& error) {
      // A value the check cannot work with (a damaged row) fails the constraint.
      return violation(constraint, error.ErrorMessage());
    }
  }
  // Keys are recorded only after every constraint passed, so a rejected row leaves no key to flag
  // a later row as a duplicate.
  for (auto& [at, key] : keys_of_row) seen[at].insert(std::move(key));
  return std::string();
}

void TKDBTableManager::ReleaseParentRows() noexcept {
  for (const auto& [parent, row] : parent_rows_) {
    // A parent that has closed is skipped; the list is cleared either way.
    if (parent->IsOpen()) parent->RowLocks().UnlockRow(row);
  }
  parent_rows_.clear();
}

}  // namespace kdb
