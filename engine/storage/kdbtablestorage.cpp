/*
 * Builds the storage settings that table files use, from the built-in defaults or from an engine's
 * settings, and forms a table file's name from folder, table name and the kind's extension.
 */
#include "storage/kdbtablestorage.h"

#include "manager/kdbsettings.h"

namespace kdb {

TKDBStorageSettings::TKDBStorageSettings()
    : signature(TKDBDigest::Of(kDefaultSignature)),
      default_signature(signature),
      password(TKDBDigest::Of(kDefaultEncryptionPassword)),
      default_password(password),
      max_lob_size(kDefaultMaxLobSize) {}

TKDBStorageSettings StorageSettingsOf(const TKDBEngineManagerSettings& settings) {
  TKDBStorageSettings result;
  result.signature = settings.SignatureDigest();
  result.default_signature = settings.DefaultSignatureDigest();
  result.password = settings.CipherKeyDigest();
  // Unlike the signature fallback, which comes from the engine's settings, the password fallback
  // is always the built-in one.
  result.default_password = TKDBDigest::Of(kDefaultEncryptionPassword);
  result.extensions = {settings.TableExtension(), settings.TableIndexExtension(), settings.TableBlobExtension(),
                       settings.TablePublishExtension()};
  result.max_lob_size = settings.MaxLobSize();
  return result;
}

std::string TKDBTableStorage::FileName(TKDBTableFileKind kind, const std::string& table_name) const {
  // The kind's value indexes the extensions in the order filled above: rows, indexes, BLOBs,
  // published updates.
  return folder + table_name + settings.extensions[static_cast<size_t>(kind)];
}

}  // namespace kdb
