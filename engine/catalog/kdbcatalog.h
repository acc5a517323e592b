// TKDBCatalog: the tree of one database's schema objects, and its schemas.
//
// The catalog file is the file container of the configuration (config/kdbconfigfile.h: a 56-byte
// header, then the body, enciphered when the database keeps an encrypted catalog). The body is the
// catalog's record, and every record below starts with the common prefix of config/kdbobjmgr.h (int32
// ID; for named objects Name and Description strings; Internal and ReadOnly bools; for privileged
// objects Attributes, read from 2.04 on), followed by the fields of each class from the base down:
//
//   catalog         (no prefix) int64 format version (this engine writes 20500 and refuses anything
//                   newer); int32 last assigned ID; the schemas (in practice only Default: the
//                   Information schema is built in memory and never stored).
//   privileged      Creator string (before 2.00 the creator's int32 user ID); the privileges (int32
//                   kind, grantee name, grantor name each).
//   schema          (privileged) base tables; views; procedures; functions.
//   schema object   (privileged) Version int64, from 2.04.
//   table or view   (schema object) columns; indexes; triggers (from 1.03); TableNumber int32.
//   base table      TableReserved uint32; [before 2.04 Version int64]; Encrypted bool; RowSize,
//                   IndexPageSize, BlobBlockSize int32; [2.00: PublishBlockSize int32]; constraints;
//                   [before 1.03: triggers]; [above 1.04: three buffer sizes int32]; [2.00: publish
//                   buffer size and compression int32, Published bool, PublishedOn int64, PublishID
//                   string]; [2.04: TableReserved2 int32].
//   view            definition text; WithCheck bool; Updateable bool.
//   column          see catalog/kdbcatalogcolumns.h.
//   index           see catalog/kdbcatalogindexes.h.
//   constraint      see catalog/kdbcatalogconstraints.h.
//   trigger         see catalog/kdbcatalogtriggers.h.
//   routine         (schema object) see catalog/kdbcatalogroutines.h.
// A collection is an int32 count of its non-system members followed by their records. Objects refer to
// each other by ID. Expressions (view queries, column expressions, checks, trigger and routine bodies)
// are stored as their SQL text and compiled again when needed.
//
// After every read the catalog brings its derived state up to date (numbers, hidden members, RowSize,
// source constraints) and compiles every view again, rebuilding the columns of a view whose query's
// result changed; what a read changes this way is written with the next committed update. Validation
// of the whole tree runs after every read and before every write (catalog/kdbcatalogfile.h).
//
// Temporary tables and views are session-local members of the Default schema that are never written;
// they survive re-reads of the catalog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/kdbcatalogroutines.h"
#include "catalog/kdbcatalogtables.h"
#include "files/kdblocklayout.h"

namespace kdb {

class TKDBConfig;
class TKDBSchema;
class TKDBUser;

// A collection of a schema: named after its kind, reported without the schema, at most 4,096 members
// (the lock layout's numbers). Tables and views share one namespace, procedures and functions another.
template <typename T>
class TKDBSchemaMembers : public TKDBCatalogMembers<T> {
 public:
  TKDBSchemaMembers(TKDBConfigTree* tree, TKDBConfigObject* parent, std::string kind)
      : TKDBCatalogMembers<T>(tree, parent), kind_(std::move(kind)) {}
  std::string KindName() const override { return kind_; }
  const TKDBConfigObject* Container() const override { return nullptr; }
  int32_t MaximumCount() const override { return kMaxLockNumber; }
  void CheckDuplicates(const TKDBConfigObject& member) const override;

 private:
  std::string kind_;
};

class TKDBSchema : public TKDBPrivilegedCatalogObject {
 public:
  static constexpr std::string_view kKind = "schema";

  TKDBSchema(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return std::string(kKind); }

  TKDBSchemaMembers<TKDBBaseTable>& BaseTables() { return base_tables_; }
  TKDBSchemaMembers<TKDBBaseTable>& TemporaryTables() { return temporary_tables_; }
  TKDBSchemaMembers<TKDBView>& Views() { return views_; }
  TKDBSchemaMembers<TKDBView>& TemporaryViews() { return temporary_views_; }
  TKDBSchemaMembers<TKDBProcedure>& Procedures() { return procedures_; }
  TKDBSchemaMembers<TKDBFunction>& Functions() { return functions_; }
  const TKDBSchemaMembers<TKDBBaseTable>& BaseTables() const { return base_tables_; }
  const TKDBSchemaMembers<TKDBView>& Views() const { return views_; }

  // Every table and view: base tables, temporary tables, views, temporary views (rebuilt per call).
  std::vector<TKDBVirtualTable*> TablesAndViews() const;
  // Base and temporary tables.
  std::vector<TKDBBaseTable*> Tables() const;
  // Procedures, then functions.
  std::vector<TKDBRoutine*> Routines() const;

  // A table or view by name (a temporary one hides a stored one of the same name); with a user, only
  // one the user may see (Select or Execute). Null, or error 401 "The <kind> <name> does not exist"
  // with `raise`.
  TKDBVirtualTable* FindTableOrView(std::string_view name, const TKDBUser* user = nullptr, bool raise = false) const;
  TKDBBaseTable* FindTable(std::string_view name, const TKDBUser* user = nullptr, bool raise = false) const;
  TKDBView* FindView(std::string_view name, const TKDBUser* user = nullptr, bool raise = false) const;
  // A procedure (is_function false) or function by name, with the same visibility rule.
  TKDBRoutine* FindRoutine(std::string_view name, bool is_function, const TKDBUser* user = nullptr,
                           bool raise = false) const;
  // By ID, stored tables and views before temporary ones (whose IDs are counted apart), with the same
  // visibility rule.
  TKDBVirtualTable* FindTableOrViewByID(int32_t id, const TKDBUser* user = nullptr, bool raise = false) const;
  TKDBRoutine* FindRoutineByID(int32_t id, const TKDBUser* user = nullptr, bool raise = false) const;

  // A new base table (temporary: of this session only) with its built-in members, prepared by
  // `prepare` (columns, constraints, settings) and added, which validates it.
  TKDBBaseTable& CreateTable(const std::string& name, const std::function<void(TKDBBaseTable&)>& prepare,
                             bool temporary = false);
  // A new view over `query`, its columns taken from the query's result.
  TKDBView& CreateView(const std::string& name, const std::string& query, bool temporary = false);
  TKDBProcedure& CreateProcedure(const std::string& name, const std::function<void(TKDBRoutine&)>& prepare);
  TKDBFunction& CreateFunction(const std::string& name, const std::function<void(TKDBRoutine&)>& prepare);
  // Drops a table, view, procedure or function: error 201 while anything outside it refers to it.
  void DropTableOrView(const std::string& name);
  void DropRoutine(const std::string& name, bool is_function);
  // Renames a table, view, procedure or function: the system-object error, error 201 while anything
  // outside it refers to it, error 400 when the new name is taken, error 406 for an invalid name.
  void Rename(TKDBPrivilegedSchemaObject& object, const std::string& new_name);

  // Error 400 when another table or view (or another routine, for routines) carries `member`'s name.
  void CheckNameFree(const TKDBConfigObjects& collection, const TKDBConfigObject& member) const;

  void SetSystemObject(bool value) override;
  void Validate() const override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  TKDBSchemaMembers<TKDBBaseTable> base_tables_;
  TKDBSchemaMembers<TKDBBaseTable> temporary_tables_;
  TKDBSchemaMembers<TKDBView> views_;
  TKDBSchemaMembers<TKDBView> temporary_views_;
  TKDBSchemaMembers<TKDBProcedure> procedures_;
  TKDBSchemaMembers<TKDBFunction> functions_;
};

template <typename T>
void TKDBSchemaMembers<T>::CheckDuplicates(const TKDBConfigObject& member) const {
  static_cast<const TKDBSchema&>(*this->Parent()).CheckNameFree(*this, member);
}

class TKDBSchemas : public TKDBCatalogMembers<TKDBSchema> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
  // Tells the catalog to find its Default schema again (a re-read may have replaced it).
  void MembersChanged() override;
};

class TKDBCatalog : public TKDBConfigTree {
 public:
  static constexpr std::string_view kInformationSchemaName = "Information";
  static constexpr std::string_view kDefaultSchemaName = "Default";

  // `config`: the configuration the catalog's users, roles and word generators belong to (may be null
  // for a catalog on its own); `database_name` names the catalog in messages. The new catalog holds
  // its two schemas and is not modified.
  TKDBCatalog(TKDBConfig* config, const std::string& database_name);
  ~TKDBCatalog() override;

  std::string KindName() const override { return "catalog"; }
  TKDBLockRegions LockRegions() const override { return LockRegionsOf(ltCatalog); }

  TKDBConfig* Config() const { return config_; }
  TKDBSchemas& Schemas() { return schemas_; }
  TKDBSchema& InformationSchema() const { return *information_; }
  TKDBSchema& DefaultSchema() const { return *default_; }

  // A base table of the Default schema by ID (stored tables first: a temporary table numbers itself
  // apart from the catalog's IDs).
  TKDBBaseTable* FindTableByID(int32_t id) const;
  // The configuration's word generator with `id` (layouts before 2.03 stored it by ID); its name, or
  // empty.
  std::string WordGeneratorNameByID(int32_t id) const;
  // Finds the Default schema again after the schemas changed.
  void FindDefaultSchema();
  // The lowest positive number no table or view (procedure or function) of the catalog has.
  int32_t FreeTableNumber() const;
  int32_t FreeRoutineNumber() const;

  // Brings the derived state of every table and routine up to date: TableNumber and RoutineNumber for
  // objects without one (the lowest free), each base table's built-in members and RowSize
  // (TKDBBaseTable::UpdateBuiltIns), the source constraints of candidate keys.
  void UpdateBuiltIns();
  // Compiles every view again and rebuilds the columns of those whose query's result changed, until
  // nothing changes (a view over another view follows it). A stored view that does not compile raises
  // error 100 naming the view; a temporary one is left as it is (another process may have dropped
  // what it uses, and the session finds out when it uses the view).
  void RefreshViews();

  std::string UserNameByID(int32_t id) const override;
  // Stamps the format version and updates the derived state.
  void BeforeWrite() override;
  void Validate() const override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  // Reads the record, then updates the derived state and refreshes the views (see above).
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  TKDBConfig* config_;
  TKDBSchemas schemas_;
  TKDBSchema* information_ = nullptr;  // members of schemas_
  TKDBSchema* default_ = nullptr;
};

// The primary key or unique constraint of `target` over exactly the foreign key's target columns, or
// null.
TKDBConstraint* FindCandidateKey(const TKDBBaseTable& target, const TKDBConstraint& foreign_key);
// Lists every foreign key of `tables` (pointing at its candidate key) as a source constraint of that
// key, and removes listings of foreign keys that are gone.
void UpdateSourceConstraints(const std::vector<TKDBBaseTable*>& tables);

}  // namespace kdb
