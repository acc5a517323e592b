/*
 * Carries the server from its instance and paths to a running engine. StartUp must come first: it
 * fills registry_, engine_settings_, server_settings_ and host_flags_ from the key store and the
 * INI file. StartEngine then creates the engine component, copies those settings into it through
 * PushSettings and activates it. StopEngine, also run by the destructor, deactivates and releases
 * the engine; progress and failures go to the shared log.
 */
#include "server/serverhost.h"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "files/kdbfilemodes.h"
#include "files/kdbfilenames.h"
#include "manager/kdbenvironment.h"
#include "platform/inifile.h"
#include "platform/keystore.h"
#include "platform/platformerror.h"
#include "platform/safefile.h"
#include "server/serverini.h"

namespace kdb {

TServerHost::TServerHost(TServerInstance instance, TPlatformPaths paths, TServerLog& log)
    : instance_(std::move(instance)), paths_(std::move(paths)), log_(log) {}

// StopEngine returns at once when no engine exists, so destroying a host that never started does
// nothing more.
TServerHost::~TServerHost() { StopEngine(); }

std::string TServerHost::DefaultDatabasePath(const TPlatformPaths& paths) {
  // With an application data folder of /var/lib, this is /var/lib/Quillon/Database.
  return paths.AppDataFolder() + "/Quillon/Database";
}

std::string TServerHost::ConfigFile() const {
  return engine_settings_.ConfigPath() + "/" + engine_settings_.ConfigName() + engine_settings_.ConfigExtension();
}

void TServerHost::StartUp() {
  const std::string executable_folder = FolderOfPath(instance_.ExecutablePath);
  // The key store file is in the user's configuration folder or the machine's, depending on how
  // paths_ was resolved.
  TPlatformKeyStore store(paths_.KeyStoreFile());
  registry_ = OpenServerRegistry(store, executable_folder, DefaultDatabasePath(paths_));
  log_.Line("Machine settings: " + store.FileName());
  // The database folder is created before the engine is pointed at it as the configuration folder.
  CreateFolders(registry_.DatabasePath, FolderModeOf(fpOwnerAndGroup));

  SetServerProgramDefaults(engine_settings_, server_settings_);
  engine_settings_.SetCatalogName(registry_.CatalogName);
  engine_settings_.SetConfigPath(registry_.DatabasePath);
  engine_settings_.SetTempTablesPath(registry_.DatabasePath);

  log_.Line("Notification port (UDP) on " + registry_.ServerIP + ": not available in this build");
  // Runs after the key store is opened and before the INI file is read; from here on, relative
  // paths resolve against the executable's folder.
  if (chdir(executable_folder.c_str()) != 0) RaisePlatformError("Cannot change to the folder", executable_folder, errno);

  server_settings_.ServerName = instance_.InstanceName;
  server_settings_.ServerDescription = kServerDescriptionAtStart;
  ini_path_ = ServerIniPath(paths_, instance_.ExecutablePath);
  const TPlatformIniFile ini(ini_path_);
  // Values from the INI section overwrite the defaults and the values set above.
  ReadServerIniSection(ini, instance_.Section(), instance_.Named, engine_settings_, server_settings_, host_flags_);
  log_.Line("Settings file: " + ini_path_ + " [" + instance_.Section() + "]");
  // Only in service mode does this override what the INI file set.
  if (instance_.ServiceMode) host_flags_.NoUserInterface = !instance_.Interactive;
}

bool TServerHost::StartEngine() {
  // An already running engine is kept, so a second call creates no second engine.
  if (EngineActive()) return true;
  // Whatever the INI file says, the engine works in the database folder of the key store.
  engine_settings_.SetConfigPath(registry_.DatabasePath);
  // This replaces both the value StartUp set and any value from the INI file.
  engine_settings_.SetTempTablesPath(TKDBEnvironment::SystemTempPath());
  try {
    engine_ = std::make_unique<TKDBEngine>();
    engine_->SetEngineType(etServer);
    // The settings are pushed before SetActive, so the engine starts with them.
    PushSettings();
    engine_->SetActive(true);
  } catch (const std::exception& error) {
    log_.Line("The engine could not be started: " + std::string(error.what()));
    // Releases any partly built engine, so EngineActive is false after a failure.
    StopEngine();
    return false;
  }
  log_.Line("Engine started on the database folder " + registry_.DatabasePath + " (configuration " + ConfigFile() + ")");
  // ListeningPort reports the bound port, which differs from ServerPort when that is 0.
  log_.Line("Server " + server_settings_.ServerName + " listens on port " + std::to_string(ListeningPort()));
  return true;
}

void TServerHost::PushSettings() {
  engine_->Instance().Settings().Assign(engine_settings_);
  const TServerEngineSettings& server = server_settings_;
  engine_->SetServerName(server.ServerName);
  engine_->SetServerDescription(server.ServerDescription);
  engine_->SetServerAddress(server.ServerAddress);
  engine_->SetServerPort(server.ServerPort);
  engine_->SetServerEncryptedOnly(server.ServerEncryptedOnly);
  engine_->SetServerAuthorizedAddresses(server.ServerAuthorizedAddresses);
  engine_->SetServerBlockedAddresses(server.ServerBlockedAddresses);
  engine_->SetServerRunJobs(server.ServerRunJobs);
  engine_->SetServerJobCategory(server.ServerJobCategory);
  engine_->SetServerThreadCacheSize(server.ServerThreadCacheSize());
  engine_->SetServerSessionTimeout(server.ServerSessionTimeout());
  engine_->SetServerDeadSessionInterval(server.ServerDeadSessionInterval());
  engine_->SetServerDeadSessionExpiration(server.ServerDeadSessionExpiration());
  engine_->SetServerMaxDeadSessions(server.ServerMaxDeadSessions());
}

void TServerHost::StopEngine() {
  if (engine_ == nullptr) return;
  try {
    // A failure to deactivate is only logged; the engine is released in either case.
    engine_->SetActive(false);
  } catch (const std::exception& error) {
    log_.Line("The engine did not stop cleanly: " + std::string(error.what()));
  }
  engine_.reset();
}

}  // namespace kdb
