// QDBServer as a service of the service manager (systemd).
//
// INSTALL writes the unit file "<service name>.service" into the unit folder (platform/paths.h) and
// UNINSTALL removes it; the service manager is not called (the installer runs "systemctl daemon-reload"
// afterwards, as the printed hint says). The unit is of type notify: the server reports READY=1 when its
// start-up is done. A named instance's unit starts the program with its "/QDBServer=<name>" switch so
// that it finds its own INI section, lock and unit; QUILLON_ROOT is passed on when it is set.
#pragma once

#include <string>

#include "platform/paths.h"
#include "server/serverinstance.h"

namespace kdb {

// The unit file path of the instance.
std::string ServiceUnitPath(const TServerInstance& instance, const TPlatformPaths& paths);
// The content of the instance's unit file.
std::string ServiceUnitText(const TServerInstance& instance, const TPlatformPaths& paths);
// Writes the unit file. Raises EPlatformError on failure.
void InstallService(const TServerInstance& instance, const TPlatformPaths& paths);
// Removes the unit file; false when it did not exist. Raises EPlatformError on other failures.
bool UninstallService(const TServerInstance& instance, const TPlatformPaths& paths);

}  // namespace kdb
