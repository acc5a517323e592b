/*
 * Implements the engine settings' constructor, change guard, Assign and setters. Each setter first
 * clamps or masks the value where a floor or mask applies. It returns without any check when the
 * stored value would not change, and only then calls the virtual CheckModifyAllowed, so a subclass
 * decides when changes are refused. Setting the signature or encryption password also recomputes
 * the matching digest, keeping text and digest in step.
 */
#include "manager/kdbsettings.h"

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbenvironment.h"

namespace kdb {

// Both signature digests start from the default signature, matching signature_'s initial text, and
// the cipher digest from the default encryption password; nothing in this file changes
// default_signature_digest_ afterwards.
TKDBEngineManagerSettings::TKDBEngineManagerSettings(TKDBEngineManager* owner)
    : owner_(owner),
      signature_digest_(TKDBDigest::Of(kDefaultSignature)),
      default_signature_digest_(TKDBDigest::Of(kDefaultSignature)),
      cipher_key_digest_(TKDBDigest::Of(kDefaultEncryptionPassword)),
      temp_tables_path_(TKDBEnvironment::SystemTempPath()) {}

void TKDBEngineManagerSettings::CheckModify(std::string_view operation) const {
  RaiseError(emMustBeClosed, {"engine", "KestrelDB", operation});
}

void TKDBEngineManagerSettings::CheckModifyAllowed(std::string_view operation) const {
  // Without an owner, changes are always allowed; with one, only while its engine is inactive.
  if (owner_ != nullptr && owner_->Active()) CheckModify(operation);
}

void TKDBEngineManagerSettings::Assign(const TKDBEngineManagerSettings& source) {
  // Self-assignment returns before the check, so it never raises.
  if (&source == this) return;
  // One check covers the whole copy, so a refusal leaves every field untouched. Digests are
  // copied, not recomputed; owner_ and default_signature_digest_ keep this object's values.
  CheckModifyAllowed(kModifyEngineOperation);
  standard_null_behavior_ = source.standard_null_behavior_;
  large_file_support_ = source.large_file_support_;
  exclusive_file_access_ = source.exclusive_file_access_;
  signature_ = source.signature_;
  signature_digest_ = source.signature_digest_;
  encryption_password_ = source.encryption_password_;
  cipher_key_digest_ = source.cipher_key_digest_;
  administrator_password_ = source.administrator_password_;
  config_memory_ = source.config_memory_;
  private_config_ = source.private_config_;
  config_path_ = source.config_path_;
  config_name_ = source.config_name_;
  config_extension_ = source.config_extension_;
  lock_extension_ = source.lock_extension_;
  log_extension_ = source.log_extension_;
  max_log_file_size_ = source.max_log_file_size_;
  max_lob_size_ = source.max_lob_size_;
  log_categories_ = source.log_categories_;
  catalog_name_ = source.catalog_name_;
  catalog_extension_ = source.catalog_extension_;
  table_extension_ = source.table_extension_;
  table_index_extension_ = source.table_index_extension_;
  table_blob_extension_ = source.table_blob_extension_;
  table_publish_extension_ = source.table_publish_extension_;
  backup_extension_ = source.backup_extension_;
  update_extension_ = source.update_extension_;
  temp_tables_path_ = source.temp_tables_path_;
  show_user_passwords_ = source.show_user_passwords_;
}

void TKDBEngineManagerSettings::SetSignature(const std::string& value) {
  // Exact comparison: a value that differs only in letter case counts as a change and needs the
  // check.
  if (value == signature_) return;
  CheckModifyAllowed(kModifyEngineOperation);
  signature_ = value;
  signature_digest_ = TKDBDigest::Of(value);
}

// Either digest passes, so a peer still using the default signature is accepted after SetSignature
// changes the current one.
bool TKDBEngineManagerSettings::AcceptsSignature(const TKDBDigest& received) const {
  return received == signature_digest_ || received == default_signature_digest_;
}

void TKDBEngineManagerSettings::SetEncryptionPassword(const std::string& value) {
  if (value == encryption_password_) return;
  CheckModifyAllowed(kModifyEngineOperation);
  encryption_password_ = value;
  cipher_key_digest_ = TKDBDigest::Of(value);
}

void TKDBEngineManagerSettings::SetAdministratorPassword(const std::string& value) {
  if (value == administrator_password_) return;
  CheckModifyAllowed(kModifyEngineOperation);
  administrator_password_ = value;
}

void TKDBEngineManagerSettings::SetMaxLogFileSize(int32_t value) {
  // The value is clamped before it is compared: with 262144 stored, SetMaxLogFileSize(1000) clamps
  // to 262144 and returns without a check.
  const int32_t stored = value < kMinMaxLogFileSize ? kMinMaxLogFileSize : value;
  if (stored == max_log_file_size_) return;
  CheckModifyAllowed(kModifyEngineOperation);
  max_log_file_size_ = stored;
}

void TKDBEngineManagerSettings::SetMaxLobSize(int32_t value) {
  const int32_t stored = value < kMinMaxLobSize ? kMinMaxLobSize : value;
  if (stored == max_lob_size_) return;
  CheckModifyAllowed(kModifyEngineOperation);
  max_lob_size_ = stored;
}

void TKDBEngineManagerSettings::SetLogCategories(uint8_t value) {
  // Bits outside kAllLogCategories are dropped before the comparison, so a value that differs only
  // in those bits changes nothing and raises nothing.
  const uint8_t stored = value & kAllLogCategories;
  if (stored == log_categories_) return;
  CheckModifyAllowed(kModifyEngineOperation);
  log_categories_ = stored;
}

void TKDBEngineManagerSettings::SetFlag(bool& field, bool value) {
  if (field == value) return;
  CheckModifyAllowed(kModifyEngineOperation);
  field = value;
}

void TKDBEngineManagerSettings::SetText(std::string& field, const std::string& value) {
  // Case-insensitive: the same path in other letter case is a no-op, even while changes are
  // refused.
  if (SameText(field, value)) return;
  CheckModifyAllowed(kModifyEngineOperation);
  field = value;
}

}  // namespace kdb
