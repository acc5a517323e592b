// CREATE / ALTER DATABASE and STORE; COPY, RENAME and DELETE FILE of a store.
#include "config/kdbconfigobjects.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"

namespace kdb::sqlconfig {

// PATH and IN MEMORY are alternatives: a database gets a folder or lives in memory. ATTRIBUTES is
// accepted by the grammar, but a database has no attributes to keep it in.
void CreateOrAlterDatabase(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(kObjectOptions);
  TKDBDatabaseParams params;
  params.name = ValueText(statement.Child(kObjectName));
  TKDBDatabaseProperties& p = params.properties;
  p.path = TextOption(options, "PATH");
  if (p.path) p.in_memory = false;
  if (HasOption(options, "IN MEMORY")) p.in_memory = true;
  if (HasOption(options, "ENCRYPTED CATALOG")) p.encrypted_catalog = true;
  if (HasOption(options, "UNENCRYPTED CATALOG")) p.encrypted_catalog = false;
  p.description = TextOption(options, "DESCRIPTION");
  create ? CreateDatabase(session, params) : AlterDatabase(session, params);
}

// LOCAL PATH 'p' or REMOTE with its connection options. ENCRYPTED WITH PASSWORD turns encryption on
// with that password; PING n pings every n seconds, and PING 0 turns pinging off.
void CreateOrAlterStore(TKDBLocalSessionManager& session, const TKDBExprToken& statement, bool create) {
  const TKDBExprToken* options = statement.Child(kObjectOptions);
  TKDBStoreParams params;
  params.name = ValueText(statement.Child(kObjectName));
  TKDBStoreProperties& p = params.properties;
  if (HasOption(options, "LOCAL")) p.store_type = stLocalStore;
  if (HasOption(options, "REMOTE")) p.store_type = stRemoteStore;
  p.path = TextOption(options, "PATH");
  p.address = TextOption(options, "ADDRESS");
  p.host = TextOption(options, "HOST");
  p.port = IntegerOption(options, "PORT");
  p.service = TextOption(options, "SERVICE");
  p.user_name = TextOption(options, "USER");
  p.password = TextOption(options, "PASSWORD");
  p.remote_store = TextOption(options, "STORE");
  p.signature = TextOption(options, "SIGNATURE");
  p.encryption_password = TextOption(options, "ENCRYPTED WITH PASSWORD");
  if (p.encryption_password) p.encrypted = true;
  p.compression = IntegerOption(options, "COMPRESSION");
  p.timeout = IntegerOption(options, "TIMEOUT");
  if (const std::optional<int32_t> ping = IntegerOption(options, "PING")) {
    p.ping = *ping > 0;
    if (*ping > 0) p.ping_interval = *ping;
  }
  p.description = TextOption(options, "DESCRIPTION");
  p.attributes = TextOption(options, "ATTRIBUTES");
  create ? CreateStore(session, params) : AlterStore(session, params);
}

// COPY FILE file IN STORE store TO target [IN STORE target_store]: [file, store, target, target store|-].
void CopyFile(TKDBLocalSessionManager& session, const TKDBExprToken& statement) {
  TKDBCopyFileParams params;
  params.file = ValueText(statement.Child(kFileName));
  params.store = ValueText(statement.Child(kFileStore));
  params.target_file = ValueText(statement.Child(kCopyTargetFile));
  const TKDBExprToken* target_store = statement.Child(kCopyTargetStore);
  params.target_store = target_store != nullptr ? ValueText(target_store) : params.store;
  CopyStoreFile(session, params);
}

// RENAME FILE file IN STORE store TO new: [file, new, store].
void RenameFile(TKDBLocalSessionManager& session, const TKDBExprToken& statement) {
  TKDBRenameFileParams params;
  params.file = ValueText(statement.Child(kRenameName));
  params.new_name = ValueText(statement.Child(kRenameNewName));
  params.store = ValueText(statement.Child(kRenameOwner));
  RenameStoreFile(session, params);
}

// DELETE FILE file FROM STORE store: [file, store].
void DeleteFile(TKDBLocalSessionManager& session, const TKDBExprToken& statement) {
  TKDBDeleteFileParams params;
  params.file = ValueText(statement.Child(kFileName));
  params.store = ValueText(statement.Child(kFileStore));
  DeleteStoreFile(session, params);
}

}  // namespace kdb::sqlconfig
