// Tables and views of a catalog.
//
// Records (after the privileged record and the schema object's Version):
//   table or view: the columns; the indexes; the triggers (stored from 1.03 on); TableNumber int32.
//   base table:    (after the table or view fields) TableReserved uint32 (the structure number, below);
//                  [before 2.04: Version int64]; Encrypted bool; RowSize int32; IndexPageSize int32;
//                  BlobBlockSize int32; [2.00 on: PublishBlockSize int32]; the constraints; [before
//                  1.03: the triggers]; [above 1.04: MaxRowBufferSize, MaxIndexBufferSize,
//                  MaxBlobBufferSize int32]; [2.00 on: MaxPublishBufferSize int32, PublishCompression
//                  int32, Published bool, PublishedOn int64 timestamp, PublishID string]; [2.04 on:
//                  TableReserved2 int32, carried unchanged].
//   view:          (after the table or view fields) the definition's text (the query); WithCheck bool;
//                  Updateable bool.
//
// Built-in members. Every table and view has the hidden integer column "__RowID" first. A base table
// without a primary key constraint has a hidden primary key "__PrimaryKey" over "__RowID" with a hidden
// index of the same name that enforces it; a primary key of the user's replaces both, and dropping it
// brings them back (see TKDBBaseTable::UpdateBuiltIns). Hidden members are Internal and are stored.
//
// Structure number: TableReserved is the number the table files' headers carry for the table's
// structure: 1 when the table is created, increased by one each time the table's files are rebuilt
// with a new layout; adding or dropping an index leaves it unchanged. Restore compares it too.
//
// TableNumber is the lowest positive number no other table or view of the catalog has; it places the
// object's lock ranges. RowSize is the storage size of the stored columns plus the 17 bytes of a row
// slot's header, rounded up to a multiple of 8; it is recomputed before every validation of the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/kdbcatalogcolumns.h"
#include "catalog/kdbcatalogconstraints.h"
#include "catalog/kdbcatalogindexes.h"
#include "catalog/kdbcatalogtriggers.h"

namespace kdb {

class TKDBVirtualTable : public TKDBPrivilegedSchemaObject {
 public:
  static constexpr std::string_view kKind = "table or view";

  TKDBVirtualTable(TKDBConfigTree* tree, TKDBConfigObject* parent);

  virtual bool IsView() const = 0;
  TKDBLockRegions LockRegions() const override;

  TKDBColumns& Columns() { return columns_; }
  const TKDBColumns& Columns() const { return columns_; }
  TKDBIndexes& Indexes() { return indexes_; }
  const TKDBIndexes& Indexes() const { return indexes_; }
  TKDBTriggers& Triggers() { return triggers_; }
  const TKDBTriggers& Triggers() const { return triggers_; }
  int32_t TableNumber() const { return table_number_; }
  void SetTableNumber(int32_t number) { ChangeField(*this, table_number_, number); }

  // The hidden "__RowID" column (the first column), or null when it is missing.
  TKDBColumn* RowIDColumn() const;
  // Adds the hidden "__RowID" column in front when it is missing.
  void AddRowIDColumn();
  // Adds a column of the given type (after the existing ones).
  TKDBColumn& AddColumn(const std::string& name, int32_t data_type, int32_t subtype = 0, int32_t length = 0,
                        int32_t scale = 0);
  // Drops a column: the system-object error for "__RowID", error 201 while anything refers to it.
  void DropColumn(const std::string& name);
  // Renames a column: as a drop is refused, and error 400 or 406 for a name taken or invalid.
  void RenameColumn(const std::string& name, const std::string& new_name);
  // Adds an index over the named columns (its type must not need a constraint).
  TKDBIndex& AddIndex(const std::string& name, const std::vector<std::string>& columns, int32_t type = itIndex);
  // Drops an index that no constraint owns (error 201 otherwise).
  void DropIndex(const std::string& name);

  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void Validate() const override;
  void Assign(const TKDBConfigObject& source) override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 protected:
  // Triggers are read here from 1.03 on, by the base table before.
  void ReadTriggers(TKDBMemoryStream& stream) { triggers_.ReadFromStream(stream); }

 private:
  TKDBColumns columns_;
  TKDBIndexes indexes_;
  TKDBTriggers triggers_;
  int32_t table_number_ = 0;
};

// Every stored field of a base table besides its collections and Version.
struct TKDBBaseTableSettings {
  uint32_t table_reserved = 1;  // the structure number (see above)
  bool encrypted = false;
  int32_t row_size = 0;
  int32_t index_page_size = 4096;
  int32_t blob_block_size = 512;
  int32_t publish_block_size = 512;
  int32_t max_row_buffer_size = 32768;
  int32_t max_index_buffer_size = 65536;
  int32_t max_blob_buffer_size = 32768;
  int32_t max_publish_buffer_size = 32768;
  int32_t publish_compression = 0;
  bool published = false;
  int64_t published_on = 0;
  std::string publish_id;
  int32_t table_reserved2 = 0;

  bool operator==(const TKDBBaseTableSettings&) const = default;
};

class TKDBBaseTable : public TKDBVirtualTable {
 public:
  static constexpr std::string_view kKind = "table";

  TKDBBaseTable(TKDBConfigTree* tree, TKDBConfigObject* parent);
  // "table", or "temporary table".
  std::string KindName() const override;
  bool IsView() const override { return false; }

  const TKDBBaseTableSettings& Settings() const { return settings_; }
  void SetSettings(const TKDBBaseTableSettings& settings) { ChangeField(*this, settings_, settings); }
  // The structure number the table files carry (TableReserved).
  uint32_t StructureNumber() const { return settings_.table_reserved; }
  // The files were rebuilt with a new layout: the structure number moves on.
  void AdvanceStructureNumber();
  int32_t RowSize() const { return settings_.row_size; }
  // The row slot size the row file gives these columns (storage/kdbtablelayout.h: RowSizeOf).
  int32_t ComputeRowSize() const;

  TKDBConstraints& Constraints() { return constraints_; }
  const TKDBConstraints& Constraints() const { return constraints_; }
  // The primary key constraint (the user's or the hidden one), or null.
  TKDBConstraint* PrimaryKey() const;

  // A primary key or unique constraint over the named columns with its enforcing index (same name).
  TKDBConstraint& AddKeyConstraint(const std::string& name, int32_t type, const std::vector<std::string>& columns);
  // A foreign key over `columns` to the primary key or unique constraint of `target` over
  // `target_columns`, with its enforcing index.
  TKDBConstraint& AddForeignKey(const std::string& name, const std::vector<std::string>& columns, TKDBBaseTable& target,
                                const std::vector<std::string>& target_columns, int32_t update_action = faNoAction,
                                int32_t delete_action = faNoAction);
  TKDBConstraint& AddCheck(const std::string& name, const std::string& condition);
  // Drops a constraint with its enforcing index: the system-object error for the hidden primary key,
  // error 201 while a foreign key refers to it.
  void DropConstraint(const std::string& name);

  // Brings the derived state up to date: RowSize; the hidden "__RowID" column; the hidden primary key
  // added when the table has no primary key, removed when it has one of the user's; constraints whose
  // enforcing index is gone lose the reference; the foreign keys registered as source constraints of
  // the candidate keys they refer to (and registrations of foreign keys that are gone removed).
  void UpdateBuiltIns();

  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void Validate() const override;
  void Assign(const TKDBConfigObject& source) override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  void AddHiddenPrimaryKey();
  void RemoveHiddenPrimaryKey();
  void UpdateSourceConstraints();

  TKDBBaseTableSettings settings_;
  TKDBConstraints constraints_;
};

class TKDBView : public TKDBVirtualTable {
 public:
  static constexpr std::string_view kKind = "view";

  TKDBView(TKDBConfigTree* tree, TKDBConfigObject* parent);
  // "view", or "derived table" for a temporary view.
  std::string KindName() const override;
  bool IsView() const override { return true; }

  // The query, compiled in the catalog's scope.
  TKDBCatalogExpr& Definition();
  const std::string& DefinitionText() const { return definition_.Text(); }
  void SetDefinitionText(const std::string& text);
  bool WithCheck() const { return with_check_; }
  void SetWithCheck(bool value) { ChangeField(*this, with_check_, value); }
  bool Updateable() const { return updateable_; }
  void SetUpdateable(bool value) { ChangeField(*this, updateable_, value); }

  // Compiles the query (raising its compile error) and makes the columns match its result: when the
  // count of visible columns, or any name, data type, subtype, length, scale or collation differs, the
  // visible columns are replaced by the query's (columns of the same name keep their IDs) and the
  // indexes are dropped. Returns whether anything changed.
  bool RebuildColumns();

  void Assign(const TKDBConfigObject& source) override;
  void RegisterWithReferences() override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  TKDBCatalogExpr definition_;
  bool with_check_ = false;
  bool updateable_ = false;
};

}  // namespace kdb
