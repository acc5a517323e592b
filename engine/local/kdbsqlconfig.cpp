// Dispatch of statement trees to the configuration operations; DROP and RENAME of every
// configuration kind; the error of statements this engine cannot execute yet.
#include "local/kdbsqlconfig.h"

#include <optional>

#include "frame/kdberror.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"

namespace kdb {

namespace {

using namespace sqlconfig;

// The configuration kind of a statement's object kind; none for the kinds of a catalog.
std::optional<TKDBConfigObjectKind> ConfigKindOf(int32_t object_kind) {
  // Nine object kinds map one to one onto configuration kinds. Tables, views, indexes, triggers,
  // routines, files and every other kind yield nullopt, and that is what makes
  // IsConfigurationStatement leave them to the schema side.
  switch (object_kind) {
    case okDatabase: return ckDatabase;
    case okUser: return ckUser;
    case okRole: return ckRole;
    case okJob: return ckJob;
    case okStore: return ckStore;
    case okModule: return ckModule;
    case okTextFilter: return ckTextFilter;
    case okWordGenerator: return ckWordGenerator;
    case okMigrator: return ckMigrator;
    default: return std::nullopt;
  }
}

// Gives the words that name an object kind in messages, for StatementWords; any kind not listed
// gives empty text.
const char* ObjectKindWords(int32_t object_kind) {
  switch (object_kind) {
    case okDatabase: return "DATABASE";
    case okFunction: return "FUNCTION";
    case okIndex: return "INDEX";
    case okJob: return "JOB";
    case okStore: return "STORE";
    case okMigrator: return "MIGRATOR";
    case okProcedure: return "PROCEDURE";
    case okRole: return "ROLE";
    case okTable: return "TABLE";
    case okTextFilter: return "TEXT FILTER";
    case okTextIndex: return "TEXT INDEX";
    case okTrigger: return "TRIGGER";
    case okUser: return "USER";
    case okView: return "VIEW";
    case okWordGenerator: return "WORD GENERATOR";
    case okModule: return "MODULE";
    case okFile: return "FILE";
    default: return "";
  }
}

// Gives the leading words of a statement code; an empty result makes StatementWords fall back to
// "statement". SET STORE is not listed because StatementWords builds its words before calling
// this.
const char* StatementCodeWords(uint8_t code) {
  switch (code) {
    case scAlter: return "ALTER";
    case scBackup: return "BACKUP DATABASE";
    case scCopyFile: return "COPY FILE";
    case scCreate: return "CREATE";
    case scDelete: return "DELETE";
    case scDeleteFile: return "DELETE FILE";
    case scDisableTrigger: return "DISABLE TRIGGER";
    case scDisconnectSession: return "DISCONNECT SERVER SESSION";
    case scDrop: return "DROP";
    case scEmptyTable: return "EMPTY TABLE";
    case scEnableTrigger: return "ENABLE TRIGGER";
    case scExportTable: return "EXPORT TABLE";
    case scGrant: return "GRANT";
    case scImportTable: return "IMPORT TABLE";
    case scInsert: return "INSERT";
    case scLoadUpdates: return "LOAD UPDATES";
    case scMigrateDatabase: return "MIGRATE DATABASE";
    case scOptimizeTable: return "OPTIMIZE TABLE";
    case scPublishDatabase: return "PUBLISH DATABASE";
    case scRemoveSession: return "REMOVE SERVER SESSION";
    case scRename: return "RENAME";
    case scRepairTable: return "REPAIR TABLE";
    case scRestoreDatabase: return "RESTORE DATABASE";
    case scRevoke: return "REVOKE";
    case scSaveUpdates: return "SAVE UPDATES";
    case scSelect: return "SELECT";
    case scUnpublishDatabase: return "UNPUBLISH DATABASE";
    case scUpdate: return "UPDATE";
    case scVerifyTable: return "VERIFY TABLE";
    default: return "";
  }
}

// GRANT and REVOKE of roles (object kind 0) or of privileges on a database or store.
bool IsConfigurationGrant(const TKDBExprToken& statement) {
  // Kind 0 is how the tree marks a GRANT or REVOKE of roles. Grants on any other kind, such as a
  // table or view, are not configuration statements.
  const int32_t kind = statement.ObjectKind();
  return kind == 0 || kind == okDatabase || kind == okStore;
}

// KEEP CONTENTS is only noted as a flag here; what it means, and every check on the name, belong
// to DropObject.
void Drop(TKDBLocalSessionManager& session, const TKDBExprToken& statement, TKDBConfigObjectKind kind) {
  TKDBDropParams params;
  params.kind = kind;
  params.name = ValueText(statement.Child(kDropName));
  params.keep_contents = HasOption(statement.Child(kDropOptions), kOptionKeepContents);
  DropObject(session, params);
}

// Both names are read as plain text, so a missing child gives an empty name rather than an error
// here.
void Rename(TKDBLocalSessionManager& session, const TKDBExprToken& statement, TKDBConfigObjectKind kind) {
  TKDBRenameParams params;
  params.kind = kind;
  params.name = ValueText(statement.Child(kRenameName));
  params.new_name = ValueText(statement.Child(kRenameNewName));
  RenameObject(session, params);
}

// create is true only for CREATE, so ALTER, the only other code dispatched here, takes the alter
// path. The four module-family kinds share one builder, which tells them apart by the statement's
// object kind. The switch covers every kind that ConfigKindOf can return.
void CreateOrAlter(TKDBLocalSessionManager& session, const TKDBExprToken& statement, TKDBConfigObjectKind kind) {
  const bool create = statement.Code() == scCreate;
  switch (kind) {
    case ckDatabase: return CreateOrAlterDatabase(session, statement, create);
    case ckUser: return CreateOrAlterUser(session, statement, create);
    case ckRole: return CreateOrAlterRole(session, statement, create);
    case ckJob: return CreateOrAlterJob(session, statement, create);
    case ckStore: return CreateOrAlterStore(session, statement, create);
    case ckModule:
    case ckTextFilter:
    case ckWordGenerator:
    case ckMigrator: return CreateOrAlterModuleFamily(session, statement, create);
  }
}

}  // namespace

// Only statement nodes qualify. DROP FILE is refused because okFile has no configuration kind,
// while RENAME FILE is accepted; COPY FILE and DELETE FILE qualify whatever their object kind.
bool IsConfigurationStatement(const TKDBExprToken& statement) {
  if (statement.Kind() != nkStatement) return false;
  switch (statement.Code()) {
    case scCreate:
    case scAlter:
    case scDrop:
      return ConfigKindOf(statement.ObjectKind()).has_value();
    case scRename:
      return statement.ObjectKind() == okFile || ConfigKindOf(statement.ObjectKind()).has_value();
    case scGrant:
    case scRevoke:
      return IsConfigurationGrant(statement);
    case scCopyFile:
    case scDeleteFile:
      return true;
    default:
      return false;
  }
}

void ExecuteConfigurationStatement(TKDBLocalSessionManager& session, const TKDBExprToken& statement) {
  // Under the precondition, kind holds a value in the CREATE, ALTER, DROP and RENAME branches,
  // where it is dereferenced. RENAME FILE is the one exception, and it is branched off before the
  // dereference.
  const std::optional<TKDBConfigObjectKind> kind = ConfigKindOf(statement.ObjectKind());
  switch (statement.Code()) {
    case scCreate:
    case scAlter:
      return CreateOrAlter(session, statement, *kind);
    case scDrop:
      return Drop(session, statement, *kind);
    case scRename:
      // This test must come before the dereference below, since a file has no configuration kind
      // and *kind would be empty.
      if (statement.ObjectKind() == okFile) return RenameFile(session, statement);
      return Rename(session, statement, *kind);
    case scGrant:
    case scRevoke:
      return GrantOrRevoke(session, statement, statement.Code() == scGrant);
    case scCopyFile:
      return CopyFile(session, statement);
    case scDeleteFile:
      return DeleteFile(session, statement);
    // Reached only when the precondition is not kept; the statement is then reported as not
    // supported.
    default:
      RaiseStatementNotSupported(statement);
  }
}

// For example, DROP on a view gives "DROP VIEW", GRANT on a database gives "GRANT ON DATABASE",
// and a GRANT of roles (kind 0) gives just "GRANT". A SET STORE statement named BACKUP gives "SET
// BACKUP STORE". A node that is not a statement, or an unknown code, gives "statement".
std::string StatementWords(const TKDBExprToken& statement) {
  if (statement.Kind() != nkStatement) return "statement";
  const uint8_t code = statement.Code();
  if (code == scSetStore) return "SET " + statement.Name() + " STORE";
  std::string words = StatementCodeWords(code);
  if (words.empty()) return "statement";
  const bool names_kind = code == scCreate || code == scAlter || code == scDrop || code == scRename;
  const bool grants_on = (code == scGrant || code == scRevoke) && statement.ObjectKind() != 0;
  if (names_kind) words += std::string(" ") + ObjectKindWords(statement.ObjectKind());
  if (grants_on) words += std::string(" ON ") + ObjectKindWords(statement.ObjectKind());
  return words;
}

// The line and column are passed twice: once as the error's position and once as the first two
// message parameters. The third parameter is the reason that fills the parentheses of the text.
void RaiseStatementNotSupported(const TKDBExprToken& statement) {
  RaiseError(emStatement, statement.Line(), statement.Column(),
             {statement.Line(), statement.Column(),
              "The " + StatementWords(statement) + " statement cannot be executed by this engine yet"});
}

}  // namespace kdb
