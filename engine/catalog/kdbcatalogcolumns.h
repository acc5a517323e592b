// TKDBColumn: a column of a table or view, and the column collection.
//
// Record (after the common prefix): TypeFamily int32 (the data type code); TypeCode int32 (the
// subtype: 130 fixed, 140 GUID, 150 CLOB, the interval qualifier bits); Length int32; TypeExtra int32
// (carried unchanged); Scale int32; Collation int32; NotNull bool; [2.04 on: ErrorCode int32,
// ErrorMessage string]; [above 1.00: Generated bool, then the generated expression's text when true];
// Identity bool; IdentityByDefault bool; IdentitySeed int32; IdentityIncrement int32; Computed bool,
// then the computed expression's text when true; HasDefault bool, then the default expression's text
// when true; BlobCompression int32; ColumnTag string (carried unchanged); [1.07 on: two bools carried
// unchanged].
//
// Storage: a stored column takes a presence byte and its data area in the row slot, as the row file
// lays them out (storage/kdbtablelayout.h); computed columns take nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/kdbcatalogbase.h"
#include "catalog/kdbcatalogexpr.h"
#include "types/kdbtypes.h"

namespace kdb {

class TKDBVirtualTable;

// Declared lengths of character and binary columns.
inline constexpr int32_t kMinColumnLength = 1;
inline constexpr int32_t kMaxColumnLength = 1024;

// The name of the hidden first column of every table and view.
inline constexpr std::string_view kRowIDColumnName = "__RowID";

// Every stored field of a column after the prefix.
struct TKDBColumnDefinition {
  int32_t type_family = 0;
  int32_t type_code = 0;
  int32_t length = 0;
  int32_t type_extra = 0;
  int32_t scale = 0;
  int32_t collation = 0;
  bool not_null = false;
  int32_t error_code = 0;
  std::string error_message;
  bool generated = false;
  std::string generated_expression;
  bool identity = false;
  bool identity_by_default = false;
  int32_t identity_seed = 0;
  int32_t identity_increment = 1;
  bool computed = false;
  std::string computed_expression;
  bool has_default = false;
  std::string default_expression;
  int32_t blob_compression = 0;
  std::string column_tag;
  bool carried_flag1 = false;
  bool carried_flag2 = false;

  bool operator==(const TKDBColumnDefinition&) const = default;
};

// A descriptor of the five attributes, normalised as every type holder normalises them (a GUID's length,
// no length for fixed-size types, a scale only for Decimal, a collation only for text).
TKDBTypeDescriptor TypeDescriptor(int32_t data_type, int32_t subtype, int32_t length, int32_t scale, int32_t collation);
// The column's data type.
TKDBTypeDescriptor TypeOf(const TKDBColumnDefinition& column);


class TKDBColumn : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "column";

  TKDBColumn(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return std::string(kKind); }

  // The table or view the column belongs to.
  TKDBVirtualTable& Table() const;
  const TKDBColumnDefinition& Definition() const { return definition_; }
  // Changes every stored field; a changed expression text uncompiles its holder.
  void SetDefinition(const TKDBColumnDefinition& definition);
  // Sets the data type (data type code, subtype, length, scale, collation), normalised as
  // TypeDescriptor does (catalog/kdbcatalogscope.h), keeping the rest.
  void SetType(int32_t data_type, int32_t subtype = 0, int32_t length = 0, int32_t scale = 0, int32_t collation = 0);

  TKDBTypeDescriptor Type() const { return TypeOf(definition_); }
  // The hidden "__RowID" column: the system-object error guards it against alteration and drop.
  bool IsRowID() const;
  // Records that `dependent` refers to this column, and so to its table or view.
  void AddReference(TKDBConfigObject& dependent);

  // The expression holders, ready to compile against the row of the column's table. Their texts follow
  // the definition.
  TKDBCatalogExpr& GeneratedExpression();
  TKDBCatalogExpr& ComputedExpression();
  TKDBCatalogExpr& DefaultExpression();

  // Session state, never stored: an ALTER asked to restart the identity sequence (refused by
  // validation unless the column is an identity column).
  bool RestartRequested() const { return restart_requested_; }
  void SetRestartRequested(bool value) { restart_requested_ = value; }

  // The checks of a column definition (error 100 with the first failure).
  void Validate() const override;
  void Assign(const TKDBConfigObject& source) override;
  void RegisterWithReferences() override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  void SyncExpressions();

  TKDBColumnDefinition definition_;
  TKDBCatalogExpr generated_;
  TKDBCatalogExpr computed_;
  TKDBCatalogExpr default_;
  bool restart_requested_ = false;
};

class TKDBColumns : public TKDBCatalogMembers<TKDBColumn> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

}  // namespace kdb
