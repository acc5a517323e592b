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

// One session with both tables open (shared), its lock manager connected.
struct TablesSession {
  TablesSession(TKDBFileManager& files, const std::string& folder)
      : database(files, TKDBLockFileLocation{folder, "KDBDatabase", ".KDBLck", ""}),
        customers(CustomersStorage(files, folder), CustomersRules(), database.customers, &database.locks),
        orders(OrdersStorage(files, folder), OrdersRules(), database.orders, &database.locks) {
    database.locks.Connect();
    const auto resolver = [this](const std::string& name) -> TKDBTableManager& {
      return name == "Orders" ? orders : customers;
    };
    customers.SetResolver(resolver);
    orders.SetResolver(resolver);
    customers.SetRowLockRetry(0, 0);
    orders.SetRowLockRetry(0, 0);
    customers.Open(false);
    orders.Open(false);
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

// Every byte of a file.
inline std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kdb::testing
