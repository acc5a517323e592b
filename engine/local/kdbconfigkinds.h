// The steps of DROP and RENAME that belong to one kind of configuration object, written beside the
// other statements of that kind and called by DropObject and RenameObject (kdbconfigdispatch.cpp).
//
// requires (the Drop steps): the statement's checks are made (local/kdbconfigoperations.h). Each runs
// one update of the configuration.
#pragma once

#include <string>

#include "local/kdbconfigstatements.h"

namespace kdb {

class TKDBConfig;
class TKDBLocalSessionManager;

// kdbdatabasestatements.cpp
void DropDatabase(TKDBLocalSessionManager& session, const TKDBDropParams& params);
void DropStore(TKDBLocalSessionManager& session, const std::string& name);
// kdbuserstatements.cpp
void DropUser(TKDBLocalSessionManager& session, const std::string& name);
void DropRole(TKDBLocalSessionManager& session, const std::string& name);
// kdbjobstatements.cpp
void DropJob(TKDBLocalSessionManager& session, const std::string& name);
// kdbmodulestatements.cpp: modules, text filters, word generators and migrators.
void DropModuleFamily(TKDBLocalSessionManager& session, TKDBConfigObjectKind kind, const std::string& name);

// A renamed user's name, changed in every creator, grantee and grantor of a privilege, in every grantor
// of a granted role and in every job run as that user (kdbuserstatements.cpp).
void RenameUserReferences(TKDBConfig& config, const std::string& old_name, const std::string& new_name);
// A renamed role's name, changed in every grantee of a privilege (kdbuserstatements.cpp).
void RenameGranteeReferences(TKDBConfig& config, const std::string& old_name, const std::string& new_name);

}  // namespace kdb
