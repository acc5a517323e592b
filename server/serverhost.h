// The running server without windows: start-up of the engine from the machine key store and the INI
// file, and its stop.
//
// StartUp, in order:
//  1. opens the server's key store values (serverregistry.h), writing missing ones, and creates the
//     database folder ("DatabasePath") when it does not exist;
//  2. sets the engine settings the program fixes (configuration "QDBConfig" with its extensions, the
//     catalog name from the key store, the configuration and temporary tables folders = "DatabasePath");
//  3. makes the executable's folder the current folder;
//  4. server name := instance name, server description := "Quillon DBServer";
//  5. reads the INI section of the instance over those settings (serverini.h);
//  6. in service mode, no user interface := not interactive.
// StartEngine then sets the configuration folder to "DatabasePath" and the temporary tables folder to
// the system's (whatever the INI file said), copies the engine and server settings into an engine
// component in server mode and starts it: the server engine opens the configuration (creating the
// file in a fresh folder) and listens for clients on ServerAddress:ServerPort (port 0: a free port,
// see ListeningPort).
//
// Owns the engine component. Used from one thread.
#pragma once

#include <memory>
#include <string>

#include "comps/kdbcomps.h"
#include "manager/kdbsettings.h"
#include "platform/paths.h"
#include "server/serverinstance.h"
#include "server/serverlog.h"
#include "server/serverregistry.h"
#include "server/serversettings.h"

namespace kdb {

inline constexpr std::string_view kServerDescriptionAtStart = "Quillon DBServer";

class TServerHost {
 public:
  TServerHost(TServerInstance instance, TPlatformPaths paths, TServerLog& log);
  // Stops the engine.
  ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // The start-up steps above. Raises EPlatformError when the key store or the INI file fails.
  void StartUp();
  // Starts the engine and opens its configuration. A failure is logged and leaves the engine stopped;
  // the result tells whether it runs.
  bool StartEngine();
  // Stops the engine (failures are logged).
  void StopEngine();
  bool EngineActive() const { return engine_ != nullptr && engine_->Active(); }
  // The port the server listens on (0 when it does not).
  uint16_t ListeningPort() const { return engine_ != nullptr ? engine_->GetServerBoundPort() : 0; }

  // The database folder that a fresh install gets: below the application data folder.
  static std::string DefaultDatabasePath(const TPlatformPaths& paths);
  // The configuration file the engine works on.
  std::string ConfigFile() const;

  const TServerInstance& Instance() const { return instance_; }
  const TServerRegistry& Registry() const { return registry_; }
  const TKDBEngineManagerSettings& EngineSettings() const { return engine_settings_; }
  const TServerEngineSettings& ServerSettings() const { return server_settings_; }
  const TServerHostFlags& HostFlags() const { return host_flags_; }
  const std::string& IniPath() const { return ini_path_; }

 private:
  // Copies the host's settings into the engine component.
  void PushSettings();

  TServerInstance instance_;
  TPlatformPaths paths_;
  TServerLog& log_;
  TServerRegistry registry_;
  std::string ini_path_;
  TKDBEngineManagerSettings engine_settings_{nullptr};  // the settings the engine takes at start
  TServerEngineSettings server_settings_;
  TServerHostFlags host_flags_;
  std::unique_ptr<TKDBEngine> engine_;
};

}  // namespace kdb
