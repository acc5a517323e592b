// The constraints of a base table and the members the catalog keeps for it: the hidden "__RowID"
// column, the hidden primary key, and the source constraints that list the foreign keys referring to a
// candidate key.
#include <algorithm>
#include <set>

#include "catalog/kdbcatalog.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Collects the column IDs of a reference list into a set, so two lists compare equal whatever
// their order and duplicate IDs collapse. Every item is cast to TKDBColumnReference.
std::set<int32_t> ColumnIDs(const TKDBConfigObjects& references) {
  std::set<int32_t> ids;
  for (int32_t i = 0; i < references.Count(); ++i) {
    ids.insert(static_cast<const TKDBColumnReference&>(references.Item(i)).ColumnID());
  }
  return ids;
}

}  // namespace

// Scans the target's constraints in order and returns the first candidate key whose column-ID set
// equals the foreign key's target-column set, or nullptr. Example: a foreign key naming target
// columns (b, a) matches a key on (a, b).
TKDBConstraint* FindCandidateKey(const TKDBBaseTable& target, const TKDBConstraint& foreign_key) {
  const std::set<int32_t> wanted = ColumnIDs(foreign_key.TargetColumns());
  for (int32_t i = 0; i < target.Constraints().Count(); ++i) {
    TKDBConstraint& key = target.Constraints().At(i);
    if (key.IsCandidateKey() && ColumnIDs(key.Columns()) == wanted) return &key;
  }
  return nullptr;
}

// Creates the constraint first, then its enforcing index: itPrimaryKey for ctPrimaryKey and
// itUnique for any other type. The two are linked to each other by ID.
TKDBConstraint& TKDBBaseTable::AddKeyConstraint(const std::string& name, int32_t type,
                                                const std::vector<std::string>& columns) {
  TKDBConstraint& constraint = constraints_.Create([&](TKDBConstraint& added) {
    added.SetName(name);
    added.SetConstraintType(type);
    for (const std::string& column : columns) added.AddColumn(column);
  });
  try {
    TKDBIndex& index = AddIndex(name, columns, type == ctPrimaryKey ? itPrimaryKey : itUnique);
    index.SetOwnerConstraint(constraint.ID());
    constraint.SetEnforcingIndex(index.ID());
  } catch (...) {
    constraints_.DeleteAt(constraint.Position());
    throw;
  }
  // Once a non-internal primary key exists, this call removes the hidden one.
  UpdateBuiltIns();
  return constraint;
}

// Builds a foreign key whose target columns are stored as column IDs of the target table. The
// index and rollback handling match AddKeyConstraint, but the index type is always itForeignKey.
TKDBConstraint& TKDBBaseTable::AddForeignKey(const std::string& name, const std::vector<std::string>& columns,
                                             TKDBBaseTable& target, const std::vector<std::string>& target_columns,
                                             int32_t update_action, int32_t delete_action) {
  TKDBConstraint& constraint = constraints_.Create([&](TKDBConstraint& added) {
    added.SetName(name);
    added.SetConstraintType(ctForeignKey);
    for (const std::string& column : columns) added.AddColumn(column);
    added.SetTargetTable(target.ID());
    for (const std::string& column : target_columns) {
      const TKDBColumn* referenced = target.Columns().Find(column, true);
      added.TargetColumns().Create([&](TKDBTargetTableColumn& reference) { reference.SetColumnID(referenced->ID()); });
    }
    // This runs inside the callback because FindCandidateKey reads the target columns added just
    // above. With no matching key, the target-table constraint is not set here.
    if (const TKDBConstraint* key = FindCandidateKey(target, added)) added.SetTargetTableConstraint(key->ID());
    added.SetUpdateAction(update_action);
    added.SetDeleteAction(delete_action);
  });
  try {
    TKDBIndex& index = AddIndex(name, columns, itForeignKey);
    index.SetOwnerConstraint(constraint.ID());
    constraint.SetEnforcingIndex(index.ID());
  } catch (...) {
    constraints_.DeleteAt(constraint.Position());
    throw;
  }
  // The update is catalog-wide, not the table's own, because the referenced key may sit on another
  // table.
  Catalog().UpdateBuiltIns();
  return constraint;
}

// A check gets no index and no UpdateBuiltIns call; its condition is kept only as text.
TKDBConstraint& TKDBBaseTable::AddCheck(const std::string& name, const std::string& condition) {
  return constraints_.Create([&](TKDBConstraint& added) {
    added.SetName(name);
    added.SetConstraintType(ctCheck);
    added.SetCheckText(condition);
  });
}

// Internal constraints and constraints referenced from outside are rejected before anything is
// deleted. The enforcing index is then removed only if FindID still finds it, and the constraint
// last.
void TKDBBaseTable::DropConstraint(const std::string& name) {
  TKDBConstraint* constraint = constraints_.Find(name, true);
  if (constraint->Internal()) constraint->RaiseSystemObjectError();
  CheckNotReferencedFromOutside(*constraint, "dropped");
  if (TKDBIndex* index = Indexes().FindID(constraint->EnforcingIndex())) Indexes().DeleteAt(index->Position());
  constraints_.DeleteAt(constraint->Position());
  Catalog().UpdateBuiltIns();
}

// Re-derives the built-in members. It ensures the row ID column exists and adds a hidden primary
// key when PrimaryKey() finds none. If the key found is not internal, hidden keys are removed; if
// it is internal, nothing changes. It also clears dangling index links and recomputes the row
// size.
void TKDBBaseTable::UpdateBuiltIns() {
  AddRowIDColumn();
  const TKDBConstraint* key = PrimaryKey();
  if (key == nullptr) {
    AddHiddenPrimaryKey();
  } else if (!key->Internal()) {
    RemoveHiddenPrimaryKey();
  }
  for (int32_t i = 0; i < constraints_.Count(); ++i) {
    TKDBConstraint& constraint = constraints_.At(i);
    // EnforcingIndex 0 means no index, so an ID whose index no longer exists is reset to 0.
    if (constraint.EnforcingIndex() != 0 && Indexes().FindID(constraint.EnforcingIndex()) == nullptr) {
      constraint.SetEnforcingIndex(0);
    }
  }
  // The new row size goes through SetSettings on a copy rather than into settings_ directly.
  TKDBBaseTableSettings settings = settings_;
  settings.row_size = ComputeRowSize();
  SetSettings(settings);
}

// Both the constraint and its index are shaped by the same lambda, so they share the hidden name
// and the internal flag.
void TKDBBaseTable::AddHiddenPrimaryKey() {
  const auto hidden = [](TKDBConfigObject& object) {
    object.SetName(std::string(kHiddenPrimaryKeyName));
    object.SetInternal(true);
  };
  TKDBConstraint& constraint = constraints_.Create([&](TKDBConstraint& added) {
    hidden(added);
    added.SetConstraintType(ctPrimaryKey);
    added.AddColumn(std::string(kRowIDColumnName));
  });
  // A stored table may still hold the hidden index of an earlier hidden key.
  TKDBIndex* index = Indexes().Find(kHiddenPrimaryKeyName);
  if (index == nullptr) {
    index = &Indexes().Create([&](TKDBIndex& added) {
      hidden(added);
      added.SetIndexType(itPrimaryKey);
      added.AddColumn(std::string(kRowIDColumnName));
    });
  }
  // The link is set whether the index was just created or already stored.
  index->SetOwnerConstraint(constraint.ID());
  constraint.SetEnforcingIndex(index->ID());
}

void TKDBBaseTable::RemoveHiddenPrimaryKey() {
  // The loop runs backwards because DeleteAt shifts later positions. Counting up would skip the
  // item after each deletion. Every internal primary key is removed, not just the first.
  for (int32_t i = constraints_.Count() - 1; i >= 0; --i) {
    const TKDBConstraint& constraint = constraints_.At(i);
    if (constraint.Internal() && constraint.ConstraintType() == ctPrimaryKey) constraints_.DeleteAt(i);
  }
  for (int32_t i = Indexes().Count() - 1; i >= 0; --i) {
    const TKDBIndex& index = Indexes().At(i);
    if (index.Internal() && index.IndexType() == itPrimaryKey) Indexes().DeleteAt(i);
  }
}

// Rebuilds the source-constraint lists of the given tables' candidate keys from the foreign keys
// as they are now. The first pass resolves each foreign key's candidate key and records the pair.
// The second pass deletes entries that no longer hold and adds missing ones. Only keys on tables
// in the list are updated.
void UpdateSourceConstraints(const std::vector<TKDBBaseTable*>& tables) {
  // The foreign keys as they are now: (table, constraint) per candidate key they refer to.
  std::set<std::pair<const TKDBConstraint*, std::pair<int32_t, int32_t>>> wanted;
  for (TKDBBaseTable* table : tables) {
    for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
      TKDBConstraint& foreign_key = table->Constraints().At(i);
      if (foreign_key.ConstraintType() != ctForeignKey) continue;
      const TKDBBaseTable* target = foreign_key.Target();
      // A temporary table's foreign key is never listed with a stored key: its IDs are this session's.
      if (target == nullptr || (table->Temporary() && !target->Temporary())) continue;
      TKDBConstraint* key = FindCandidateKey(*target, foreign_key);
      // With no matching key, the foreign key keeps whatever target-table constraint it had.
      if (key == nullptr) continue;
      foreign_key.SetTargetTableConstraint(key->ID());
      // Example: foreign key 7 of table 3 referring to key K adds (K, (3, 7)). The set collapses
      // repeats.
      wanted.insert({key, {table->ID(), foreign_key.ID()}});
    }
  }
  for (TKDBBaseTable* table : tables) {
    for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
      TKDBConstraint& key = table->Constraints().At(i);
      if (!key.IsCandidateKey()) continue;
      TKDBSourceConstraints& sources = key.SourceConstraints();
      // The loop runs backwards for the same reason as RemoveHiddenPrimaryKey. An entry (3, 5) on
      // K that is no longer in wanted is deleted.
      for (int32_t j = sources.Count() - 1; j >= 0; --j) {
        const TKDBSourceConstraint& source = sources.At(j);
        if (wanted.count({&key, {source.SourceTable(), source.SourceConstraint()}}) == 0) sources.DeleteAt(j);
      }
      for (const auto& entry : wanted) {
        const int32_t table_id = entry.second.first;
        const int32_t constraint_id = entry.second.second;
        // Every wanted entry is scanned for each key. Entries for other keys, and entries K
        // already lists, are skipped, so no duplicates appear.
        if (entry.first != &key || sources.Find(table_id, constraint_id) != nullptr) continue;
        sources.Create([table_id, constraint_id](TKDBSourceConstraint& source) {
          source.SetSourceTable(table_id);
          source.SetSourceConstraint(constraint_id);
        });
      }
    }
  }
}

}  // namespace kdb
