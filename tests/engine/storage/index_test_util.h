// Helpers of the index tests: a table "Parts" with a unique, a non-unique (case-insensitive) and a
// descending two-column index, whose rows go into the row file and every index together.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/storage_test_util.h"
#include "storage/kdbindex.h"
#include "storage/kdbindexnav.h"
#include "types/kdbcollation.h"

namespace kdb::testing {

enum PartColumn : int32_t { kPartRowId = 0, kPartCode = 1, kPartName = 2, kPartNotes = 3 };
enum PartIndex : int32_t { kByCode = 0, kByName = 1, kByNameDesc = 2, kWords = 3 };

inline TKDBTableStorageLayout PartsLayout(int32_t page_size = 1024) {
  TKDBTableStorageLayout layout;
  layout.table_name = "Parts";
  layout.index_page_size = page_size;
  layout.columns = {Column("__RowID", TypeInteger), Column("Code", TypeInteger),
                    Column("Name", TypeCharacter, SubtypeVarying, 20), Column("Notes", TypeCharacter, SubtypeVarying, 200)};
  TKDBStoredIndex by_code{"ByCode", {{kPartCode, false, 0}}, true};
  TKDBStoredIndex by_name{"ByName", {{kPartName, false, kCollationCaseInsensitive}}, false};
  TKDBStoredIndex by_name_desc{"ByNameDesc", {{kPartName, true, 0}, {kPartCode, false, 0}}, false};
  TKDBStoredIndex words{"Words", {{kPartNotes, false, kCollationCaseInsensitive}}, false, true, 12};
  layout.indexes = {by_code, by_name, by_name_desc, words};
  return layout;
}

// The row file and the index file of one table, rows added to both.
struct IndexedTable {
  explicit IndexedTable(TKDBFileManager& files, TKDBTableStorageLayout layout = PartsLayout())
      : table(files, "/db/", std::move(layout)) {}

  void Create() {
    rows = std::make_unique<TKDBRowsetManager>(table.storage);
    indexes = std::make_unique<TKDBIndexManager>(table.storage);
    rows->CreateFile();
    indexes->CreateFile();
    indexes->SetRows(rows.get());
    values = std::make_unique<TKDBRowsetRowValues>(table.storage.layout);
  }
  void Open() {
    rows = std::make_unique<TKDBRowsetManager>(table.storage);
    indexes = std::make_unique<TKDBIndexManager>(table.storage);
    rows->OpenFile();
    indexes->OpenFile();
    indexes->SetRows(rows.get());
    values = std::make_unique<TKDBRowsetRowValues>(table.storage.layout);
  }
  void Close() {
    indexes->Close();
    rows->Close();
  }
  // Inserts a row (a negative code stores NULL) and adds its keys; returns its row number.
  int32_t Insert(int32_t code, const std::string& name, const std::string& notes = "") {
    values->Clear();
    values->Value(kPartRowId).SetInteger(rows->NextRowID());
    if (code >= 0) values->Value(kPartCode).SetInteger(code);
    values->Value(kPartName).SetString(name);
    values->Value(kPartNotes).SetString(notes);
    const int32_t row = rows->Insert(rows->NextVersion(), *values).row;
    for (int32_t index = 0; index < indexes->IndexCount(); ++index) indexes->AddKey(index, *values, row);
    return row;
  }
  void Delete(int32_t row) {
    rows->ReadRow(row, *values);
    for (int32_t index = 0; index < indexes->IndexCount(); ++index) indexes->DeleteKey(index, *values, row);
    rows->Delete(row);
  }
  // The row numbers a walk of `index` meets, forwards (or backwards).
  std::vector<int32_t> Walk(int32_t index, bool backwards = false) {
    TKDBIndexNavigator navigator(*indexes, index);
    std::vector<int32_t> met;
    for (bool on = backwards ? navigator.Last() : navigator.First(); on;
         on = backwards ? navigator.Prior() : navigator.Next()) {
      met.push_back(navigator.RowNumber());
    }
    return met;
  }
  std::string IndexFile() const { return table.storage.FileName(tfIndexes); }

  TestTable table;
  std::unique_ptr<TKDBRowsetManager> rows;
  std::unique_ptr<TKDBIndexManager> indexes;
  std::unique_ptr<TKDBRowsetRowValues> values;
};

}  // namespace kdb::testing
