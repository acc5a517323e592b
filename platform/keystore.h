// The machine's typed key store: keys with sub-keys holding named string and integer values, kept in
// one file (the settings that programs of this machine share, such as the database folder).
//
// Keys are paths like "\Software\Quillon\DBServer" ("/" separates as well as "\"); names of keys and
// values compare ignoring letter case and keep the case they were created with. Creating a key creates
// its missing parents. Nothing reaches the disk before Save.
//
// File form (text, one value per line, Windows-1252 bytes kept as they are):
//   ; comment lines and empty lines are skipped
//   [\Software\Quillon\DBServer]          a key (every component of a key path gets its own line)
//   "CatalogName"=string:"QDBCat"         a string value: the text quoted, \\ \" \n \r \t and \xHH
//   "DBServerPort"=integer:12010          escaped
// Secret values (passwords) are never written to that file: they go to the file of the same name with
// ".secret" appended, in the same form, readable and writable by its owner only (mode 0600), so that
// every other value stays readable by everybody while secrets are read by the owning account only.
// When the secret file exists but cannot be read, the secret values are unknown: Save then refuses to
// write (EPlatformError) rather than replace the secrets it could not see.
//
// Save replaces each file safely (write a temporary file, flush, rename): readers in other processes
// see the old or the new content, never a mixture. Two processes saving at the same moment: the last
// one wins.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

enum TKeyValueType { kvString, kvInteger };

class TPlatformKeyStore {
 public:
  // Reads the store at `path` (empty when the file does not exist). Raises EPlatformError when a file
  // cannot be read or is malformed (the line number is given).
  explicit TPlatformKeyStore(std::string path);

  const std::string& FileName() const { return path_; }
  std::string SecretFileName() const { return path_ + ".secret"; }

  bool KeyExists(std::string_view key) const;
  // Creates the key and its missing parents. A component holding "]", a line break or a double quote
  // is refused (EPlatformError).
  void CreateKey(std::string_view key);
  // Removes the key with its sub-keys and values.
  void DeleteKey(std::string_view key);
  // The names of the direct sub-keys of a key.
  std::vector<std::string> SubKeys(std::string_view key) const;

  bool ValueExists(std::string_view key, std::string_view name) const;
  std::optional<TKeyValueType> ValueType(std::string_view key, std::string_view name) const;
  // Whether an existing value is kept in the secret file (false when it does not exist).
  bool ValueIsSecret(std::string_view key, std::string_view name) const;
  // Raise EPlatformError when the value is missing or of the other type.
  std::string ReadString(std::string_view key, std::string_view name) const;
  int32_t ReadInteger(std::string_view key, std::string_view name) const;
  // Write a value, creating the key when missing. A secret value is kept in the secret file.
  void WriteString(std::string_view key, std::string_view name, std::string_view value, bool secret = false);
  void WriteInteger(std::string_view key, std::string_view name, int32_t value);
  void DeleteValue(std::string_view key, std::string_view name);

  // Writes the store (see above), creating its folder when missing.
  void Save() const;

 private:
  struct TValue {
    std::string name;
    TKeyValueType type = kvString;
    std::string text;     // string values
    int32_t number = 0;   // integer values
    bool secret = false;
  };
  struct TKey {
    std::string path;  // canonical: components joined by "\", beginning with "\"
    std::vector<TValue> values;
  };

  void Load(const std::string& file, bool secret);
  std::string Text(bool secret) const;
  const TKey* FindKey(std::string_view key) const;
  TKey& EnsureKey(std::string_view key);
  const TValue& ExistingValue(std::string_view key, std::string_view name) const;
  TValue& WritableValue(std::string_view key, std::string_view name);

  std::string path_;
  std::vector<TKey> keys_;  // in creation order; a parent precedes its sub-keys
  bool secrets_unreadable_ = false;
};

// The canonical form of a key path: components separated by single "\", a leading "\", no trailing one
// ("\" for the top). Raises EPlatformError for a component the file form cannot hold.
std::string CanonicalKeyPath(std::string_view key);

}  // namespace kdb
