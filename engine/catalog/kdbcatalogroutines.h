// Procedures and functions with their parameters.
//
// Records (after the privileged record and the schema object's Version):
//   routine:   Implementation int32 (0 "SQL", 1 "External"); RoutineReserved int32 (carried unchanged,
//              compared in equality); the body's text; ModuleName string (external routines); the
//              parameters; the result parameter (one parameter record, used by functions);
//              ChangedAtVersion int64 (stored from 2.04); RoutineNumber int32.
//   parameter: (after the common prefix) Mode int32 (0 "Unknown", 1 "In", 2 "Out", 3 "InOut");
//              TypeFamily, TypeCode, Length, TypeExtra, Scale, Collation, all int32, as for columns.
// RoutineNumber is the lowest positive number no other procedure or function of the catalog has; it
// places the routine's lock range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/kdbcatalogbase.h"
#include "catalog/kdbcatalogexpr.h"

namespace kdb {

enum TKDBRoutineImplementation : int32_t { riSQL = 0, riExternal = 1 };
enum TKDBParamMode : int32_t { rmUnknown = 0, rmIn = 1, rmOut = 2, rmInOut = 3 };

class TKDBRoutineParam : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "parameter";
  using TKDBCatalogObject::TKDBCatalogObject;
  std::string KindName() const override { return std::string(kKind); }

  int32_t Mode() const { return mode_; }
  void SetMode(int32_t mode) { ChangeField(*this, mode_, mode); }
  int32_t TypeFamily() const { return type_family_; }
  int32_t TypeCode() const { return type_code_; }
  int32_t Length() const { return length_; }
  int32_t TypeExtra() const { return type_extra_; }
  int32_t Scale() const { return scale_; }
  int32_t Collation() const { return collation_; }
  // Normalised as TypeDescriptor does (catalog/kdbcatalogscope.h).
  void SetType(int32_t data_type, int32_t subtype = 0, int32_t length = 0, int32_t scale = 0, int32_t collation = 0);

  TKDBTypeDescriptor Type() const;

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int32_t mode_ = rmIn;
  int32_t type_family_ = 0;
  int32_t type_code_ = 0;
  int32_t length_ = 0;
  int32_t type_extra_ = 0;
  int32_t scale_ = 0;
  int32_t collation_ = 0;
};

class TKDBRoutineParams : public TKDBCatalogMembers<TKDBRoutineParam> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

class TKDBRoutine : public TKDBPrivilegedSchemaObject {
 public:
  static constexpr std::string_view kKind = "routine";

  TKDBRoutine(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return std::string(kKind); }
  virtual bool IsFunction() const { return false; }
  TKDBLockRegions LockRegions() const override;

  int32_t Implementation() const { return implementation_; }
  void SetImplementation(int32_t implementation) { ChangeField(*this, implementation_, implementation); }
  int32_t RoutineReserved() const { return routine_reserved_; }
  // The body (BEGIN ... END), compiled with the routine's parameters in scope.
  TKDBCatalogExpr& Body();
  const std::string& BodyText() const { return body_.Text(); }
  void SetBodyText(const std::string& text);
  const std::string& ModuleName() const { return module_name_; }
  void SetModuleName(const std::string& name) { ChangeField(*this, module_name_, name); }
  TKDBRoutineParams& Parameters() { return parameters_; }
  const TKDBRoutineParams& Parameters() const { return parameters_; }
  // A function's result type (stored for procedures too, unused there).
  TKDBRoutineParam& Result() { return result_; }
  const TKDBRoutineParam& Result() const { return result_; }
  int64_t ChangedAtVersion() const { return changed_at_version_; }
  void SetChangedAtVersion(int64_t version) { ChangeField(*this, changed_at_version_, version); }
  int32_t RoutineNumber() const { return routine_number_; }
  void SetRoutineNumber(int32_t number) { ChangeField(*this, routine_number_, number); }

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
  int32_t implementation_ = riSQL;
  int32_t routine_reserved_ = 0;
  TKDBCatalogExpr body_;
  std::string module_name_;
  TKDBRoutineParams parameters_;
  TKDBRoutineParam result_;
  int64_t changed_at_version_ = 0;
  int32_t routine_number_ = 0;
};

class TKDBProcedure : public TKDBRoutine {
 public:
  static constexpr std::string_view kKind = "procedure";
  using TKDBRoutine::TKDBRoutine;
  std::string KindName() const override { return std::string(kKind); }
};

class TKDBFunction : public TKDBRoutine {
 public:
  static constexpr std::string_view kKind = "function";
  using TKDBRoutine::TKDBRoutine;
  std::string KindName() const override { return std::string(kKind); }
  bool IsFunction() const override { return true; }
};

}  // namespace kdb
