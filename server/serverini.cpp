/*
 * Reads the server's INI section into the engine settings, the server settings and the host flags,
 * and supplies the program defaults that are meant to be applied before that read. Most keys go
 * through three tables that pair a key name with a getter and a setter member-function pointer.
 * Each key is read with the target's current value as its default and stored back through the
 * setter, so a missing key leaves the value as it was. Extensions gain a leading dot on the way
 * in, and the server numbers are clamped by their setters.
 */
#include "server/serverini.h"

#include <cstdint>

#include "platform/listtext.h"

namespace kdb {

namespace {

// One INI key bound to a text setting.
struct TTextKey {
  const char* key;
  const std::string& (TKDBEngineManagerSettings::*get)() const;
  void (TKDBEngineManagerSettings::*set)(const std::string&);
  // Marks values that are passed through WithLeadingDot before they are stored.
  bool extension;
};

// Each entry's getter and setter must refer to the same setting, because the getter supplies the
// default that the setter then stores back.
const TTextKey kTextKeys[] = {
    {"Encryption Password", &TKDBEngineManagerSettings::EncryptionPassword, &TKDBEngineManagerSettings::SetEncryptionPassword, false},
    {"Signature", &TKDBEngineManagerSettings::Signature, &TKDBEngineManagerSettings::SetSignature, false},
    {"Configuration Folder", &TKDBEngineManagerSettings::ConfigPath, &TKDBEngineManagerSettings::SetConfigPath, false},
    {"Configuration Name", &TKDBEngineManagerSettings::ConfigName, &TKDBEngineManagerSettings::SetConfigName, false},
    {"Catalog Name", &TKDBEngineManagerSettings::CatalogName, &TKDBEngineManagerSettings::SetCatalogName, false},
    {"Configuration File Extension", &TKDBEngineManagerSettings::ConfigExtension, &TKDBEngineManagerSettings::SetConfigExtension, true},
    {"Lock Files Extension", &TKDBEngineManagerSettings::LockExtension, &TKDBEngineManagerSettings::SetLockExtension, true},
    {"Log File Extension", &TKDBEngineManagerSettings::LogExtension, &TKDBEngineManagerSettings::SetLogExtension, true},
    {"Backup Files Extension", &TKDBEngineManagerSettings::BackupExtension, &TKDBEngineManagerSettings::SetBackupExtension, true},
    {"Update Files Extension", &TKDBEngineManagerSettings::UpdateExtension, &TKDBEngineManagerSettings::SetUpdateExtension, true},
    {"Catalog Files Extension", &TKDBEngineManagerSettings::CatalogExtension, &TKDBEngineManagerSettings::SetCatalogExtension, true},
    {"Table Files Extension", &TKDBEngineManagerSettings::TableExtension, &TKDBEngineManagerSettings::SetTableExtension, true},
    {"Table Index Files Extension", &TKDBEngineManagerSettings::TableIndexExtension, &TKDBEngineManagerSettings::SetTableIndexExtension, true},
    {"Table BLOB Files Extension", &TKDBEngineManagerSettings::TableBlobExtension, &TKDBEngineManagerSettings::SetTableBlobExtension, true},
    {"Table Publish Files Extension", &TKDBEngineManagerSettings::TablePublishExtension, &TKDBEngineManagerSettings::SetTablePublishExtension, true},
    {"Temporary Tables Folder", &TKDBEngineManagerSettings::TempTablesPath, &TKDBEngineManagerSettings::SetTempTablesPath, false},
};

// One INI key bound to a flag setting.
struct TFlagKey {
  const char* key;
  bool (TKDBEngineManagerSettings::*get)() const;
  void (TKDBEngineManagerSettings::*set)(bool);
};

const TFlagKey kFlagKeys[] = {
    {"Configuration In Memory", &TKDBEngineManagerSettings::ConfigMemory, &TKDBEngineManagerSettings::SetConfigMemory},
    {"Large File Support", &TKDBEngineManagerSettings::LargeFileSupport, &TKDBEngineManagerSettings::SetLargeFileSupport},
    {"Standard NULL Behavior", &TKDBEngineManagerSettings::StandardNullBehavior, &TKDBEngineManagerSettings::SetStandardNullBehavior},
    {"Exclusive File Access", &TKDBEngineManagerSettings::ExclusiveFileAccess, &TKDBEngineManagerSettings::SetExclusiveFileAccess},
    {"Show User Passwords", &TKDBEngineManagerSettings::ShowUserPasswords, &TKDBEngineManagerSettings::SetShowUserPasswords},
};

// One INI key bound to a clamped server number.
struct TServerNumberKey {
  const char* key;
  int32_t (TServerEngineSettings::*get)() const;
  void (TServerEngineSettings::*set)(int32_t);
};

// Values go through the TServerEngineSettings setters, so a key below its minimum is raised to it;
// for example, a "Server Session Timeout" of 5 is stored as 60.
const TServerNumberKey kServerNumberKeys[] = {
    {"Server Thread Cache Size", &TServerEngineSettings::ServerThreadCacheSize, &TServerEngineSettings::SetServerThreadCacheSize},
    {"Server Session Timeout", &TServerEngineSettings::ServerSessionTimeout, &TServerEngineSettings::SetServerSessionTimeout},
    {"Server Dead Session Interval", &TServerEngineSettings::ServerDeadSessionInterval, &TServerEngineSettings::SetServerDeadSessionInterval},
    {"Server Dead Session Expiration", &TServerEngineSettings::ServerDeadSessionExpiration, &TServerEngineSettings::SetServerDeadSessionExpiration},
    {"Server Maximum Dead Sessions", &TServerEngineSettings::ServerMaxDeadSessions, &TServerEngineSettings::SetServerMaxDeadSessions},
};

// Builds the mask from zero rather than editing current, so only the three category bits can end
// up set. Each key's default is whether its bit is set in current; for example, with current =
// lcWarning, warnings stay on unless the key says otherwise.
uint8_t ReadLogCategories(const TPlatformIniFile& ini, const std::string& section, uint8_t current) {
  uint8_t categories = 0;
  const auto bit = [&](const char* key, TKDBLogCategory category) {
    if (ini.ReadBool(section, key, (current & category) != 0)) categories |= category;
  };
  bit("Log Information Events", lcInformation);
  bit("Log Warning Events", lcWarning);
  bit("Log Error Events", lcError);
  return categories;
}

std::vector<std::string> ReadList(const TPlatformIniFile& ini, const std::string& section, const char* key,
                                  const std::vector<std::string>& current) {
  // A missing key keeps the current list; only a present key, even one with an empty value,
  // replaces the list with the decoded text.
  if (!ini.ValueExists(section, key)) return current;
  return DecodeList(ini.ReadString(section, key, ""));
}

}  // namespace

// Empty stays empty, so an unset extension is not turned into "."; "Tbl" becomes ".Tbl".
std::string WithLeadingDot(const std::string& extension) {
  if (extension.empty() || extension.front() == '.') return extension;
  return "." + extension;
}

// Overrides the class defaults of both settings objects. Call it before ReadServerIniSection so
// that these values become the defaults of keys missing from the file.
void SetServerProgramDefaults(TKDBEngineManagerSettings& engine, TServerEngineSettings& server) {
  engine.SetMaxLogFileSize(1048576);
  engine.SetLogCategories(kAllLogCategories);
  engine.SetShowUserPasswords(true);
  engine.SetConfigName("QDBConfig");
  engine.SetCatalogName("QDBCat");
  engine.SetConfigExtension(".QDBCfg");
  engine.SetLockExtension(".QDBLck");
  engine.SetLogExtension(".QDBLog");
  engine.SetCatalogExtension(".QDBCat");
  engine.SetBackupExtension(".QDBBkp");
  engine.SetUpdateExtension(".KDBUpd");
  engine.SetTableExtension(".QDBTbl");
  engine.SetTableIndexExtension(".QDBIdx");
  engine.SetTableBlobExtension(".QDBBlb");
  engine.SetTablePublishExtension(".KDBPbl");
  engine.SetEncryptionPassword(std::string(kDefaultEncryptionPassword));
  engine.SetSignature(std::string(kDefaultSignature));
  server.ServerName = "Quillon DB";
  server.ServerDescription = "Quillon Database Server";
  // Replaces the whole list, so "*" is the only authorized entry.
  server.ServerAuthorizedAddresses = {"*"};
}

void ReadServerIniSection(const TPlatformIniFile& ini, const std::string& section, bool named_instance,
                          TKDBEngineManagerSettings& engine, TServerEngineSettings& server, TServerHostFlags& host) {
  for (const TTextKey& entry : kTextKeys) {
    // The current value is the default, so after SetServerProgramDefaults a missing "Catalog Name"
    // keeps "QDBCat".
    std::string value = ini.ReadString(section, entry.key, (engine.*entry.get)());
    (engine.*entry.set)(entry.extension ? WithLeadingDot(value) : value);
  }
  for (const TFlagKey& entry : kFlagKeys) (engine.*entry.set)(ini.ReadBool(section, entry.key, (engine.*entry.get)()));
  engine.SetMaxLogFileSize(ini.ReadInteger(section, "Maximum Log File Size", engine.MaxLogFileSize()));
  // SetServerProgramDefaults does not set this value, so a missing key leaves whatever the engine
  // settings already hold.
  engine.SetMaxLobSize(ini.ReadInteger(section, "Maximum LOB Size", engine.MaxLobSize()));
  engine.SetLogCategories(ReadLogCategories(ini, section, engine.LogCategories()));

  // A named instance keeps the server name it already holds and never reads this key.
  if (!named_instance) server.ServerName = ini.ReadString(section, "Server Name", server.ServerName);
  // The current description is encoded before it serves as the default and decoded after the read.
  // A missing key therefore round-trips it unchanged, and breaks stored encoded in the file come
  // back as real line breaks.
  server.ServerDescription =
      DecodeLineBreaks(ini.ReadString(section, "Server Description", EncodeLineBreaks(server.ServerDescription)));
  server.ServerRunJobs = ini.ReadBool(section, "Server Run Jobs", server.ServerRunJobs);
  server.ServerJobCategory = ini.ReadString(section, "Server Job Category", server.ServerJobCategory);
  server.ServerAddress = ini.ReadString(section, "Server Address", server.ServerAddress);
  // Stored as read, with no minimum applied, unlike the numbers in kServerNumberKeys.
  server.ServerPort = ini.ReadInteger(section, "Server Port", server.ServerPort);
  server.ServerEncryptedOnly = ini.ReadBool(section, "Server Encrypted Only", server.ServerEncryptedOnly);
  for (const TServerNumberKey& entry : kServerNumberKeys) {
    (server.*entry.set)(ini.ReadInteger(section, entry.key, (server.*entry.get)()));
  }
  // Both address lists are replaced whole, never merged with their defaults.
  server.ServerAuthorizedAddresses =
      ReadList(ini, section, "Server Authorized Addresses", server.ServerAuthorizedAddresses);
  server.ServerBlockedAddresses = ReadList(ini, section, "Server Blocked Addresses", server.ServerBlockedAddresses);

  host.NoUserInterface = ini.ReadBool(section, "No User Interface", host.NoUserInterface);
  host.CurrentFolder = ini.ReadString(section, "Current Folder", host.CurrentFolder);
  host.EnableWebInterface = ini.ReadBool(section, "Enable Web Interface", host.EnableWebInterface);
}

}  // namespace kdb
