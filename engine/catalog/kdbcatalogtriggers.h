// TKDBTrigger: a trigger of a table (or view), with the columns of an UPDATE OF trigger.
//
// Records (after the common prefix):
//   trigger:        ActionTime int32 (1 "Before", 2 "After", 3 "Error"); ActionType int32 (1 "Insert",
//                   2 "Update", 3 "Delete", 4 "All"); for type 2 the trigger columns; the condition's
//                   text (empty: none); the body's text; ChangedAtVersion int64 (stored from 2.04).
//   trigger column: (unnamed prefix) Column int32 (column ID).
// Whether a trigger is enabled is session state: a new or loaded trigger is enabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/kdbcatalogconstraints.h"

namespace kdb {

enum TKDBTriggerActionTime : int32_t { taBefore = 1, taAfter = 2, taError = 3 };
enum TKDBTriggerActionType : int32_t { tyInsert = 1, tyUpdate = 2, tyDelete = 3, tyAll = 4 };

class TKDBTriggerColumn : public TKDBColumnReference {
 public:
  static constexpr std::string_view kKind = "trigger column";
  using TKDBColumnReference::TKDBColumnReference;
  std::string KindName() const override { return std::string(kKind); }

 protected:
  const TKDBVirtualTable* ReferencedTable() const override;
};

class TKDBTriggerColumns : public TKDBCatalogMembers<TKDBTriggerColumn> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

class TKDBTrigger : public TKDBCatalogObject {
 public:
  static constexpr std::string_view kKind = "trigger";

  TKDBTrigger(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return std::string(kKind); }

  TKDBVirtualTable& Table() const;
  int32_t ActionTime() const { return action_time_; }
  void SetActionTime(int32_t time) { ChangeField(*this, action_time_, time); }
  int32_t ActionType() const { return action_type_; }
  void SetActionType(int32_t type) { ChangeField(*this, action_type_, type); }
  TKDBTriggerColumns& Columns() { return columns_; }
  const TKDBTriggerColumns& Columns() const { return columns_; }
  // Adds an UPDATE OF column by name (error 401 when the table has no such column).
  void AddColumn(const std::string& column_name);

  // The WHEN condition and the body, compiled with OLDROW and NEWROW standing for rows of the table.
  TKDBCatalogExpr& Condition();
  TKDBCatalogExpr& Body();
  const std::string& ConditionText() const { return condition_.Text(); }
  const std::string& BodyText() const { return body_.Text(); }
  void SetConditionText(const std::string& text);
  void SetBodyText(const std::string& text);

  int64_t ChangedAtVersion() const { return changed_at_version_; }
  void SetChangedAtVersion(int64_t version) { ChangeField(*this, changed_at_version_, version); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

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
  // Error triggers may RETRY and read the error; the others may not.
  void UpdateFlags();

  int32_t action_time_ = taBefore;
  int32_t action_type_ = tyInsert;
  TKDBTriggerColumns columns_;
  TKDBCatalogExpr condition_;
  TKDBCatalogExpr body_;
  int64_t changed_at_version_ = 0;
  bool enabled_ = true;
};

class TKDBTriggers : public TKDBCatalogMembers<TKDBTrigger> {
 public:
  using TKDBCatalogMembers::TKDBCatalogMembers;
};

}  // namespace kdb
