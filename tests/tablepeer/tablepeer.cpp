// A second process for the table file tests: one table ("Items", see tablepeer_layout.h) opened shared
// in a folder, driven line by line through its standard input. Every command is answered by exactly
// one line on standard output:
//   open <folder>          opens the table, making it when missing  -> "ok <row count>"
//   read <row>             the row's name from the cache            -> "ok <name>" or "ok -" (not live)
//   refresh                refreshes from the file                  -> "ok <row count>"
//   insert <name>          inserts a row in one write               -> "ok <row number>"
//   update <row> <name>    changes a row's name in one write (the row file only) -> "ok"
//   stall <count> <name>   inserts `count` rows in one write whose flush stops for good right after
//                          its first run of blocks                  -> "flushing" (then nothing more)
//   istall <count> <name>  the same, but the rows are flushed whole and the flush of the index file
//                          (every row is added to the index "ByName") stops after its first run
//   bstall <count> <size>  stores `count` values of the column "Notes" (PeerBlobValue 0, 1, ..., of
//                          `size` bytes, row versions 1000, 1001, ...) as new chains of the BLOB file
//                          in one write whose flush stops after its first run  -> "flushing"
// Every insert adds the row's key to the index file, which is written after the row file.
// The table manager's commands work on "Customers" and "Orders" (tablepeer_tables.h) with the locks of
// the folder's lock file:
//   topen <folder>         opens both tables shared                 -> "ok"
//   tinsert <first> <count> <per transaction>
//                          inserts customers with the codes first.. first + count - 1, named by code,
//                          committed every `per transaction` rows    -> "ok"
//   tbegin                 starts a transaction on Customers        -> "ok"
//   tadd <code> <name>     inserts a customer                       -> "ok <row number>"
//   tlock <row>            locks a row of Customers for cursor 1    -> "ok"
//   trepair <folder>       repairs Customers (opened exclusively, both tables in a new session), its
//                          first flush of blocks stopping for good -> "flushing" (then nothing more)
//   tchildren <rounds>     inserts one order per round (numbered from 1 on) of the newest customer
//                          (the code that equals the last row ID of Customers); an insert refused
//                          for want of the customer or of its lock (1004, 1005, 300) counts as
//                          refused                                  -> "ok <inserted> <refused>"
// An engine error is answered "err <code> <message>", anything else "err 0 <text>". End of input ends
// the program.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "lockpeer/peer_loop.h"
#include "files/kdbosfilemgr.h"
#include "frame/kdberror.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "storage/kdbblob.h"
#include "storage/kdbindex.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "files/kdblockmgr.h"
#include "tablepeer/tablepeer_layout.h"
#include "tablepeer/tablepeer_tables.h"
#include "tables/kdbtablemgr.h"
#include "tables/kdbtableverify.h"

namespace kdb {
namespace {

// Disk files whose block writes can stop the process in the middle of a flush.
class StallingFiles : public TKDBOSFileManager {
 public:
  std::unique_ptr<TKDBFile> CreateFileObject() override;
  bool armed = false;
  int64_t stall_from = TKDBRowsetManager::kNormalDataStart;  // writes from here on stop the process
};

class StallingFile : public TKDBOSFile {
 public:
  explicit StallingFile(StallingFiles& files) : TKDBOSFile(files), files_(files) {}
  int32_t Write(int64_t position, const void* buffer, int32_t count) override {
    const int32_t written = TKDBOSFile::Write(position, buffer, count);
    if (files_.armed && position >= files_.stall_from) {
      // The header says a write is in progress and one run is on disk: wait here to be killed.
      std::cout << "flushing" << std::endl;
      std::string ignored;
      std::getline(std::cin, ignored);
      std::_Exit(1);
    }
    return written;
  }

 private:
  StallingFiles& files_;
};

std::unique_ptr<TKDBFile> StallingFiles::CreateFileObject() { return std::make_unique<StallingFile>(*this); }

class Peer {
 public:
  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") return Open(testing::RestOf(in));
    if (command == "read") {
      int32_t row = 0;
      in >> row;
      return Rows().ReadRow(row, *values_) ? "ok " + values_->Value(testing::kItemName).GetString() : "ok -";
    }
    if (command == "refresh") {
      Rows().Refresh();
      return "ok " + std::to_string(Rows().RowCount());
    }
    if (command == "insert") return "ok " + std::to_string(Insert(1, testing::RestOf(in)));
    if (command == "update") {
      int32_t row = 0;
      in >> row;
      Rows().BeginWrite();
      if (!Rows().ReadRow(row, *values_)) throw std::runtime_error("no row " + std::to_string(row));
      values_->Value(testing::kItemName).SetString(testing::RestOf(in));
      Rows().Update(row, *values_);
      Rows().EndWrite(true, true);
      return "ok";
    }
    if (command == "stall") {
      int32_t count = 0;
      in >> count;
      Insert(count, testing::RestOf(in), true);
      return "err 0 the flush did not stop";
    }
    if (command == "bstall") {
      int32_t count = 0;
      int32_t size = 0;
      in >> count >> size;
      StoreBlobs(count, size);
      return "err 0 the flush did not stop";
    }
    if (command == "istall") {
      int32_t count = 0;
      in >> count;
      Insert(count, testing::RestOf(in), false, true);
      return "err 0 the flush did not stop";
    }
    if (command == "topen") {
      tables_ = std::make_unique<Tables>(files_, testing::RestOf(in));
      return "ok";
    }
    if (command == "tinsert") {
      int32_t first = 0;
      int32_t count = 0;
      int32_t per_transaction = 1;
      in >> first >> count >> per_transaction;
      for (int32_t code = first; code < first + count; code += per_transaction) {
        Customers().StartTransaction();
        for (int32_t next = code; next < std::min(code + per_transaction, first + count); ++next) {
          AddCustomer(next, "n" + std::to_string(next));
        }
        Customers().Commit();
      }
      return "ok";
    }
    if (command == "tbegin") {
      Customers().StartTransaction();
      return "ok";
    }
    if (command == "tadd") {
      int32_t code = 0;
      in >> code;
      return "ok " + std::to_string(AddCustomer(code, testing::RestOf(in)));
    }
    if (command == "tlock") {
      int32_t row = 0;
      in >> row;
      Customers().LockRow(1, row);
      return "ok";
    }
    if (command == "trepair") {
      tables_.reset();
      tables_ = std::make_unique<Tables>(files_, testing::RestOf(in), true);
      files_.armed = true;
      files_.stall_from = TKDBIndexManager::kNormalDataStart;
      VerifyTable(tables_->customers, true, false);
      return "err 0 the flush did not stop";
    }
    if (command == "tchildren") {
      int32_t rounds = 0;
      in >> rounds;
      return InsertChildren(rounds);
    }
    throw std::runtime_error("unknown command " + command);
  }

 private:

  std::string Open(const std::string& folder) {
    table_.layout = testing::ItemsLayout();
    table_.files = &files_;
    table_.folder = folder + "/";
    rows_ = std::make_unique<TKDBRowsetManager>(table_);
    rows_->CreateFile();
    indexes_ = std::make_unique<TKDBIndexManager>(table_);
    indexes_->CreateFile();
    values_ = std::make_unique<TKDBRowsetRowValues>(table_.layout);
    return "ok " + std::to_string(rows_->RowCount());
  }

  // Inserts `count` rows named `name` (numbered after the first) in one write; returns the last
  // row's number. `stall` stops in the flush of the rows, `stall_index` in that of the index.
  int32_t Insert(int32_t count, const std::string& name, bool stall = false, bool stall_index = false) {
    Rows().BeginWrite();
    indexes_->BeginWrite();
    int32_t row = 0;
    for (int32_t i = 0; i < count; ++i) {
      values_->Clear();
      values_->Value(0).SetInteger(Rows().NextRowID());
      values_->Value(testing::kItemName).SetString(i == 0 ? name : name + " " + std::to_string(i));
      row = Rows().Insert(Rows().NextVersion(), *values_).row;
      indexes_->AddKey(0, *values_, row);
    }
    files_.armed = stall;
    Rows().EndWrite(true, true);
    files_.armed = stall_index;
    files_.stall_from = TKDBIndexManager::kNormalDataStart;
    indexes_->EndWrite(true, true);
    return row;
  }

  void StoreBlobs(int32_t count, int32_t size) {
    if (!rows_) throw std::runtime_error("not open");
    TKDBBlobManager blobs(table_);
    blobs.CreateFile();
    blobs.BeginWrite();
    for (int32_t index = 0; index < count; ++index) {
      const std::string content = testing::PeerBlobValue(index, size);
      TKDBMemoryStream value;
      value.Write(content.data(), size);
      int32_t stored = 0;
      blobs.Store(table_.layout.columns[testing::kItemNotes], 1000 + index, 0, value, stored);
    }
    files_.armed = true;
    files_.stall_from = TKDBBlobManager::kNormalDataStart;
    blobs.EndWrite(true, true);
  }

  // One session's view of the database: its lock manager and the two tables' managers.
  // Customers is opened exclusively and marked as being repaired with `repair_customers`.
  struct Tables {
    Tables(TKDBFileManager& files, const std::string& folder, bool repair_customers = false)
        : locks(database, files, TKDBLockFileLocation{folder, "KDBDatabase", ".KDBLck", ""}, nullptr),
          customers(repair_customers ? testing::Repairing(testing::CustomersStorage(files, folder))
                                     : testing::CustomersStorage(files, folder),
                    testing::CustomersRules(), customers_lock, &locks),
          orders(testing::OrdersStorage(files, folder), testing::OrdersRules(), orders_lock, &locks) {
      database.AddLockChild(customers_lock);
      database.AddLockChild(orders_lock);
      locks.Connect();
      const auto resolver = [this](const std::string& name) -> TKDBTableManager& {
        return name == "Orders" ? orders : customers;
      };
      customers.SetResolver(resolver);
      orders.SetResolver(resolver);
      customers.Open(repair_customers);
      orders.Open(false);
    }

    TKDBNamedLockable database{"database", "QuillonDB", LockRegionsOf(ltDatabase)};
    TKDBNamedLockable customers_lock{"table", "Customers", LockRegionsOf(ltTable, 5), &database};
    TKDBNamedLockable orders_lock{"table", "Orders", LockRegionsOf(ltTable, 6), &database};
    TKDBDatabaseLockManager locks;
    TKDBTableManager customers;
    TKDBTableManager orders;
  };

  TKDBTableManager& Customers() {
    if (!tables_) throw std::runtime_error("tables not open");
    return tables_->customers;
  }
  int32_t AddCustomer(int32_t code, const std::string& name) {
    auto values = Customers().NewValues();
    values->Value(testing::kCustomerCode).SetInteger(code);
    values->Value(testing::kCustomerName).SetString(name);
    return Customers().Insert(*values);
  }

  std::string InsertChildren(int32_t rounds) {
    TKDBTableManager& orders = tables_ != nullptr ? tables_->orders : throw std::runtime_error("tables not open");
    auto row = Customers().NewValues();
    int32_t inserted = 0;
    int32_t refused = 0;
    for (int32_t round = 1; round <= rounds; ++round) {
      // Reading a row brings the file's header up to date under the read lock.
      Customers().ReadRow(1, *row);
      auto values = orders.NewValues();
      values->Value(testing::kOrderNumber).SetInteger(round);
      values->Value(testing::kOrderCustomer).SetInteger(Customers().Rows().LastRowID());
      try {
        orders.Insert(*values);
        ++inserted;
      } catch (const EKDBException& error) {
        if (error.ErrorCode() != 1004 && error.ErrorCode() != 1005 && error.ErrorCode() != 300) throw;
        ++refused;
      }
    }
    return "ok " + std::to_string(inserted) + " " + std::to_string(refused);
  }

  TKDBRowsetManager& Rows() {
    if (!rows_) throw std::runtime_error("not open");
    return *rows_;
  }

  StallingFiles files_;
  TKDBTableStorage table_;
  std::unique_ptr<TKDBRowsetManager> rows_;
  std::unique_ptr<TKDBIndexManager> indexes_;
  std::unique_ptr<TKDBRowsetRowValues> values_;
  std::unique_ptr<Tables> tables_;
};

}  // namespace
}  // namespace kdb

int main() {
  kdb::Peer peer;
  return kdb::testing::AnswerLines([&](const std::string& line) { return peer.Run(line); });
}
