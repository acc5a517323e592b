// Who this server process is: the process-entry steps that run before the engine is configured.
//
// In order: the instance name from the executable's file name, the display name; the entry INI file
// (application data folder + "/Quillon/Quillon Database Server/" + executable name + ".ini") whose
// section "Server" may rename both ("Server Name", "Server Description"); the value switch QDBServer,
// which makes a named instance; the single-instance lock (one process per executable path and, for a
// named instance, instance name); the interactive and installing flags; whether the service manager
// started this process; and for a named instance the description given with "desc", which becomes the
// display name and is stored in the instance's INI section, by the process that holds the lock only (a
// second copy started by mistake must not change the settings of the one that runs).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/instancelock.h"
#include "platform/paths.h"
#include "server/servercmdline.h"

namespace kdb {

inline constexpr std::string_view kDefaultDisplayName = "KestrelDB Server";
inline constexpr std::string_view kCompanyName = "Quillon";
inline constexpr std::string_view kProductName = "Quillon Database Server";
inline constexpr std::string_view kServerSection = "Server";
// The server's INI file may hold the encryption password of client connections: when the server writes
// it, only its owner may read it.
inline constexpr mode_t kServerIniMode = 0600;

struct TServerInstance {
  std::string ExecutablePath;
  std::string InstanceName;
  std::string DisplayName;
  bool Named = false;        // the instance name came from the QDBServer switch
  bool Interactive = true;   // false with NOINTERACT, and in service mode
  bool Installing = false;   // INSTALL or UNINSTALL given
  bool ServiceMode = false;  // started by the service manager for this instance's unit
  std::string DescriptionOverride;

  // The INI section of the server's settings: "Server", or "Server_" + the instance name.
  std::string Section() const;
};

// The default instance name: the executable's file name upper-cased, without an ".exe" extension
// (compared ignoring case).
std::string DefaultInstanceName(const std::string& executable_path);

// The lock name: the executable's path lower-cased with every "/" replaced by "_", followed for a named
// instance by the instance name as given.
std::string InstanceLockName(const TServerInstance& instance);

// The INI file of the entry steps: below the application data folder (created with its parents).
std::string EntryIniPath(const TPlatformPaths& paths, const std::string& executable_path);
// The INI file of the running server: the file below the executable's folder when it exists, else the
// entry INI file.
std::string ServerIniPath(const TPlatformPaths& paths, const std::string& executable_path);

// The name the service manager knows the instance by: every character other than a letter, a digit
// or "_" becomes "_", and so does a leading digit.
std::string ServiceNameOf(const std::string& instance_name);

// Runs the entry steps except the lock, the service-manager query and storing the description: the
// names from the executable, the entry INI file and the command line, the flags, and the description
// override as the display name. Writes nothing. Raises EPlatformError when the INI file cannot be read.
TServerInstance ResolveServerInstance(const TServerCommandLine& command_line, const TPlatformPaths& paths,
                                      const std::string& executable_path);

// The single-instance lock of the instance, or null when another process holds it.
std::unique_ptr<TInstanceLock> LockServerInstance(const TServerInstance& instance, const TPlatformPaths& paths);

// For a named instance given a non-empty "desc": writes it (line breaks encoded) as "Server Description"
// into the instance's section of the entry INI file. Nothing otherwise.
// requires: the caller holds the instance's lock (LockServerInstance). Raises EPlatformError when the
// INI file cannot be written.
void StoreDescriptionOverride(const TServerInstance& instance, const TPlatformPaths& paths);

}  // namespace kdb
