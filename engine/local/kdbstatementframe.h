// The frame every configuration statement runs in, and the status texts it reports.
//
// One statement is one update of the configuration:
// 1. the caller has made its checks (logged in, administrator, configuration writable);
// 2. TKDBConfigUpdate begins the update, which refreshes the tree from the file;
// 3. the statement finds its object (or makes a new one) and calls Start, which sends the status
//    "<Doing> the <kind> <name>...";
// 4. it applies the change and calls Commit, which writes the file and sends
//    "The <kind> <name> was <done> successfully".
// A statement on several objects (GRANT r1, r2 TO u1, u2) repeats step 3 and its change for each
// object within the same update, and commits once: it changes all of them or none. Commit then sends
// the done text of every object in turn.
// Anything that escapes before Commit ends the update instead: the status
// "The <noun> of the <kind> <name> did not complete" is sent for every object started, and the update
// is cancelled, which reads the file again so that the tree in memory is exactly the stored one. A new
// object that was never added to its collection is owned by the statement and freed with it.
//
// Status texts go through the session's progress protocol (TKDBSessionManager::ProgressStatus), so a
// statement run inside a longer operation stays quiet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/kdbconfigobjects.h"
#include "files/kdblockable.h"

namespace kdb {

class TKDBLocalSessionManager;

// The three words of a status pattern: "Creating" / "creation" / "created".
struct TKDBStatusWords {
  const char* doing;
  const char* noun;
  const char* done;
};

inline constexpr TKDBStatusWords kCreateWords{"Creating", "creation", "created"};
inline constexpr TKDBStatusWords kAlterWords{"Altering", "alteration", "altered"};
inline constexpr TKDBStatusWords kDropWords{"Dropping", "drop", "dropped"};
inline constexpr TKDBStatusWords kRenameWords{"Renaming", "rename", "renamed"};
inline constexpr TKDBStatusWords kGrantWords{"Granting", "grant", "granted"};
inline constexpr TKDBStatusWords kRevokeWords{"Revoking", "revoke", "revoked"};
inline constexpr TKDBStatusWords kCopyFileWords{"Copying", "copy", "copied"};
inline constexpr TKDBStatusWords kRenameFileWords{"Renaming", "rename", "renamed"};
inline constexpr TKDBStatusWords kDeleteFileWords{"Deleting", "deletion", "deleted"};

// The texts of one status pattern for one object; `detail` (ALTER) follows the name after " - ".
// An `on_kind` (grants and revokes) adds " on the <on_kind> <on_name>".
struct TKDBStatusTexts {
  std::string started;
  std::string done;
  std::string failed;
};
TKDBStatusTexts ObjectStatusTexts(const TKDBStatusWords& words, const std::string& kind, const std::string& name,
                                  const std::string& detail = {});
TKDBStatusTexts GrantStatusTexts(const TKDBStatusWords& words, const std::string& kind, const std::string& name,
                                 const std::string& on_kind, const std::string& on_name);
// "<Doing> the file <file> in the <kind> <name>...", "The <noun> of the file ... did not complete",
// "The file <file> in the <kind> <name> was <done> successfully".
TKDBStatusTexts FileStatusTexts(const TKDBStatusWords& words, const std::string& file, const std::string& kind,
                                const std::string& name);

// `names` joined by ", ", as a statement lists several objects ("GRANT Clerks, Tellers TO Bob").
std::string JoinedNames(const std::vector<std::string>& names);

// One update of the session's configuration (see above). Not copyable; lives on the statement's stack.
class TKDBConfigUpdate {
 public:
  // requires: the session is connected. Begins the update (error 101 for a read-only configuration).
  explicit TKDBConfigUpdate(TKDBLocalSessionManager& session);
  // Ends an update that was not committed: failure status, cancel (the tree is read again). Never throws.
  ~TKDBConfigUpdate();
  TKDBConfigUpdate(const TKDBConfigUpdate&) = delete;
  TKDBConfigUpdate& operator=(const TKDBConfigUpdate&) = delete;

  // Sends `texts.started` and remembers the other two texts; called once per object the statement
  // changes.
  void Start(TKDBStatusTexts texts);
  // Commits the update and sends the done texts. On failure the update stays open for the destructor.
  void Commit();

 private:
  TKDBLocalSessionManager& session_;
  std::vector<TKDBStatusTexts> started_;  // one entry per Start, in order
  int32_t last_id_ = 0;                   // the tree's ID counter when the update began
  bool finished_ = false;
};

// A lock of one kind on one configuration object, held for the statement. Only a lock that this
// guard actually took is released (by Release or the destructor, which never throws).
class TKDBObjectLockGuard {
 public:
  // Raises error 300 when the lock is refused.
  TKDBObjectLockGuard(TKDBLocalSessionManager& session, TKDBLockable& object, TKDBLockKind kind);
  ~TKDBObjectLockGuard();
  TKDBObjectLockGuard(const TKDBObjectLockGuard&) = delete;
  TKDBObjectLockGuard& operator=(const TKDBObjectLockGuard&) = delete;
  // Releases now (before the object is freed).
  void Release();

 private:
  TKDBLocalSessionManager& session_;
  TKDBLockable& object_;
  TKDBLockKind kind_;
  bool held_;
};

// The lowest positive number that `number_of(i)` gives for no member i of `count` (user, store and
// job numbers).
template <typename NumberOf>
int32_t LowestFreeNumber(int32_t count, NumberOf number_of) {
  for (int32_t candidate = 1;; ++candidate) {
    bool used = false;
    for (int32_t i = 0; i < count && !used; ++i) used = number_of(i) == candidate;
    if (!used) return candidate;
  }
}

class TKDBConfig;
class TKDBPrivilegedConfigObject;

// The privilege kinds a privileged object supports: a store Select, Create, Alter and Drop; a database
// (and a catalog object) kinds 0..10.
std::vector<int32_t> SupportedPrivilegeKinds(bool store);

// The privileges of a new database or store, all granted by System: every supported kind to System
// (unless System is the creator), to Administrators and to the creator; unless the object is a system
// object, Select, Insert, Update and Delete (a store: Select only) to Public.
void GrantDefaultPrivileges(TKDBConfig& config, TKDBPrivilegedConfigObject& object, const std::string& creator,
                            bool store);

}  // namespace kdb
