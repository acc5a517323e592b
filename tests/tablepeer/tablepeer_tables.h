// The tables that the table manager tests and the table peer share: "Customers" and the "Orders"
// that refer to them, with their rules.
#pragma once

#include <string>

#include "catalog/kdbcatalogconstraints.h"
#include "storage/kdbtablestorage.h"
#include "tables/kdbtablerules.h"
#include "storage/kdbrowvalues.h"
#include "tablepeer/tablepeer_layout.h"

namespace kdb::testing {

// Customers: Code (primary key "PK", index 0), Name (NOT NULL, index 1 "ByName"), Score (identity,
// seed 10), Twice (computed: Code x 2), and the check "Positive" (Code > 0).
enum CustomerColumns : int32_t { kCustomerCode = 1, kCustomerName = 2, kCustomerScore = 3, kCustomerTwice = 4 };
// Orders: Number (primary key "OrdersPK", index 0), Customer (foreign key "FK" to Customers, index 1).
enum OrderColumns : int32_t { kOrderNumber = 1, kOrderCustomer = 2 };

// Builds the Customers storage with the row ID at column 0, so each CustomerColumns value indexes
// `columns` directly. Index 0 is the unique "PK" on Code and index 1 is "ByName" on Name. Only a
// pointer to `files` is kept, so the file manager must outlive the returned storage. `folder` gets
// a '/' appended, so "/tmp/a" is stored as "/tmp/a/".
inline TKDBTableStorage CustomersStorage(TKDBFileManager& files, const std::string& folder) {
  TKDBTableStorage storage;
  storage.layout.table_name = "Customers";
  storage.layout.columns = {Column("__RowID", TypeInteger), Column("Code", TypeInteger),
                            Column("Name", TypeCharacter, SubtypeVarying, 20), Column("Score", TypeInteger),
                            Column("Twice", TypeInteger)};
  // kCustomerScore is 3, the fourth entry, because "__RowID" takes slot 0.
  storage.layout.columns[kCustomerScore].identity = true;
  storage.layout.columns[kCustomerScore].identity_seed = 10;
  storage.layout.columns[kCustomerTwice].computed = true;
  storage.layout.indexes = {TKDBStoredIndex{"PK", {{kCustomerCode, false, 0}}, true},
                            TKDBStoredIndex{"ByName", {{kCustomerName, false, 0}}, false}};
  storage.files = &files;
  storage.folder = folder + "/";
  return storage;
}

inline TKDBTableRules CustomersRules() {
  TKDBTableRules rules;
  // Sized to the five layout columns before indexing, so that kCustomerName (2) and kCustomerTwice
  // (4) are in range.
  rules.columns.resize(5);
  rules.columns[kCustomerName].not_null = true;
  // A NULL Code gives a NULL Twice; otherwise Code 7 gives Twice 14.
  rules.columns[kCustomerTwice].compute = [](TKDBRowsetRowValues& row, TKDBValue& value) {
    if (row.Value(kCustomerCode).GetIsNull()) {
      value.SetIsNull(true);
    } else {
      value.SetInteger(row.Value(kCustomerCode).GetInteger() * 2);
    }
  };
  TKDBTableConstraint key;
  key.type = ctPrimaryKey;
  key.name = "PK";
  key.columns = {kCustomerCode};
  // Ties the key to storage index 0, the unique "PK" index on Code.
  key.index = 0;
  // Names the Orders "FK" constraint that points here; its index 1 and column kOrderCustomer match
  // the "FK" entry in OrdersStorage and OrdersRules.
  key.referencing = {TKDBReferencingKey{"Orders", "FK", 1, {kOrderCustomer}}};
  TKDBTableConstraint check;
  check.type = ctCheck;
  check.name = "Positive";
  check.columns = {kCustomerCode};
  // A NULL Code passes this check, and so does Code 5; Code 0 or -3 fails it.
  check.check = [](TKDBRowsetRowValues& row) {
    return row.Value(kCustomerCode).GetIsNull() || row.Value(kCustomerCode).GetInteger() > 0;
  };
  rules.constraints = {key, check};
  return rules;
}

inline TKDBTableStorage OrdersStorage(TKDBFileManager& files, const std::string& folder) {
  TKDBTableStorage storage;
  storage.layout.table_name = "Orders";
  storage.layout.columns = {Column("__RowID", TypeInteger), Column("Number", TypeInteger),
                            Column("Customer", TypeInteger)};
  // "FK" is left non-unique, so several orders can name the same customer.
  storage.layout.indexes = {TKDBStoredIndex{"OrdersPK", {{kOrderNumber, false, 0}}, true},
                            TKDBStoredIndex{"FK", {{kOrderCustomer, false, 0}}, false}};
  storage.files = &files;
  storage.folder = folder + "/";
  return storage;
}

// Unlike CustomersRules, `rules.columns` stays empty: Orders has no NOT NULL or computed columns.
inline TKDBTableRules OrdersRules() {
  TKDBTableRules rules;
  TKDBTableConstraint key;
  key.type = ctPrimaryKey;
  key.name = "OrdersPK";
  key.columns = {kOrderNumber};
  key.index = 0;
  TKDBTableConstraint foreign;
  foreign.type = ctForeignKey;
  foreign.name = "FK";
  foreign.columns = {kOrderCustomer};
  // Index 1 is the Orders "FK" index. target_index 0 is the Customers "PK" index, which must stay
  // in step with the `referencing` entry in CustomersRules.
  foreign.index = 1;
  foreign.target_table = "Customers";
  foreign.target_index = 0;
  rules.constraints = {key, foreign};
  return rules;
}

// The storage marked as being repaired.
inline TKDBTableStorage Repairing(TKDBTableStorage storage) {
  // The storage is taken by value, so the caller's copy keeps its own `repairing` flag.
  storage.repairing = true;
  return storage;
}

}  // namespace kdb::testing
