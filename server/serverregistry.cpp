/*
 * Fills in the server's key in the key store and returns its values. Both keys and each named
 * value are created only when absent, and a `changed` flag records any write. The store is saved
 * once at the end, only if that flag is set. Every value is then read back into TServerRegistry,
 * so an existing value wins over its default.
 */
#include "server/serverregistry.h"

#include "manager/kdbsettings.h"

namespace kdb {

TServerRegistry OpenServerRegistry(TPlatformKeyStore& store, const std::string& executable_folder,
                                   const std::string& default_database_path) {
  bool changed = false;
  const auto default_string = [&](std::string_view name, std::string_view value, bool secret = false) {
    if (!store.ValueExists(kServerRegistryKey, name)) {
      store.WriteString(kServerRegistryKey, name, value, secret);
      changed = true;
    }
  };
  const auto default_integer = [&](std::string_view name, int32_t value) {
    if (!store.ValueExists(kServerRegistryKey, name)) {
      store.WriteInteger(kServerRegistryKey, name, value);
      changed = true;
    }
  };
  if (!store.KeyExists(kServerRegistryParent)) {
    store.CreateKey(kServerRegistryParent);
    changed = true;
  }
  if (!store.KeyExists(kServerRegistryKey)) {
    store.CreateKey(kServerRegistryKey);
    changed = true;
  }
  // Appends "/" only when it is missing, so "/opt/db" and "/opt/db/" both give "/opt/db/".
  const std::string install_path = executable_folder.ends_with('/') ? executable_folder : executable_folder + "/";
  default_string("InstallPath", install_path);
  default_string("CatalogName", "QDBCat");
  default_string("DatabasePath", default_database_path);
  default_integer("DBServerPort", 12010);
  default_string("DBServerIP", "127.0.0.1");
  default_integer("DBServerCompression", 6);
  default_string("DBServerUsername", "Administrator");
  default_string("DBServerPassword", kDefaultAdministratorPassword, true);
  // Runs after the default write, so it only catches a password that already existed as a plain
  // string. Rewriting it with secret set moves it to secret storage and forces a save.
  if (store.ValueType(kServerRegistryKey, "DBServerPassword") == kvString &&
      !store.ValueIsSecret(kServerRegistryKey, "DBServerPassword")) {
    store.WriteString(kServerRegistryKey, "DBServerPassword", store.ReadString(kServerRegistryKey, "DBServerPassword"),
                      true);
    changed = true;
  }
  // Skipped when every key and value already existed, which leaves the store untouched.
  if (changed) store.Save();

  TServerRegistry registry;
  registry.InstallPath = store.ReadString(kServerRegistryKey, "InstallPath");
  registry.CatalogName = store.ReadString(kServerRegistryKey, "CatalogName");
  registry.DatabasePath = store.ReadString(kServerRegistryKey, "DatabasePath");
  registry.ServerPort = store.ReadInteger(kServerRegistryKey, "DBServerPort");
  registry.ServerIP = store.ReadString(kServerRegistryKey, "DBServerIP");
  registry.Compression = store.ReadInteger(kServerRegistryKey, "DBServerCompression");
  registry.Username = store.ReadString(kServerRegistryKey, "DBServerUsername");
  registry.Password = store.ReadString(kServerRegistryKey, "DBServerPassword");
  return registry;
}

}  // namespace kdb
