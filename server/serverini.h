// The server's INI section ("Server", or "Server_" + the instance name) read into the engine settings,
// the server settings and the host flags.
//
// Every key defaults to the value its target holds when the section is read, so a missing key changes
// nothing. Extensions that do not begin with "." get one. Lists and "Server Description" are stored
// with encoded line breaks (platform/listtext.h). "Server Name" belongs to an ordinary instance only:
// a named instance neither reads nor writes it. The web interface keys are left in the file as they
// are; nothing reads them.
#pragma once

#include <string>

#include "manager/kdbsettings.h"
#include "platform/inifile.h"
#include "server/serversettings.h"

namespace kdb {

// The host's defaults before the INI file is read: the engine's settings as the server program sets
// them (configuration "QDBConfig", extensions ".QDB...", server name "Quillon DB", ...).
void SetServerProgramDefaults(TKDBEngineManagerSettings& engine, TServerEngineSettings& server);

void ReadServerIniSection(const TPlatformIniFile& ini, const std::string& section, bool named_instance,
                          TKDBEngineManagerSettings& engine, TServerEngineSettings& server, TServerHostFlags& host);

// `extension` with a leading "." (unchanged when it has one or is empty).
std::string WithLeadingDot(const std::string& extension);

}  // namespace kdb
