// TKDBTableManagers: the table managers one session has open in one database, one per table, made
// on first use and closed when the table is dropped or changed, or the database closed. Foreign keys
// of one manager reach the others through this list.
//
// Every manager locks a lockable object of its own for its table, a child of the database's (so that
// a transaction over the whole database covers it). A temporary table's manager takes no locks and
// holds the table's files open, exclusive, until it is removed: they go when they close.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/kdblockable.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

class TKDBLockManager;

// What a manager of a table is made from.
struct TKDBTableDescription {
  TKDBTableStorage storage;
  TKDBTableRules rules;
  TKDBLockRegions regions;  // the table's ranges in the database's lock file
};

class TKDBTableManagers {
 public:
  // Describes the table of that name; raises the engine's error when there is none.
  using TDescribe = std::function<TKDBTableDescription(const std::string& table)>;
  // Called with every manager made, before it is opened (session settings, hooks).
  using TPrepare = std::function<void(TKDBTableManager& manager)>;

  // requires: `database` and `locks` outlive the list.
  TKDBTableManagers(TKDBNamedLockable& database, TKDBLockManager& locks, TDescribe describe,
                    TPrepare prepare = nullptr);
  // Closes every manager (errors are swallowed).
  ~TKDBTableManagers();
  TKDBTableManagers(const TKDBTableManagers&) = delete;
  TKDBTableManagers& operator=(const TKDBTableManagers&) = delete;

  // The open manager of `table`: made and opened (shared; a temporary table exclusive) on first use.
  TKDBTableManager& Open(const std::string& table);
  // The manager of `table` when one is made, else null.
  TKDBTableManager* Find(const std::string& table) const;
  // Runs `work` on a manager of `description`'s table of its own, opened exclusively and closed again
  // afterwards: maintenance of the table (the list's manager of the table is removed first, since it
  // holds the table shared).
  void WithExclusive(TKDBTableDescription description, const std::function<void(TKDBTableManager&)>& work) {
    WithOwn(std::move(description), true, work);
  }
  // The same with the manager opened exclusively or shared (verification holds the table shared).
  void WithOwn(TKDBTableDescription description, bool exclusive, const std::function<void(TKDBTableManager&)>& work);
  // How a manager of `table` is made (the engine's error when there is no such table).
  TKDBTableDescription Describe(const std::string& table) const { return describe_(table); }
  // Closes and forgets the manager of `table` (nothing when there is none).
  void Remove(const std::string& table);
  // After a change of the catalog: closes and forgets the managers of stored tables outside a
  // transaction, whose rules may have changed with it (they are made again at their next use).
  void Renew();
  void Clear() noexcept;

 private:
  struct Entry;
  std::unique_ptr<Entry> Make(TKDBTableDescription description);

  TKDBNamedLockable& database_;
  TKDBLockManager& locks_;
  TDescribe describe_;
  TPrepare prepare_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace kdb
