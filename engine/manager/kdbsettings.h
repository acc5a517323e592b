// The engine settings with their defaults.
//
// Every setter compares the new value with the current one (texts case-insensitively, except the
// signature and the encryption password, which compare exactly) and does nothing when they are equal;
// otherwise it asks CheckModifyAllowed("MODIFY ENGINE") first, which raises error 408 while the owner
// is active. The engine's settings object belongs to the engine manager; every session keeps its own
// copy whose changes are refused while the session is connected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/kdblogevent.h"
#include "frame/kdbcommon/kdbdigest.h"

namespace kdb {

class TKDBEngineManager;

// The signature every engine of this system uses unless configured otherwise (13 characters).
inline constexpr std::string_view kDefaultSignature = "kdb_signature";
inline constexpr std::string_view kDefaultEncryptionPassword = "quirkmantel";
// The password a new configuration gives the Administrator user (users change it afterwards).
inline constexpr std::string_view kDefaultAdministratorPassword = "Pv7Kj3Rx9N";
inline constexpr int32_t kMinMaxLogFileSize = 262144;
// The largest BLOB or CLOB value (values are held whole in memory): 256 MiB by default, at least 1 KiB.
inline constexpr int32_t kDefaultMaxLobSize = 268435456;
inline constexpr int32_t kMinMaxLobSize = 1024;
inline constexpr std::string_view kReplacedFileExtension = ".Old";
inline constexpr std::string_view kModifyEngineOperation = "MODIFY ENGINE";

class TKDBEngineManagerSettings {
 public:
  // owner: the engine manager whose activity locks these settings, or null for none.
  explicit TKDBEngineManagerSettings(TKDBEngineManager* owner);
  virtual ~TKDBEngineManagerSettings() = default;
  TKDBEngineManagerSettings(const TKDBEngineManagerSettings&) = delete;
  TKDBEngineManagerSettings& operator=(const TKDBEngineManagerSettings&) = delete;

  // Raises error 408 naming the engine and the operation.
  virtual void CheckModify(std::string_view operation) const;
  // Calls CheckModify when the owner is in a state that forbids changes (the engine: active).
  virtual void CheckModifyAllowed(std::string_view operation) const;

  // Takes every field from `source` after one modification check.
  void Assign(const TKDBEngineManagerSettings& source);

  bool StandardNullBehavior() const { return standard_null_behavior_; }
  void SetStandardNullBehavior(bool value) { SetFlag(standard_null_behavior_, value); }
  bool LargeFileSupport() const { return large_file_support_; }
  void SetLargeFileSupport(bool value) { SetFlag(large_file_support_, value); }
  bool ExclusiveFileAccess() const { return exclusive_file_access_; }
  void SetExclusiveFileAccess(bool value) { SetFlag(exclusive_file_access_, value); }

  const std::string& Signature() const { return signature_; }
  void SetSignature(const std::string& value);
  const TKDBDigest& SignatureDigest() const { return signature_digest_; }
  const TKDBDigest& DefaultSignatureDigest() const { return default_signature_digest_; }
  // A received signature digest is accepted when it is the current or the built-in default one.
  bool AcceptsSignature(const TKDBDigest& received) const;

  const std::string& EncryptionPassword() const { return encryption_password_; }
  void SetEncryptionPassword(const std::string& value);
  const TKDBDigest& CipherKeyDigest() const { return cipher_key_digest_; }

  // The Administrator's password in a configuration created from now on; compares exactly.
  const std::string& AdministratorPassword() const { return administrator_password_; }
  void SetAdministratorPassword(const std::string& value);

  bool ConfigMemory() const { return config_memory_; }
  void SetConfigMemory(bool value) { SetFlag(config_memory_, value); }
  bool PrivateConfig() const { return private_config_; }
  void SetPrivateConfig(bool value) { SetFlag(private_config_, value); }

  const std::string& ConfigPath() const { return config_path_; }
  void SetConfigPath(const std::string& value) { SetText(config_path_, value); }
  const std::string& ConfigName() const { return config_name_; }
  void SetConfigName(const std::string& value) { SetText(config_name_, value); }
  const std::string& ConfigExtension() const { return config_extension_; }
  void SetConfigExtension(const std::string& value) { SetText(config_extension_, value); }
  const std::string& LockExtension() const { return lock_extension_; }
  void SetLockExtension(const std::string& value) { SetText(lock_extension_, value); }
  const std::string& LogExtension() const { return log_extension_; }
  void SetLogExtension(const std::string& value) { SetText(log_extension_, value); }

  int32_t MaxLogFileSize() const { return max_log_file_size_; }
  // Values below 262144 are stored as 262144.
  void SetMaxLogFileSize(int32_t value);
  int32_t MaxLobSize() const { return max_lob_size_; }
  // Values below 1,024 are stored as 1,024.
  void SetMaxLobSize(int32_t value);
  uint8_t LogCategories() const { return log_categories_; }
  void SetLogCategories(uint8_t value);

  const std::string& CatalogName() const { return catalog_name_; }
  void SetCatalogName(const std::string& value) { SetText(catalog_name_, value); }
  const std::string& CatalogExtension() const { return catalog_extension_; }
  void SetCatalogExtension(const std::string& value) { SetText(catalog_extension_, value); }
  const std::string& TableExtension() const { return table_extension_; }
  void SetTableExtension(const std::string& value) { SetText(table_extension_, value); }
  const std::string& TableIndexExtension() const { return table_index_extension_; }
  void SetTableIndexExtension(const std::string& value) { SetText(table_index_extension_, value); }
  const std::string& TableBlobExtension() const { return table_blob_extension_; }
  void SetTableBlobExtension(const std::string& value) { SetText(table_blob_extension_, value); }
  const std::string& TablePublishExtension() const { return table_publish_extension_; }
  void SetTablePublishExtension(const std::string& value) { SetText(table_publish_extension_, value); }
  std::string_view ReplacedFileExtension() const { return kReplacedFileExtension; }
  const std::string& BackupExtension() const { return backup_extension_; }
  void SetBackupExtension(const std::string& value) { SetText(backup_extension_, value); }
  const std::string& UpdateExtension() const { return update_extension_; }
  void SetUpdateExtension(const std::string& value) { SetText(update_extension_, value); }
  const std::string& TempTablesPath() const { return temp_tables_path_; }
  void SetTempTablesPath(const std::string& value) { SetText(temp_tables_path_, value); }
  bool ShowUserPasswords() const { return show_user_passwords_; }
  void SetShowUserPasswords(bool value) { SetFlag(show_user_passwords_, value); }

 protected:
  TKDBEngineManager* Owner() const { return owner_; }

 private:
  void SetFlag(bool& field, bool value);
  // Changes a text field unless the new value equals the old one ignoring letter case.
  void SetText(std::string& field, const std::string& value);

  TKDBEngineManager* owner_;
  bool standard_null_behavior_ = true;
  bool large_file_support_ = false;
  bool exclusive_file_access_ = false;
  std::string signature_{kDefaultSignature};
  TKDBDigest signature_digest_;
  TKDBDigest default_signature_digest_;
  std::string encryption_password_{kDefaultEncryptionPassword};
  TKDBDigest cipher_key_digest_;
  std::string administrator_password_{kDefaultAdministratorPassword};
  bool config_memory_ = false;
  bool private_config_ = false;  // in-memory configuration with a per-session lock file name
  std::string config_path_;
  std::string config_name_ = "KDBConfig";
  std::string config_extension_ = ".KDBCfg";
  std::string lock_extension_ = ".KDBLck";
  std::string log_extension_ = ".KDBLog";
  int32_t max_log_file_size_ = 1048576;
  int32_t max_lob_size_ = kDefaultMaxLobSize;
  uint8_t log_categories_ = kAllLogCategories;
  std::string catalog_name_ = "KDBDatabase";
  std::string catalog_extension_ = ".KDBCat";
  std::string table_extension_ = ".KDBTbl";
  std::string table_index_extension_ = ".KDBIdx";
  std::string table_blob_extension_ = ".KDBBlb";
  std::string table_publish_extension_ = ".KDBPbl";
  std::string backup_extension_ = ".KDBBkp";
  std::string update_extension_ = ".KDBUpd";
  std::string temp_tables_path_;
  bool show_user_passwords_ = true;
};

}  // namespace kdb
