/*
 * Keeps one Entry per table, each owning a lockable registered as a child of the database's
 * lockable and a table manager built on it. Open looks an entry up by case-insensitive name, or
 * describes, makes and opens a new one and appends it. Every manager resolves its foreign keys
 * back through Open, so an entry made later may refer to earlier ones; Renew and Clear therefore
 * remove from the back. WithOwn builds a manager that is never listed, for maintenance, after
 * removing the listed one. Destroying an entry closes its manager before its lockable leaves the
 * database.
 */
#include "tables/kdbtablemanagers.h"

#include <algorithm>

#include "frame/kdbstring.h"

namespace kdb {

// The members are declared so that the manager is built after the lockable it holds a reference to
// and destroyed before it; reordering them would leave the manager with a dangling lockable.
struct TKDBTableManagers::Entry {
  Entry(TKDBNamedLockable& database, TKDBTableDescription description, TKDBLockManager* locks)
      : database(database),
        lockable("table", description.storage.layout.table_name, description.regions, &database),
        manager(std::move(description.storage), std::move(description.rules), lockable, locks) {
    database.AddLockChild(lockable);
  }
  // A destructor must not throw, so a failing Close is swallowed; the lockable leaves the database
  // only after the manager has released its locks on it.
  ~Entry() {
    try {
      manager.Close();
    } catch (...) {
      // What was flushed stays; a temporary table's files go with their streams.
    }
    database.RemoveLockChild(lockable);
  }

  TKDBNamedLockable& database;
  TKDBNamedLockable lockable;
  TKDBTableManager manager;
};

TKDBTableManagers::TKDBTableManagers(TKDBNamedLockable& database, TKDBLockManager& locks, TDescribe describe,
                                     TPrepare prepare)
    : database_(database), locks_(locks), describe_(std::move(describe)), prepare_(std::move(prepare)) {}

TKDBTableManagers::~TKDBTableManagers() { Clear(); }

std::unique_ptr<TKDBTableManagers::Entry> TKDBTableManagers::Make(TKDBTableDescription description) {
  const bool temporary = description.storage.layout.temporary;
  // A temporary table's manager gets no lock manager, so it never locks its lockable.
  auto entry = std::make_unique<Entry>(database_, std::move(description), temporary ? nullptr : &locks_);
  // The resolver captures the list itself, so a foreign key naming another table opens or finds
  // that table's manager here.
  entry->manager.SetResolver([this](const std::string& table) -> TKDBTableManager& { return Open(table); });
  if (prepare_) prepare_(entry->manager);
  return entry;
}

TKDBTableManager* TKDBTableManagers::Find(const std::string& table) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) { return SameText(entry->manager.Name(), table); });
  return found == entries_.end() ? nullptr : &(*found)->manager;
}

TKDBTableManager& TKDBTableManagers::Open(const std::string& table) {
  if (TKDBTableManager* found = Find(table); found != nullptr) return *found;
  std::unique_ptr<Entry> entry = Make(describe_(table));
  // Only a temporary table is opened exclusively; every other table is held shared.
  entry->manager.Open(entry->manager.Layout().temporary);
  entries_.push_back(std::move(entry));
  return entries_.back()->manager;
}

void TKDBTableManagers::WithOwn(TKDBTableDescription description, bool exclusive,
                                const std::function<void(TKDBTableManager&)>& work) {
  // The listed manager's shared hold must go before this one opens exclusively. The new entry is
  // never added to the list; if `work` throws, its destructor still closes the manager and
  // detaches the lockable.
  Remove(description.storage.layout.table_name);
  std::unique_ptr<Entry> entry = Make(std::move(description));
  entry->manager.Open(exclusive);
  work(entry->manager);
  entry->manager.Close();
}

void TKDBTableManagers::Remove(const std::string& table) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) { return SameText(entry->manager.Name(), table); });
  if (found != entries_.end()) entries_.erase(found);
}

void TKDBTableManagers::Renew() {
  // The last made goes first, as in Clear.
  for (size_t i = entries_.size(); i-- > 0;) {
    const TKDBTableManager& manager = entries_[i]->manager;
    // Temporary tables are kept, since closing them would drop their files, and so are managers
    // inside a transaction, whose pending writes closing would roll back.
    if (!manager.Layout().temporary && !manager.InTransaction()) entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
  }
}

void TKDBTableManagers::Clear() noexcept {
  // Later managers may refer to earlier ones through their foreign keys: the last made goes first.
  while (!entries_.empty()) entries_.pop_back();
}

}  // namespace kdb
