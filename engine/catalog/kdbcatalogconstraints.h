// TKDBConstraint: primary keys, foreign keys, unique constraints and checks of a base table, with the
// column references they hold.
//
// Records (after the common prefix; the column and table references are IDs):
//   constraint:        ConstraintType int32 (1 "Primary Key", 2 "Foreign Key", 3 "Unique", 4 "Check");
//                      types 1 and 3: constraint columns, EnforcingIndex int32, source constraints;
//                      type 2: constraint columns, EnforcingIndex int32, TargetTable int32, target
//                      table columns, TargetTableConstraint int32, UpdateAction int32, DeleteAction
//                      int32; type 4: the check expression's text; then ErrorCode int32 and
//                      ErrorMessage string (stored from 2.04).
//   constraint column, target table column: (unnamed prefix) Column int32.
//   source constraint: (unnamed prefix) SourceTable int32; SourceConstraint int32: a foreign key of
//                      another table (or of this one) that refers to this primary key or unique
//                      constraint. Validation keeps the list in step with the foreign keys.
// Foreign key actions: 0 "No Action", 1 "Cascade", 2 "Set Null", 3 "Set Default", 4 "Restrict".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/kdbcatalogbase.h"
#include "catalog/kdbcatalogexpr.h"

namespace kdb {

class TKDBBaseTable;
class TKDBColumn;
class TKDBVirtualTable;

enum TKDBConstraintType : int32_t {
  ctPrimaryKey = 1,
  ctForeignKey = 2,
  ctUnique = 3,
  ctCheck = 4,
};

enum TKDBForeignKeyAction : int32_t {
  faNoAction = 0,
  faCascade = 1,
  faSetNull = 2,
  faSetDefault = 3,
  faRestrict = 4,
};

// "Primary Key", "Foreign Key", "Unique", "Check"; empty for other numbers.
std::string_view ConstraintTypeName(int32_t type);
// "No Action", "Cascade", "Set Null", "Set Default", "Restrict"; empty for other numbers.
std::string_view ForeignKeyActionName(int32_t action);

// A reference to a column by ID (of the constraint's table, or of a foreign key's target table).
class TKDBColumnReference : public TKDBCatalogObject {
 public:
  using TKDBCatalogObject::TKDBCatalogObject;
  bool IsNamed() const override { return false; }
  // The column's name, or its ID when the table has no such column.
  std::string GetName() const override;

  int32_t ColumnID() const { return column_id_; }
  void SetColumnID(int32_t id) { ChangeField(*this, column_id_, id); }
  // The referenced column, or null.
  TKDBColumn* Column() const;

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 protected:
  // The table the ID is looked up in (null: none).
  virtual const TKDBVirtualTable* ReferencedTable() const = 0;

 private:
  int32_t column_id_ = 0;
};

class TKDBConstraintColumn : public TKDBColumnReference {
 public:
  static constexpr std::string_view kKind = "constraint column";
  using TKDBColumnReference::TKDBColumnReference;
  std::string KindName() const override { return std::string(kKind); }

 protected:
  const TKDBVirtualTable* ReferencedTable() const override;
};

class TKDBTargetTableColumn : public TKDBColumnReference {
 public:
  static constexpr std::string_view kKind = "target table column";
  using TKDBColumnReference::TKDBColumnReference;
  std::string KindName() const override { return std::string(kKind); }

 protected:
  const TKDBVirtualTable* ReferencedTable() const override;
};

class TKDBSourceConstraint : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "source constraint";
  using TKDBCatalogObject::TKDBCatalogObject;
  bool IsNamed() const override { return false; }
  std::string KindName() const override { return std::string(kKind); }
  // "<table>.<constraint>" of the foreign key.
  std::string GetName() const override;

  int32_t SourceTable() const { return source_table_; }
  void SetSourceTable(int32_t id) { ChangeField(*this, source_table_, id); }
  int32_t SourceConstraint() const { return source_constraint_; }
  void SetSourceConstraint(int32_t id) { ChangeField(*this, source_constraint_, id); }

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int32_t source_table_ = 0;
  int32_t source_constraint_ = 0;
};

class TKDBConstraintColumns : public TKDBCatalogMembers<TKDBConstraintColumn> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};
class TKDBTargetTableColumns : public TKDBCatalogMembers<TKDBTargetTableColumn> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};
// A foreign key is listed once.
class TKDBSourceConstraints : public TKDBCatalogMembers<TKDBSourceConstraint> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
  bool AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const override;
  TKDBSourceConstraint* Find(int32_t table_id, int32_t constraint_id) const;
};

class TKDBConstraint : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "constraint";

  TKDBConstraint(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return std::string(kKind); }

  TKDBBaseTable& Table() const;
  int32_t ConstraintType() const { return constraint_type_; }
  void SetConstraintType(int32_t type) { ChangeField(*this, constraint_type_, type); }
  bool IsCandidateKey() const { return constraint_type_ == ctPrimaryKey || constraint_type_ == ctUnique; }

  TKDBConstraintColumns& Columns() { return columns_; }
  const TKDBConstraintColumns& Columns() const { return columns_; }
  // Adds a constrained column by name (error 401 when the table has no such column).
  void AddColumn(const std::string& column_name);
  int32_t EnforcingIndex() const { return enforcing_index_; }
  void SetEnforcingIndex(int32_t id) { ChangeField(*this, enforcing_index_, id); }
  TKDBSourceConstraints& SourceConstraints() { return source_constraints_; }
  const TKDBSourceConstraints& SourceConstraints() const { return source_constraints_; }

  // Foreign keys.
  int32_t TargetTable() const { return target_table_; }
  void SetTargetTable(int32_t id) { ChangeField(*this, target_table_, id); }
  TKDBTargetTableColumns& TargetColumns() { return target_columns_; }
  const TKDBTargetTableColumns& TargetColumns() const { return target_columns_; }
  int32_t TargetTableConstraint() const { return target_table_constraint_; }
  void SetTargetTableConstraint(int32_t id) { ChangeField(*this, target_table_constraint_, id); }
  int32_t UpdateAction() const { return update_action_; }
  void SetUpdateAction(int32_t action) { ChangeField(*this, update_action_, action); }
  int32_t DeleteAction() const { return delete_action_; }
  void SetDeleteAction(int32_t action) { ChangeField(*this, delete_action_, action); }
  // The target base table, or null.
  TKDBBaseTable* Target() const;

  // Checks: the condition, compiled against the row of the table.
  TKDBCatalogExpr& CheckExpression();
  const std::string& CheckText() const { return check_.Text(); }
  void SetCheckText(const std::string& text);

  int32_t ErrorCode() const { return error_code_; }
  void SetErrorCode(int32_t code) { ChangeField(*this, error_code_, code); }
  const std::string& ErrorMessage() const { return error_message_; }
  void SetErrorMessage(const std::string& message) { ChangeField(*this, error_message_, message); }

  // The constrained columns' names, in order.
  std::vector<std::string> ColumnNames() const;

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
  int32_t constraint_type_ = ctPrimaryKey;
  int32_t loaded_type_ = 0;  // the type as last read or committed; 0 for a new constraint
  TKDBConstraintColumns columns_;
  int32_t enforcing_index_ = 0;
  TKDBSourceConstraints source_constraints_;
  int32_t target_table_ = 0;
  TKDBTargetTableColumns target_columns_;
  int32_t target_table_constraint_ = 0;
  int32_t update_action_ = faNoAction;
  int32_t delete_action_ = faNoAction;
  TKDBCatalogExpr check_;
  int32_t error_code_ = 0;
  std::string error_message_;
};

class TKDBConstraints : public TKDBCatalogMembers<TKDBConstraint> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

}  // namespace kdb
