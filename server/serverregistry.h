// The server's values in the machine key store, key "\Software\Quillon\DBServer".
//
// The server creates the key (and "\Software\Quillon") when missing and writes every missing value with
// its default; a value that exists is never changed. Then all are read back. The configurator reads the
// same values to find the server's database folder and how to log in.
//
// "DBServerPassword" is a secret value of the key store: it lives in the owner-only secret file, never
// in the readable file; a password found in the readable file (written by an older program) moves to
// the secret file. Nothing here prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keystore.h"

namespace kdb {

inline constexpr std::string_view kServerRegistryKey = "\\Software\\Quillon\\DBServer";
inline constexpr std::string_view kServerRegistryParent = "\\Software\\Quillon";

struct TServerRegistry {
  std::string InstallPath;       // "InstallPath": the executable's folder with a trailing "/"
  std::string CatalogName;       // "CatalogName": "QDBCat"
  std::string DatabasePath;      // "DatabasePath": see OpenServerRegistry
  int32_t ServerPort = 0;        // "DBServerPort": 12010 (for the configurator)
  std::string ServerIP;          // "DBServerIP": "127.0.0.1" (local address of the notification port)
  int32_t Compression = 0;       // "DBServerCompression": 6 (for the configurator)
  std::string Username;          // "DBServerUsername": "Administrator" (for the configurator)
  std::string Password;          // "DBServerPassword": the engine's default Administrator password
};

// Writes the missing values of the server's key (saving the store only when something changed) and reads
// them all. `executable_folder`: the folder of the program; `default_database_path`: the database folder
// written when "DatabasePath" is missing. Raises EPlatformError when the store cannot be written or a
// value has the wrong type.
TServerRegistry OpenServerRegistry(TPlatformKeyStore& store, const std::string& executable_folder,
                                   const std::string& default_database_path);

}  // namespace kdb
