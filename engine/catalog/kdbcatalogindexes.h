// TKDBIndex: an index of a table (or view) with its key columns, and the text index fields.
//
// Records (after the common prefix):
//   index:        IndexType int32 (0 "Index", 1 "Primary Key", 2 "Foreign Key", 3 "Unique",
//                 4 "Text Index"); the index columns; for types 1 to 3 OwnerConstraint int32 (the
//                 constraint's ID); for type 4 IndexedWordLength int32, FilterTypeColumn int32 (a
//                 column ID, 0 = none) and the word generator: its name as a string from 2.03 on, the
//                 configuration's int32 ID of it before (turned into the name on reading).
//   index column: (unnamed prefix) Column int32 (column ID); Collation int32; CollationFromColumn
//                 bool; Descending bool.
//
// The hidden "__PrimaryKey" index (type 1, over "__RowID") enforces the hidden primary key of a table
// that has no primary key of its own; "__GroupBy", "__OrderBy" and "__Distinct" are hidden work
// indexes of query results. All of them are Internal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/kdbcatalogbase.h"

namespace kdb {

class TKDBColumn;
class TKDBVirtualTable;

enum TKDBIndexType : int32_t {
  itIndex = 0,
  itPrimaryKey = 1,
  itForeignKey = 2,
  itUnique = 3,
  itTextIndex = 4,
};

// "Index", "Primary Key", "Foreign Key", "Unique", "Text Index"; empty for other numbers.
std::string_view IndexTypeName(int32_t type);

inline constexpr std::string_view kHiddenPrimaryKeyName = "__PrimaryKey";
inline constexpr int32_t kDefaultIndexedWordLength = 30;

// Bytes a page of a B+tree index needs at least for keys of `key_size` bytes: the leaf page header and
// two entries (a unique entry adds a 4-byte pointer, a non-unique one a 2-byte count and one 8-byte
// duplicate pair), rounded up to a multiple of 8.
int32_t RequiredIndexPageSize(int32_t key_size, bool unique);

class TKDBIndexColumn : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "index column";

  using TKDBCatalogObject::TKDBCatalogObject;
  bool IsNamed() const override { return false; }
  std::string KindName() const override { return std::string(kKind); }
  // The column's name, or its ID when the table has no such column.
  std::string GetName() const override;

  int32_t ColumnID() const { return column_id_; }
  void SetColumnID(int32_t id) { ChangeField(*this, column_id_, id); }
  int32_t Collation() const { return collation_; }
  void SetCollation(int32_t collation) { ChangeField(*this, collation_, collation); }
  bool CollationFromColumn() const { return collation_from_column_; }
  void SetCollationFromColumn(bool value) { ChangeField(*this, collation_from_column_, value); }
  bool Descending() const { return descending_; }
  void SetDescending(bool value) { ChangeField(*this, descending_, value); }

  // The column of the index's table, or null.
  TKDBColumn* Column() const;
  // The collation the key uses: the column's when taken from it.
  int32_t EffectiveCollation() const;

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int32_t column_id_ = 0;
  int32_t collation_ = 0;
  bool collation_from_column_ = true;
  bool descending_ = false;
};

class TKDBIndexColumns : public TKDBCatalogMembers<TKDBIndexColumn> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

class TKDBIndex : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "index";

  TKDBIndex(TKDBConfigTree* tree, TKDBConfigObject* parent);
  // "index", or "text index" for a text index.
  std::string KindName() const override;

  TKDBVirtualTable& Table() const;
  int32_t IndexType() const { return index_type_; }
  void SetIndexType(int32_t type) { ChangeField(*this, index_type_, type); }
  bool IsUnique() const { return index_type_ == itPrimaryKey || index_type_ == itUnique; }
  TKDBIndexColumns& Columns() { return columns_; }
  const TKDBIndexColumns& Columns() const { return columns_; }
  // Adds a key column by name (error 401 when the table has no such column).
  TKDBIndexColumn& AddColumn(const std::string& column_name, bool descending = false);

  int32_t OwnerConstraint() const { return owner_constraint_; }
  void SetOwnerConstraint(int32_t id) { ChangeField(*this, owner_constraint_, id); }
  int32_t IndexedWordLength() const { return indexed_word_length_; }
  void SetIndexedWordLength(int32_t length) { ChangeField(*this, indexed_word_length_, length); }
  int32_t FilterTypeColumn() const { return filter_type_column_; }
  void SetFilterTypeColumn(int32_t id) { ChangeField(*this, filter_type_column_, id); }
  // The configuration's word generator that splits a text index's words ("Default" unless named).
  const std::string& WordGenerator() const { return word_generator_; }
  void SetWordGenerator(const std::string& name) { ChangeField(*this, word_generator_, name); }

  // Key data bytes: a presence byte and the data area per key column; a text index's key is its word.
  int32_t KeySize() const;

  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void Validate() const override;
  void Assign(const TKDBConfigObject& source) override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void RegisterWithReferences() override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int32_t index_type_ = itIndex;
  TKDBIndexColumns columns_;
  int32_t owner_constraint_ = 0;
  int32_t indexed_word_length_ = kDefaultIndexedWordLength;
  int32_t filter_type_column_ = 0;
  std::string word_generator_;
};

class TKDBIndexes : public TKDBCatalogMembers<TKDBIndex> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

}  // namespace kdb
