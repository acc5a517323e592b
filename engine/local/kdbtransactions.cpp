// Transactions of the database manager: START TRANSACTION, COMMIT and ROLLBACK over the session's
// table managers.
//
// The transaction lock of a table is what keeps other writers out: a writer of another session or
// process needs it for every row operation. A transaction over the whole database holds the
// database's transaction range, which covers every table's, so the tables' managers see themselves
// locked through their container (files/kdblockable.h). A transaction over some tables locks each
// table's range and hands it to the table's manager: the manager's own request nests on it, and the
// count this manager took is given back at once, so that each table's nesting count is 1 and COMMIT
// can take the tables' write locks.
#include <algorithm>
#include <exception>

#include "catalog/kdbcatalog.h"
#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "tables/kdbtablemanagers.h"

namespace kdb {

namespace {

[[noreturn]] void RaiseTransactionState(const std::string& text) {
  RaiseCodedError(ErrorCodeOf(emTransaction), text);
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& listed) { return SameText(listed, name); });
}

}  // namespace

void TKDBLocalDatabaseManager::CheckNoTransaction(const std::string& operation) const {
  if (transaction_ == nullptr) return;
  RaiseTransactionState("This operation cannot be performed while the database " + name_ +
                        " has an active transaction (" + operation + ")");
}

bool TKDBLocalDatabaseManager::TransactionLocksDatabase() const {
  return transaction_ != nullptr && transaction_->locks_database;
}

TKDBTableManager& TKDBLocalDatabaseManager::OpenTable(const std::string& name) {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, "OPEN TABLE " + name});
  TKDBTableManager& manager = tables_->Open(name);
  if (transaction_ == nullptr || manager.InTransaction()) return manager;
  if (!transaction_->all_tables && !Listed(transaction_->tables, manager.Name())) return manager;
  // A table of a per-table list was opened when the transaction started; only a transaction over the
  // whole database meets tables later, and its lock covers them already.
  manager.StartTransaction();
  transaction_->joined.push_back(manager.Name());
  return manager;
}

void TKDBLocalDatabaseManager::StartTransaction(const std::vector<std::string>& tables, int32_t timeout) {
  const std::string operation = "START TRANSACTION ON " + name_;
  ReadCatalog(operation, [&](TKDBSchema& schema) {
    CheckNoTransaction(operation);
    auto transaction = std::make_unique<Transaction>();
    transaction->all_tables = tables.empty();
    int32_t stored = 0;
    for (const std::string& name : tables) {
      const TKDBBaseTable* table = schema.FindTable(name, session_.CurrentUser(), true);
      if (Listed(transaction->tables, table->Name())) continue;
      transaction->tables.push_back(table->Name());
      if (!table->Temporary()) ++stored;
    }
    transaction->locks_database = transaction->all_tables || stored == schema.BaseTables().Count();

    std::vector<TKDBTableManager*> started;
    std::vector<TKDBLockable*> locked;
    try {
      if (transaction->locks_database) {
        lock_manager_->LockObject(*lockable_, lkTransaction, timeout);
        // The managers the session has open join now; the others when they are opened.
        std::vector<std::string> open;
        if (transaction->all_tables) {
          for (const TKDBBaseTable* table : schema.Tables()) open.push_back(table->Name());
        } else {
          open = transaction->tables;
        }
        for (const std::string& name : open) {
          TKDBTableManager* manager = tables_->Find(name);
          if (manager == nullptr) continue;
          manager->StartTransaction();
          started.push_back(manager);
        }
      } else {
        std::vector<TKDBTableManager*> managers;
        for (const std::string& name : transaction->tables) {
          TKDBTableManager& manager = tables_->Open(name);
          managers.push_back(&manager);
          if (!manager.Layout().temporary) locked.push_back(&manager.Lockable());
        }
        lock_manager_->LockObjects(locked, lkTransaction, timeout);
        for (TKDBTableManager* manager : managers) {
          manager->StartTransaction();
          started.push_back(manager);
        }
        // The managers hold the ranges now.
        while (!locked.empty()) {
          TKDBLockable* lockable = locked.back();
          locked.pop_back();
          lock_manager_->UnlockObject(*lockable, lkTransaction);
        }
      }
    } catch (...) {
      for (auto it = started.rbegin(); it != started.rend(); ++it) {
        try {
          (*it)->Rollback();
        } catch (...) {
          // Nothing was written yet; the first failure is the one to report.
        }
      }
      try {
        for (auto it = locked.rbegin(); it != locked.rend(); ++it) lock_manager_->UnlockObject(**it, lkTransaction);
        if (transaction->locks_database && lockable_->HoldsOwn(lkTransaction)) {
          lock_manager_->UnlockObject(*lockable_, lkTransaction);
        }
      } catch (...) {
        // The lock file's ranges go with the session's disconnect at the latest.
      }
      throw;
    }
    for (const TKDBTableManager* manager : started) transaction->joined.push_back(manager->Name());
    transaction_ = std::move(transaction);
  });
}

void TKDBLocalDatabaseManager::Commit(bool flush) {
  RequireTransaction("COMMIT ON " + name_);
  EndTransaction(true, flush);
}

void TKDBLocalDatabaseManager::Rollback() {
  RequireTransaction("ROLLBACK ON " + name_);
  EndTransaction(false, false);
}

void TKDBLocalDatabaseManager::RequireTransaction(const std::string& operation) const {
  if (!IsOpen()) RaiseError(emMustBeOpen, {"database", name_, operation});
  if (transaction_ == nullptr) {
    RaiseTransactionState("This operation cannot be performed without an active transaction on the database " +
                          name_ + " (" + operation + ")");
  }
}

void TKDBLocalDatabaseManager::EndTransaction(bool commit, bool flush) {
  const bool force_always = session_.Options().ForceBufferFlush;
  // A commit writes either every table or none, as other sessions see it: the write locks of all of
  // them (the database's, which its tables inherit, for a whole-database transaction) are taken
  // before the first table flushes. A refused lock leaves the transaction active so that the client
  // can retry the COMMIT or roll back. A table manager's own commit then finds its write lock held.
  std::vector<TKDBLockable*> write_locked;
  if (commit) {
    std::vector<TKDBLockable*> targets;
    if (transaction_->locks_database) {
      targets.push_back(lockable_.get());
    } else {
      for (const std::string& name : transaction_->joined) {
        TKDBTableManager* manager = tables_->Find(name);
        if (manager != nullptr && manager->InTransaction()) targets.push_back(&manager->Lockable());
      }
    }
    try {
      for (TKDBLockable* target : targets) {
        if (lock_manager_->LockObject(*target, lkWrite)) write_locked.push_back(target);
      }
    } catch (...) {
      for (auto it = write_locked.rbegin(); it != write_locked.rend(); ++it) {
        try {
          lock_manager_->UnlockObject(**it, lkWrite);
        } catch (...) {
          // The refused lock is the error to report.
        }
      }
      throw;
    }
  }
  std::exception_ptr failure;
  for (const std::string& name : transaction_->joined) {
    TKDBTableManager* manager = tables_->Find(name);
    if (manager == nullptr || !manager->InTransaction()) continue;
    try {
      if (commit && failure == nullptr) {
        manager->SetForceFlush(flush || force_always);
        manager->Commit();
      } else {
        manager->Rollback();
      }
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
      try {
        manager->Rollback();
      } catch (...) {
        // The files keep what was last flushed.
      }
    }
    manager->SetForceFlush(force_always);
  }
  for (auto it = write_locked.rbegin(); it != write_locked.rend(); ++it) {
    try {
      lock_manager_->UnlockObject(**it, lkWrite);
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  try {
    if (transaction_->locks_database && lockable_->HoldsOwn(lkTransaction)) {
      lock_manager_->UnlockObject(*lockable_, lkTransaction);
    }
  } catch (...) {
    if (failure == nullptr) failure = std::current_exception();
  }
  transaction_.reset();
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace kdb
