/*
 * Builds the status texts that configuration statements report, and frames each statement as one
 * configuration update. TKDBConfigUpdate begins the update in its constructor and records the
 * tree's ID counter. Start sends a started text for each object, and Commit writes the update and
 * then sends every done text. If Commit never finishes, the destructor sends the failed texts,
 * cancels the update and restores the ID counter. TKDBObjectLockGuard holds one object lock for
 * the statement. GrantDefaultPrivileges seeds the privilege list of a new database or store.
 */
#include "local/kdbstatementframe.h"

#include <utility>

#include "config/kdbconfig.h"
#include "config/kdbprivilege.h"
#include "local/kdbconfigstatements.h"
#include "local/kdblocalsession.h"

namespace kdb {

const char* ConfigObjectKindName(TKDBConfigObjectKind kind) {
  switch (kind) {
    case ckDatabase: return "database";
    case ckUser: return "user";
    case ckRole: return "role";
    case ckJob: return "job";
    case ckStore: return "store";
    case ckModule: return "module";
    case ckTextFilter: return "text filter";
    case ckWordGenerator: return "word generator";
    case ckMigrator: return "migrator";
  }
  // Reached only for a kind value outside the listed cases.
  return "object";
}

TKDBStatusTexts ObjectStatusTexts(const TKDBStatusWords& words, const std::string& kind, const std::string& name,
                                  const std::string& detail) {
  const std::string object = kind + " " + name;
  TKDBStatusTexts texts;
  // Example: kAlterWords, "user", "Bob" and detail "password" give "Altering the user Bob -
  // password...". With an empty detail the text is "Altering the user Bob...".
  texts.started = std::string(words.doing) + " the " + object + (detail.empty() ? "" : " - " + detail) + "...";
  texts.done = "The " + object + " was " + words.done + " successfully";
  texts.failed = std::string("The ") + words.noun + " of the " + object + " did not complete";
  return texts;
}

TKDBStatusTexts GrantStatusTexts(const TKDBStatusWords& words, const std::string& kind, const std::string& name,
                                 const std::string& on_kind, const std::string& on_name) {
  const std::string object = kind + " " + name;
  const std::string on = " on the " + on_kind + " " + on_name;
  TKDBStatusTexts texts;
  texts.started = std::string(words.doing) + " the " + object + on + "...";
  // The " on the ..." part follows "successfully", for example "The role Clerks was granted
  // successfully on the database Sales".
  texts.done = "The " + object + " was " + words.done + " successfully" + on;
  texts.failed = std::string("The ") + words.noun + " of the " + object + on + " did not complete";
  return texts;
}

TKDBStatusTexts FileStatusTexts(const TKDBStatusWords& words, const std::string& file, const std::string& kind,
                                const std::string& name) {
  const std::string where = "the file " + file + " in the " + kind + " " + name;
  TKDBStatusTexts texts;
  texts.started = std::string(words.doing) + " " + where + "...";
  texts.done = "The file " + file + " in the " + kind + " " + name + " was " + words.done + " successfully";
  texts.failed = std::string("The ") + words.noun + " of " + where + " did not complete";
  return texts;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  // Example: {"Clerks", "Tellers"} gives "Clerks, Tellers", and an empty vector gives "".
  for (size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : ", ") + names[i];
  return joined;
}

// ----- TKDBConfigUpdate -----

TKDBConfigUpdate::TKDBConfigUpdate(TKDBLocalSessionManager& session) : session_(session) {
  // The update begins before LastID is read, so the saved counter is the one of the tree as
  // refreshed from the file.
  session_.ConfigManager()->BeginUpdate();
  last_id_ = session_.Config()->LastID();
}

TKDBConfigUpdate::~TKDBConfigUpdate() {
  // A committed update is left as it is.
  if (finished_) return;
  try {
    // Each started object gets its failed text, in the order Start was called.
    for (const TKDBStatusTexts& texts : started_) session_.ProgressStatus(texts.failed, false);
  } catch (...) {
    // A status slot that throws must not keep the update open.
  }
  try {
    session_.ConfigManager()->CancelUpdate();
    // A new object that failed its checks may have drawn an ID without changing anything else.
    session_.Config()->SetLastID(last_id_);
  } catch (...) {
    // The statement's own failure is the one passed on; the next update reads the file again.
  }
}

void TKDBConfigUpdate::Start(TKDBStatusTexts texts) {
  // The texts are stored before the started status is sent. If sending throws, the destructor
  // still reports this object as failed.
  started_.push_back(std::move(texts));
  session_.ProgressStatus(started_.back().started, false);
}

void TKDBConfigUpdate::Commit() {
  // finished_ is set only after CommitUpdate returns, so a failed commit is still cancelled by the
  // destructor. The done texts come afterwards, so a throwing status slot cannot cancel an update
  // that is already written.
  session_.ConfigManager()->CommitUpdate();
  finished_ = true;
  for (const TKDBStatusTexts& texts : started_) session_.ProgressStatus(texts.done, false);
}

// ----- TKDBObjectLockGuard -----

TKDBObjectLockGuard::TKDBObjectLockGuard(TKDBLocalSessionManager& session, TKDBLockable& object, TKDBLockKind kind)
    : session_(session),
      object_(object),
      kind_(kind),
      held_(session.ConfigLockManager()->LockObject(object, kind)) {}

TKDBObjectLockGuard::~TKDBObjectLockGuard() {
  try {
    Release();
  } catch (...) {
    // The lock goes with the session's slot at the latest.
  }
}

void TKDBObjectLockGuard::Release() {
  if (!held_) return;
  // The flag is cleared before unlocking, so an UnlockObject that throws is not retried by the
  // destructor.
  held_ = false;
  session_.ConfigLockManager()->UnlockObject(object_, kind_);
}

// ----- Default privileges -----

std::vector<int32_t> SupportedPrivilegeKinds(bool store) {
  if (store) return {pkSelect, pkCreate, pkAlter, pkDrop};
  std::vector<int32_t> kinds;
  // A database gets every kind from pkSelect up to, but not including, pkAll.
  for (int32_t kind = pkSelect; kind < pkAll; ++kind) kinds.push_back(kind);
  return kinds;
}

void GrantDefaultPrivileges(TKDBConfig& config, TKDBPrivilegedConfigObject& object, const std::string& creator,
                            bool store) {
  const std::string system(TKDBConfig::kSystemUserName);
  const auto grant = [&](int32_t kind, const std::string& grantee) {
    // An existing kind and grantee pair is skipped. Because of this, a creator who is System or
    // another listed grantee still ends up with only one privilege per kind.
    if (object.Privileges().Find(kind, grantee) != nullptr) return;
    object.Privileges().Create([&](TKDBPrivilege& privilege) {
      privilege.SetKind(kind);
      privilege.SetGrantee(grantee);
      privilege.SetGrantor(system);
    });
  };
  const std::vector<int32_t> kinds = SupportedPrivilegeKinds(store);
  for (const std::string& grantee :
       {system, config.AdministratorsRole().Name(), creator}) {
    for (int32_t kind : kinds) grant(kind, grantee);
  }
  // A system object gets no grants to Public.
  if (object.SystemObject()) return;
  const std::string& everyone = config.PublicRole().Name();
  if (store) {
    grant(pkSelect, everyone);
    return;
  }
  for (int32_t kind : {pkSelect, pkInsert, pkUpdate, pkDelete}) grant(kind, everyone);
}

}  // namespace kdb
