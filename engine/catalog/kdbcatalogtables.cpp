// Tables and views: their records, and the column and index operations every table or view shares.
#include "catalog/kdbcatalogtables.h"

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogstorage.h"
#include "files/kdblocklayout.h"
#include "frame/kdberror.h"

namespace kdb {

// ----- TKDBVirtualTable -----

TKDBVirtualTable::TKDBVirtualTable(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBPrivilegedSchemaObject(tree, parent), columns_(tree, this), indexes_(tree, this), triggers_(tree, this) {}

// The lock kind follows IsView, and the table number places the ranges within that kind.
TKDBLockRegions TKDBVirtualTable::LockRegions() const {
  return LockRegionsOf(IsView() ? ltView : ltTable, table_number_);
}

// Scans every column instead of trusting position 0, and returns null when no column is marked
// IsRowID.
TKDBColumn* TKDBVirtualTable::RowIDColumn() const {
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    if (columns_.At(i).IsRowID()) return &columns_.At(i);
  }
  return nullptr;
}

void TKDBVirtualTable::AddRowIDColumn() {
  // Running this again on a table that already has the hidden column changes nothing.
  if (RowIDColumn() != nullptr) return;
  std::unique_ptr<TKDBConfigObject> member = columns_.CreateMember();
  auto& column = static_cast<TKDBColumn&>(*member);
  column.SetName(std::string(kRowIDColumnName));
  column.SetInternal(true);
  column.SetType(TypeInteger);
  // Inserted at position 0, not appended, so "__RowID" stays the first column, the order
  // StoredColumnsOf hands to storage.
  columns_.InsertAt(0, std::move(member));
}

TKDBColumn& TKDBVirtualTable::AddColumn(const std::string& name, int32_t data_type, int32_t subtype, int32_t length,
                                        int32_t scale) {
  return columns_.Create([&](TKDBColumn& column) {
    column.SetName(name);
    column.SetType(data_type, subtype, length, scale);
  });
}

void TKDBVirtualTable::DropColumn(const std::string& name) {
  TKDBColumn* column = columns_.Find(name, true);
  // The row identifier check runs before the reference check, so "__RowID" gets the system-object
  // error rather than error 201.
  if (column->IsRowID()) column->RaiseSystemObjectError();
  CheckNotReferencedFromOutside(*column, "dropped");
  // The member is removed by its current position in the collection.
  columns_.DeleteAt(column->Position());
}

void TKDBVirtualTable::RenameColumn(const std::string& name, const std::string& new_name) {
  TKDBColumn* column = columns_.Find(name, true);
  if (column->IsRowID()) column->RaiseSystemObjectError();
  CheckNotReferencedFromOutside(*column, "renamed");
  // A name another column already has is refused here, before the column changes.
  columns_.CheckRename(*column, new_name);
  const std::string old_name = column->Name();
  column->SetName(new_name);
  // The new name is applied first and then validated; on any failure the old name is restored
  // before rethrowing, so a refused rename leaves the column as it was.
  try {
    column->ValidateName();
  } catch (...) {
    column->SetName(old_name);
    throw;
  }
}

TKDBIndex& TKDBVirtualTable::AddIndex(const std::string& name, const std::vector<std::string>& columns, int32_t type) {
  return indexes_.Create([&](TKDBIndex& index) {
    index.SetName(name);
    index.SetIndexType(type);
    for (const std::string& column : columns) index.AddColumn(column);
  });
}

void TKDBVirtualTable::DropIndex(const std::string& name) {
  TKDBIndex* index = indexes_.Find(name, true);
  // Only base tables have constraints; for a view the owner check is skipped and the index is
  // dropped directly.
  if (const auto* table = dynamic_cast<const TKDBBaseTable*>(this)) {
    // An index that enforces a constraint carries that constraint's ID; while the constraint
    // exists, the drop is refused and reported against it.
    if (const TKDBConstraint* owner = table->Constraints().FindID(index->OwnerConstraint())) {
      index->RaiseStillReferenced("dropped", *owner);
    }
  }
  indexes_.DeleteAt(index->Position());
}

void TKDBVirtualTable::SetSystemObject(bool value) {
  TKDBPrivilegedSchemaObject::SetSystemObject(value);
  // The flag is pushed into the columns, indexes and triggers collections, so each member carries
  // the table's flag.
  for (TKDBConfigObjects* collection : std::initializer_list<TKDBConfigObjects*>{&columns_, &indexes_, &triggers_}) {
    collection->SetSystemObject(value);
  }
}

void TKDBVirtualTable::SetTemporary(bool value) {
  TKDBPrivilegedSchemaObject::SetTemporary(value);
  for (TKDBConfigObjects* collection : std::initializer_list<TKDBConfigObjects*>{&columns_, &indexes_, &triggers_}) {
    collection->SetTemporary(value);
  }
}

void TKDBVirtualTable::Assign(const TKDBConfigObject& source) {
  TKDBPrivilegedSchemaObject::Assign(source);
  // The table number is copied here because the base class's Assign knows nothing of it.
  table_number_ = static_cast<const TKDBVirtualTable&>(source).table_number_;
}

void TKDBVirtualTable::ResetAfterLoad() {
  TKDBPrivilegedSchemaObject::ResetAfterLoad();
  columns_.ResetAfterLoad();
  indexes_.ResetAfterLoad();
  triggers_.ResetAfterLoad();
}

void TKDBVirtualTable::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  TKDBPrivilegedSchemaObject::ForEachChild(visit);
  visit(columns_);
  visit(indexes_);
  visit(triggers_);
}

void TKDBVirtualTable::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBPrivilegedSchemaObject::WriteToStream(stream, short_form);
  columns_.WriteToStream(stream, short_form);
  indexes_.WriteToStream(stream, short_form);
  // The short form ends after the columns and indexes; triggers and the table number appear only
  // in the full record.
  if (short_form) return;
  triggers_.WriteToStream(stream, short_form);
  stream.WriteInt32(table_number_);
}

void TKDBVirtualTable::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBPrivilegedSchemaObject::ReadFromStream(stream);
  columns_.ReadFromStream(stream);
  indexes_.ReadFromStream(stream);
  // Records before 1.03 keep triggers inside the base table's record, read there through
  // ReadTriggers; the table number follows in every version.
  if (StoredVersion() >= kCatalogVersion103) triggers_.ReadFromStream(stream);
  table_number_ = stream.ReadInt32();
}

// ----- TKDBBaseTable -----

TKDBBaseTable::TKDBBaseTable(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBVirtualTable(tree, parent), constraints_(tree, this) {}

std::string TKDBBaseTable::KindName() const { return Temporary() ? "temporary table" : std::string(kKind); }

void TKDBBaseTable::AdvanceStructureNumber() {
  TKDBBaseTableSettings settings = settings_;
  // Wraps at the top of uint32: 7 becomes 8, while UINT32_MAX becomes 1, so the number is never 0.
  settings.table_reserved = settings.table_reserved >= UINT32_MAX ? 1 : settings.table_reserved + 1;
  // The change goes through SetSettings on a copy, so ChangeField records it instead of settings_
  // being written directly.
  SetSettings(settings);
}

int32_t TKDBBaseTable::ComputeRowSize() const {
  // Lengths beyond the limit (a damaged catalog) are refused by validation; until then they must not
  // reach the size sums, and neither may more columns than a row slot's size can count.
  constexpr int64_t kLargestColumn = 1 + kMaxColumnLength + 2;
  // Each column can take at most 1 + kMaxColumnLength + 2 bytes; when the column count times that
  // exceeds INT32_MAX / 2, the stored row_size is returned rather than risking an overflowing sum.
  if (int64_t{Columns().Count()} * kLargestColumn > INT32_MAX / 2) return settings_.row_size;
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    // A single over-long column also keeps the stored size; validation refuses it later.
    if (Columns().At(i).Definition().length > kMaxColumnLength) return settings_.row_size;
  }
  return RowSizeOf(StoredColumnsOf(*this));
}

// The first primary key that is not Internal is returned at once; a hidden one is returned only
// when no user's key exists, and null when there is neither.
TKDBConstraint* TKDBBaseTable::PrimaryKey() const {
  TKDBConstraint* hidden = nullptr;
  for (int32_t i = 0; i < constraints_.Count(); ++i) {
    TKDBConstraint& constraint = constraints_.At(i);
    if (constraint.ConstraintType() != ctPrimaryKey) continue;
    if (!constraint.Internal()) return &constraint;
    hidden = &constraint;
  }
  return hidden;
}

void TKDBBaseTable::SetSystemObject(bool value) {
  TKDBVirtualTable::SetSystemObject(value);
  constraints_.SetSystemObject(value);
}

void TKDBBaseTable::SetTemporary(bool value) {
  TKDBVirtualTable::SetTemporary(value);
  constraints_.SetTemporary(value);
}

void TKDBBaseTable::Assign(const TKDBConfigObject& source) {
  TKDBVirtualTable::Assign(source);
  settings_ = static_cast<const TKDBBaseTable&>(source).settings_;
}

void TKDBBaseTable::ResetAfterLoad() {
  TKDBVirtualTable::ResetAfterLoad();
  constraints_.ResetAfterLoad();
}

void TKDBBaseTable::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  TKDBVirtualTable::ForEachChild(visit);
  visit(constraints_);
}

void TKDBBaseTable::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBVirtualTable::WriteToStream(stream, short_form);
  // In the short form the settings are left out and only the constraints follow the table-or-view
  // fields.
  if (short_form) {
    constraints_.WriteToStream(stream, short_form);
    return;
  }
  // The field order must match ReadFromStream: TableReserved, Encrypted, four int32 sizes, the
  // constraints, then the buffer and publish fields; the old Version field and old-style triggers
  // are never written.
  const TKDBBaseTableSettings& s = settings_;
  stream.WriteUInt32(s.table_reserved);
  stream.WriteBoolean(s.encrypted);
  for (int32_t value : {s.row_size, s.index_page_size, s.blob_block_size, s.publish_block_size}) {
    stream.WriteInt32(value);
  }
  constraints_.WriteToStream(stream, short_form);
  for (int32_t value : {s.max_row_buffer_size, s.max_index_buffer_size, s.max_blob_buffer_size,
                        s.max_publish_buffer_size, s.publish_compression}) {
    stream.WriteInt32(value);
  }
  stream.WriteBoolean(s.published);
  stream.WriteInt64(s.published_on);
  stream.WriteString(s.publish_id);
  stream.WriteInt32(s.table_reserved2);
}

void TKDBBaseTable::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBVirtualTable::ReadFromStream(stream);
  const int64_t version = StoredVersion();
  TKDBBaseTableSettings& s = settings_;
  s.table_reserved = stream.ReadUInt32();
  // Records before 2.04 carry an int64 Version right after TableReserved, which ReadOldVersion
  // consumes before Encrypted is read.
  if (version < kCatalogVersion204) ReadOldVersion(stream);
  s.encrypted = stream.ReadBoolean();
  s.row_size = stream.ReadInt32();
  s.index_page_size = stream.ReadInt32();
  s.blob_block_size = stream.ReadInt32();
  // Records before 2.00 have no PublishBlockSize and keep the default of 512.
  if (version >= kCatalogVersion200) s.publish_block_size = stream.ReadInt32();
  constraints_.ReadFromStream(stream);
  // Records before 1.03 hold the triggers here, after the constraints; the virtual table skipped
  // them for those versions.
  if (version < kCatalogVersion103) ReadTriggers(stream);
  // The comparison is strict: a 1.04 record has no buffer sizes and keeps the defaults.
  if (version > kCatalogVersion104) {
    s.max_row_buffer_size = stream.ReadInt32();
    s.max_index_buffer_size = stream.ReadInt32();
    s.max_blob_buffer_size = stream.ReadInt32();
  }
  if (version >= kCatalogVersion200) {
    s.max_publish_buffer_size = stream.ReadInt32();
    s.publish_compression = stream.ReadInt32();
    s.published = stream.ReadBoolean();
    s.published_on = stream.ReadInt64();
    s.publish_id = stream.ReadString();
  }
  // TableReserved2 is read from 2.04 on and only carried back out unchanged.
  if (version >= kCatalogVersion204) s.table_reserved2 = stream.ReadInt32();
}

}  // namespace kdb
