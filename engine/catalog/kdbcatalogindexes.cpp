/*
 * Catalog records for indexes and their key columns. Covers stream reading and writing in the
 * layout the header describes, copying in Assign, key-size and page-size arithmetic, and
 * registration with the columns an index uses. A key column stores only a column ID and resolves
 * it on each call through its parents: key column, column list, index, index list, table.
 * ReadFromStream mirrors the long form of WriteToStream. The short form writes column names and
 * only the type and columns of an index, so equal structures compare equal.
 */
#include "catalog/kdbcatalogindexes.h"

#include <algorithm>
#include <array>

#include "catalog/kdbcatalog.h"
#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "storage/kdbtablelayout.h"

namespace kdb {

namespace {

// The order follows TKDBIndexType, so a type value indexes this array directly.
constexpr std::array<std::string_view, 5> kIndexTypeNames{"Index", "Primary Key", "Foreign Key", "Unique",
                                                          "Text Index"};
// Leaf page header: link, type, previous leaf, key count.
constexpr int32_t kLeafPageHeader = 11;
constexpr int32_t kUniquePointer = 4;
constexpr int32_t kDuplicateCount = 2;
constexpr int32_t kDuplicatePair = 8;
constexpr int32_t kMinEntriesPerPage = 2;

// Relies on the enum order: types 1 to 3 (primary key, foreign key, unique) carry an owner
// constraint ID.
bool HasOwnerConstraint(int32_t type) { return type >= itPrimaryKey && type <= itUnique; }

}  // namespace

std::string_view IndexTypeName(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(kIndexTypeNames.size())) return {};
  return kIndexTypeNames[static_cast<size_t>(type)];
}

// Computed in int64 so that a huge key_size cannot overflow. Example: key 20, unique gives entry
// 24, needed 11 + 48 = 59, rounded to 64; non-unique gives entry 30, needed 71, rounded to 72. The
// cap INT32_MAX - 7 is itself a multiple of 8.
int32_t RequiredIndexPageSize(int32_t key_size, bool unique) {
  const int64_t entry = int64_t{key_size} + (unique ? kUniquePointer : kDuplicateCount + kDuplicatePair);
  const int64_t needed = kLeafPageHeader + kMinEntriesPerPage * entry;
  return static_cast<int32_t>(std::min<int64_t>((needed + 7) / 8 * 8, INT32_MAX - 7));
}

// ----- TKDBIndexColumn -----

TKDBColumn* TKDBIndexColumn::Column() const {
  // Parent() is the index's column list, and its parent is the index.
  const auto& index = static_cast<const TKDBIndex&>(*Parent()->Parent());
  return index.Table().Columns().FindID(column_id_);
}

std::string TKDBIndexColumn::GetName() const {
  const TKDBColumn* column = Column();
  // When the ID does not resolve, the name is the ID's digits, for example "7".
  return column ? column->Name() : std::to_string(column_id_);
}

int32_t TKDBIndexColumn::EffectiveCollation() const {
  const TKDBColumn* column = Column();
  // The column's collation is used only when the flag is set and the column exists. Otherwise the
  // stored collation_ is used, even with the flag set.
  return collation_from_column_ && column ? column->Definition().collation : collation_;
}

void TKDBIndexColumn::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  const auto& other = static_cast<const TKDBIndexColumn&>(source);
  column_id_ = other.column_id_;
  collation_ = other.collation_;
  collation_from_column_ = other.collation_from_column_;
  descending_ = other.descending_;
}

void TKDBIndexColumn::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  // The short form names the column, so that equal structures compare equal across catalogs.
  if (short_form) {
    stream.WriteString(GetName());
  } else {
    stream.WriteInt32(column_id_);
  }
  stream.WriteInt32(collation_);
  stream.WriteBoolean(collation_from_column_);
  stream.WriteBoolean(descending_);
}

void TKDBIndexColumn::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  // Reads the long form only: a column ID, never a name.
  column_id_ = stream.ReadInt32();
  collation_ = stream.ReadInt32();
  collation_from_column_ = stream.ReadBoolean();
  descending_ = stream.ReadBoolean();
}

// ----- TKDBIndex -----

TKDBIndex::TKDBIndex(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBCatalogObject(tree, parent),
      columns_(tree, this),
      word_generator_(TKDBConfig::kDefaultWordGeneratorName) {}

std::string TKDBIndex::KindName() const { return index_type_ == itTextIndex ? "text index" : std::string(kKind); }

// The index's parent is the table's index list, and that list's parent is the table.
TKDBVirtualTable& TKDBIndex::Table() const { return static_cast<TKDBVirtualTable&>(*Parent()->Parent()); }

TKDBIndexColumn& TKDBIndex::AddColumn(const std::string& column_name, bool descending) {
  const TKDBColumn* column = Table().Columns().Find(column_name, true);
  // The lambda runs inside Create with the column already resolved and sets the new key column's
  // ID and order.
  return columns_.Create([&](TKDBIndexColumn& key) {
    key.SetColumnID(column->ID());
    key.SetDescending(descending);
  });
}

int32_t TKDBIndex::KeySize() const {
  if (index_type_ == itTextIndex) {
    // A text index key is its word plus 3 bytes; the default length 30 gives 33. The clamp turns a
    // negative length into 0 and bounds large ones.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{indexed_word_length_} + 3, 0, INT32_MAX / 4));
  }
  int64_t size = 0;
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    const TKDBColumn* column = columns_.At(i).Column();
    // A key column whose ID no longer resolves adds nothing to the size.
    if (column == nullptr) continue;
    // A length beyond the limit is refused with the column; it must not overflow the sum.
    if (column->Definition().length > kMaxColumnLength) return INT32_MAX / 4;
    size += 1 + ColumnDataSize(column->Type());
  }
  // The sum is kept in int64 and capped at the same INT32_MAX / 4 that an overlong column returns.
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX / 4));
}

void TKDBIndex::SetSystemObject(bool value) {
  TKDBCatalogObject::SetSystemObject(value);
  // The flag is passed down to the key columns so that they match their index.
  columns_.SetSystemObject(value);
}

void TKDBIndex::SetTemporary(bool value) {
  TKDBCatalogObject::SetTemporary(value);
  columns_.SetTemporary(value);
}

void TKDBIndex::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  const auto& other = static_cast<const TKDBIndex&>(source);
  index_type_ = other.index_type_;
  owner_constraint_ = other.owner_constraint_;
  indexed_word_length_ = other.indexed_word_length_;
  filter_type_column_ = other.filter_type_column_;
  // Copies the index's scalar fields only; the key columns are members and are not copied here.
  word_generator_ = other.word_generator_;
}

void TKDBIndex::ResetAfterLoad() {
  TKDBCatalogObject::ResetAfterLoad();
  columns_.ResetAfterLoad();
}

void TKDBIndex::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) { visit(columns_); }

// Registers with each key column that resolves. A text index also registers with its filter column
// when one is set (0 means none).
void TKDBIndex::RegisterWithReferences() {
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    if (TKDBColumn* column = columns_.At(i).Column()) column->AddReference(*this);
  }
  if (index_type_ == itTextIndex && filter_type_column_ != 0) {
    if (TKDBColumn* column = Table().Columns().FindID(filter_type_column_)) column->AddReference(*this);
  }
}

void TKDBIndex::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  stream.WriteInt32(index_type_);
  columns_.WriteToStream(stream, short_form);
  // The short form ends after the type and columns, so the constraint ID and text index settings
  // never affect a comparison.
  if (short_form) return;
  if (HasOwnerConstraint(index_type_)) stream.WriteInt32(owner_constraint_);
  if (index_type_ == itTextIndex) {
    stream.WriteInt32(indexed_word_length_);
    stream.WriteInt32(filter_type_column_);
    stream.WriteString(word_generator_);
  }
}

void TKDBIndex::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  index_type_ = stream.ReadInt32();
  columns_.ReadFromStream(stream);
  // Fields are read in the same order the long form writes them, and type-dependent fields are
  // read under the same conditions.
  if (HasOwnerConstraint(index_type_)) owner_constraint_ = stream.ReadInt32();
  if (index_type_ != itTextIndex) return;
  indexed_word_length_ = stream.ReadInt32();
  filter_type_column_ = stream.ReadInt32();
  // Catalogs older than 2.03 store the generator's configuration ID, which is turned into its name
  // here, so the field in memory always holds a name.
  if (StoredVersion() >= kCatalogVersion203) {
    word_generator_ = stream.ReadString();
  } else {
    word_generator_ = Catalog().WordGeneratorNameByID(stream.ReadInt32());
  }
}

}  // namespace kdb
