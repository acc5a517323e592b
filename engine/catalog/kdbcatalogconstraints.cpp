/*
 * Implements constraint records and the ID-based references they hold. A constraint owns three
 * collections: its own columns, the foreign keys that point at it as a candidate key, and a
 * foreign key's target columns. It also owns a check expression. Column references resolve their
 * IDs when asked, through the table the subclass picks, so names reflect the current catalog.
 * RegisterWithReferences turns these IDs into dependency links on columns, target tables and
 * target keys, which CheckNotReferencedFromOutside consults. The record layout depends on the
 * type, the short form and the stored version.
 */
#include "catalog/kdbcatalogconstraints.h"

#include <array>

#include "catalog/kdbcatalog.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Indexed by type minus ctPrimaryKey, since constraint types start at 1.
constexpr std::array<std::string_view, 4> kConstraintTypeNames{"Primary Key", "Foreign Key", "Unique", "Check"};
// Indexed directly by the action, since actions start at faNoAction, which is 0.
constexpr std::array<std::string_view, 5> kActionNames{"No Action", "Cascade", "Set Null", "Set Default", "Restrict"};

// Checks may use sub-queries and user functions over the row of their table.
constexpr TKDBParseFlags kCheckFlags = cfStatementDefault & ~cfDynamicParams;

}  // namespace

std::string_view ConstraintTypeName(int32_t type) {
  // Out-of-range numbers give an empty view instead of indexing past the array; e.g. 0 or 5 gives
  // empty, 2 gives "Foreign Key".
  if (type < ctPrimaryKey || type > ctCheck) return {};
  return kConstraintTypeNames[static_cast<size_t>(type - ctPrimaryKey)];
}

std::string_view ForeignKeyActionName(int32_t action) {
  if (action < faNoAction || action > faRestrict) return {};
  return kActionNames[static_cast<size_t>(action)];
}

// ----- Column references -----

TKDBColumn* TKDBColumnReference::Column() const {
  const TKDBVirtualTable* table = ReferencedTable();
  // With no referenced table, e.g. a foreign key whose target is not found, the column is null.
  return table ? table->Columns().FindID(column_id_) : nullptr;
}

std::string TKDBColumnReference::GetName() const {
  const TKDBColumn* column = Column();
  // Falls back to the numeric ID so messages can still name a column that is missing; e.g. ID 7 on
  // a table without it gives "7".
  return column ? column->Name() : std::to_string(column_id_);
}

void TKDBColumnReference::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  column_id_ = static_cast<const TKDBColumnReference&>(source).column_id_;
}

void TKDBColumnReference::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  if (short_form) {
    // The short form carries the name rather than the ID; ReadFromStream reads only the full
    // form's ID.
    stream.WriteString(GetName());
  } else {
    stream.WriteInt32(column_id_);
  }
}

void TKDBColumnReference::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  column_id_ = stream.ReadInt32();
}

const TKDBVirtualTable* TKDBConstraintColumn::ReferencedTable() const {
  // A constraint column sits in a collection inside the constraint, so two steps up reach the
  // constraint, and its table answers the lookup.
  return &static_cast<const TKDBConstraint&>(*Parent()->Parent()).Table();
}

const TKDBVirtualTable* TKDBTargetTableColumn::ReferencedTable() const {
  // May be null when the foreign key's target table ID is not found.
  return static_cast<const TKDBConstraint&>(*Parent()->Parent()).Target();
}

// ----- TKDBSourceConstraint -----

std::string TKDBSourceConstraint::GetName() const {
  // Both IDs are resolved through the catalog; when the table or its constraint is missing, both
  // IDs are printed instead, e.g. "12.3".
  const TKDBBaseTable* table = Catalog().FindTableByID(source_table_);
  const TKDBConstraint* constraint = table ? table->Constraints().FindID(source_constraint_) : nullptr;
  if (constraint == nullptr) return std::to_string(source_table_) + "." + std::to_string(source_constraint_);
  return table->Name() + "." + constraint->Name();
}

void TKDBSourceConstraint::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  const auto& other = static_cast<const TKDBSourceConstraint&>(source);
  source_table_ = other.source_table_;
  source_constraint_ = other.source_constraint_;
}

void TKDBSourceConstraint::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  stream.WriteInt32(source_table_);
  stream.WriteInt32(source_constraint_);
}

void TKDBSourceConstraint::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  source_table_ = stream.ReadInt32();
  source_constraint_ = stream.ReadInt32();
}

bool TKDBSourceConstraints::AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const {
  const auto& left = static_cast<const TKDBSourceConstraint&>(a);
  const auto& right = static_cast<const TKDBSourceConstraint&>(b);
  // The same source table and constraint make two entries duplicates, which keeps each foreign key
  // listed once.
  return left.SourceTable() == right.SourceTable() && left.SourceConstraint() == right.SourceConstraint();
}

TKDBSourceConstraint* TKDBSourceConstraints::Find(int32_t table_id, int32_t constraint_id) const {
  for (int32_t i = 0; i < Count(); ++i) {
    // A linear scan returning the first entry with both IDs equal, or null.
    if (At(i).SourceTable() == table_id && At(i).SourceConstraint() == constraint_id) return &At(i);
  }
  return nullptr;
}

// ----- TKDBConstraint -----

TKDBConstraint::TKDBConstraint(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBCatalogObject(tree, parent),
      columns_(tree, this),
      source_constraints_(tree, this),
      target_columns_(tree, this),
      check_(static_cast<TKDBCatalog&>(*tree), *this, xkExpression, kCheckFlags) {}

TKDBBaseTable& TKDBConstraint::Table() const { return static_cast<TKDBBaseTable&>(*Parent()->Parent()); }

void TKDBConstraint::AddColumn(const std::string& column_name) {
  // The second argument asks Find to fail on an unknown name (error 401), so the lambda relies on
  // column being non-null.
  const TKDBColumn* column = Table().Columns().Find(column_name, true);
  // Only the column's ID is stored, so a later rename of the column does not break the reference.
  columns_.Create([&](TKDBConstraintColumn& reference) { reference.SetColumnID(column->ID()); });
}

TKDBBaseTable* TKDBConstraint::Target() const {
  // A table that refers to itself is its own target, also while it is being added to the catalog.
  TKDBBaseTable& table = Table();
  // The ID comparison comes first because a table still being added cannot yet be found through
  // the catalog; a target ID of 0 never takes this branch.
  if (target_table_ != 0 && target_table_ == table.ID()) return &table;
  return Catalog().FindTableByID(target_table_);
}

TKDBCatalogExpr& TKDBConstraint::CheckExpression() {
  // The scope is set on each access so the check compiles against the row of the constraint's
  // current table.
  check_.CatalogScope().SetRowTable(&Table());
  return check_;
}

void TKDBConstraint::SetCheckText(const std::string& text) {
  // An equal text leaves both the holder and the modified flag untouched.
  if (text == check_.Text()) return;
  check_.SetText(text);
  SetModified();
}

std::vector<std::string> TKDBConstraint::ColumnNames() const {
  std::vector<std::string> names;
  for (int32_t i = 0; i < columns_.Count(); ++i) names.push_back(columns_.At(i).GetName());
  return names;
}

void TKDBConstraint::SetSystemObject(bool value) {
  TKDBCatalogObject::SetSystemObject(value);
  // The three child collections follow the constraint's flag, so its references share its system
  // status.
  ForEachChild([value](TKDBConfigObject& child) { child.SetSystemObject(value); });
}

void TKDBConstraint::SetTemporary(bool value) {
  TKDBCatalogObject::SetTemporary(value);
  // The child collections follow the constraint's temporary flag the same way.
  ForEachChild([value](TKDBConfigObject& child) { child.SetTemporary(value); });
}

void TKDBConstraint::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  const auto& other = static_cast<const TKDBConstraint&>(source);
  constraint_type_ = other.constraint_type_;
  enforcing_index_ = other.enforcing_index_;
  target_table_ = other.target_table_;
  target_table_constraint_ = other.target_table_constraint_;
  update_action_ = other.update_action_;
  delete_action_ = other.delete_action_;
  // The check text goes through SetText rather than copying the holder; loaded_type_ and the child
  // collections are not copied here.
  check_.SetText(other.check_.Text());
  error_code_ = other.error_code_;
  error_message_ = other.error_message_;
}

void TKDBConstraint::ResetAfterLoad() {
  TKDBCatalogObject::ResetAfterLoad();
  // The current type becomes the loaded one, as after a read, and each child collection is reset
  // in turn.
  loaded_type_ = constraint_type_;
  ForEachChild([](TKDBConfigObject& child) { child.ResetAfterLoad(); });
}

void TKDBConstraint::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  visit(columns_);
  visit(source_constraints_);
  visit(target_columns_);
}

void TKDBConstraint::RegisterWithReferences() {
  // Each resolvable constrained column gets this constraint as a dependent, and through
  // AddReference so does the table.
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    if (TKDBColumn* column = columns_.At(i).Column()) column->AddReference(*this);
  }
  // A foreign key also becomes a dependent of its target table and of the key it refers to, so
  // dropping either sees it. A self-reference lies inside the table and is skipped by
  // CheckNotReferencedFromOutside.
  if (constraint_type_ == ctForeignKey) {
    if (TKDBBaseTable* target = Target()) {
      target->AddDependent(*this);
      if (TKDBConstraint* key = target->Constraints().FindID(target_table_constraint_)) key->AddDependent(*this);
    }
    for (int32_t i = 0; i < target_columns_.Count(); ++i) {
      if (TKDBColumn* column = target_columns_.At(i).Column()) column->AddReference(*this);
    }
  }
  // A check registers what its condition refers to, compiled against this table's row.
  if (constraint_type_ == ctCheck) RegisterReferences(CheckExpression(), *this, &Table());
}

void TKDBConstraint::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  stream.WriteInt32(constraint_type_);
  // Each type writes only its own fields; an unknown type writes nothing after the type code.
  switch (constraint_type_) {
    case ctPrimaryKey:
    case ctUnique:
      columns_.WriteToStream(stream, short_form);
      // The short form of a candidate key stops after its columns, leaving out the enforcing index
      // and source constraints.
      if (short_form) break;
      stream.WriteInt32(enforcing_index_);
      source_constraints_.WriteToStream(stream, short_form);
      break;
    case ctForeignKey:
      columns_.WriteToStream(stream, short_form);
      // A foreign key's short form keeps target table, target columns and actions but drops the
      // enforcing index and target constraint IDs.
      if (!short_form) stream.WriteInt32(enforcing_index_);
      stream.WriteInt32(target_table_);
      target_columns_.WriteToStream(stream, short_form);
      if (!short_form) stream.WriteInt32(target_table_constraint_);
      stream.WriteInt32(update_action_);
      stream.WriteInt32(delete_action_);
      break;
    case ctCheck:
      stream.WriteString(check_.Text());
      break;
    default:
      break;
  }
  // The error fields exist only in the full form.
  if (short_form) return;
  stream.WriteInt32(error_code_);
  stream.WriteString(error_message_);
}

void TKDBConstraint::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  constraint_type_ = stream.ReadInt32();
  switch (constraint_type_) {
    case ctPrimaryKey:
    case ctUnique:
      columns_.ReadFromStream(stream);
      // Fields are read by type alone; the stored version affects only the trailing error fields.
      enforcing_index_ = stream.ReadInt32();
      source_constraints_.ReadFromStream(stream);
      break;
    case ctForeignKey:
      columns_.ReadFromStream(stream);
      enforcing_index_ = stream.ReadInt32();
      target_table_ = stream.ReadInt32();
      target_columns_.ReadFromStream(stream);
      target_table_constraint_ = stream.ReadInt32();
      update_action_ = stream.ReadInt32();
      delete_action_ = stream.ReadInt32();
      break;
    case ctCheck: {
      std::string text = stream.ReadString();
      // An equal text skips SetText, so re-reading an unchanged check does not reset its holder.
      if (text != check_.Text()) check_.SetText(std::move(text));
      break;
    }
    default:
      break;
  }
  // Before 2.04 the error code and message are not in the record, so this object keeps whatever
  // values it already held.
  if (StoredVersion() >= kCatalogVersion204) {
    error_code_ = stream.ReadInt32();
    error_message_ = stream.ReadString();
  }
  // Reading sets the loaded type, so a constraint read from the stream no longer counts as new.
  loaded_type_ = constraint_type_;
}

}  // namespace kdb
