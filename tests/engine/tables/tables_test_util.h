// Helpers of the table manager tests: the two related tables of tablepeer/tablepeer_tables.h on disk,
// opened by one or more sessions of this process, each with its own lock manager.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/files/kdblocktest.h"
#include "tables/kdbtablemgr.h"
#include "tablepeer/tablepeer_tables.h"

namespace kdb::testing {

// One session with both tables open (shared, or the table named `repaired` exclusively and marked as
// being repaired), its lock manager connected.
struct TablesSession {
  TablesSession(TKDBFileManager& files, const std::string& folder, const std::string& repaired = "")
      : database(files, TKDBLockFileLocation{folder, "KDBDatabase", ".KDBLck", ""}),
        customers(repaired == "Customers" ? Repairing(CustomersStorage(files, folder)) : CustomersStorage(files, folder),
                  CustomersRules(), database.customers, &database.locks),
        orders(repaired == "Orders" ? Repairing(OrdersStorage(files, folder)) : OrdersStorage(files, folder),
               OrdersRules(), database.orders, &database.locks) {
    database.locks.Connect();
    const auto resolver = [this](const std::string& name) -> TKDBTableManager& {
      return name == "Orders" ? orders : customers;
    };
    customers.SetResolver(resolver);
    orders.SetResolver(resolver);
    customers.SetRowLockRetry(0, 0);
    orders.SetRowLockRetry(0, 0);
    customers.Open(repaired == "Customers");
    orders.Open(repaired == "Orders");
  }

  // Inserts a customer; returns its row number.
  int32_t AddCustomer(int32_t code, const std::string& name) {
    auto values = customers.NewValues();
    values->Value(kCustomerCode).SetInteger(code);
    values->Value(kCustomerName).SetString(name);
    return customers.Insert(*values);
  }
  int32_t AddOrder(int32_t number, int32_t customer) {
    auto values = orders.NewValues();
    values->Value(kOrderNumber).SetInteger(number);
    values->Value(kOrderCustomer).SetInteger(customer);
    return orders.Insert(*values);
  }
  // The stamp of a live row as a cursor would remember it.
  TKDBRowStamp StampOf(TKDBTableManager& table, int32_t row) {
    auto values = table.NewValues();
    EXPECT_TRUE(table.ReadRow(row, *values));
    return values->Stamp();
  }

  DatabaseSession database;
  TKDBTableManager customers;
  TKDBTableManager orders;
};

// Docs: Code (unique index), Body (BLOB, stored as it is), Note (CLOB, compressed); 64-byte blocks so
// that a few hundred bytes make a chain of many blocks.
enum DocColumns : int32_t { kDocCode = 1, kDocBody = 2, kDocNote = 3 };
inline constexpr int32_t kDocsMaxLob = 6000;

inline TKDBTableStorage DocsStorage(TKDBFileManager& files, const std::string& folder) {
  TKDBTableStorage storage;
  storage.layout.table_name = "Docs";
  storage.layout.columns = {Column("__RowID", TypeInteger), Column("Code", TypeInteger), Column("Body", TypeLob),
                            Column("Note", TypeLob, SubtypeClob)};
  storage.layout.columns[kDocNote].compression = 6;
  storage.layout.blob_block_size = 64;
  storage.layout.indexes = {TKDBStoredIndex{"ByCode", {{kDocCode, false, 0}}, true}};
  storage.settings.max_lob_size = kDocsMaxLob;
  storage.files = &files;
  storage.folder = folder + "/";
  return storage;
}

// Text of `size` letters in a pattern that does not repeat soon.
inline std::string Pattern(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
  return text;
}

// Every byte of a file.
inline std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kdb::testing
