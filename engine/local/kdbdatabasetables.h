// The table files a database manager makes, keeps and deletes for the tables of its catalog.
//
// A stored table's files live in the database's folder and are made when the table is created (its
// row file, from the catalog's storage description of the table); they are closed again at once, as
// the table is opened by whoever uses it. A temporary table's files are exclusive and temporary: the
// file layer deletes them when they close, so they stay open, held here, until the table is dropped or
// the database closed.
#pragma once

#include <memory>
#include <string>

#include "storage/kdbrowset.h"
#include "storage/kdbtablestorage.h"

namespace kdb {

class TKDBBaseTable;
class TKDBEngineManagerSettings;
class TKDBFileManager;

// The storage of `table` with its files in `folder` on `files`.
TKDBTableStorage TableStorageOf(const TKDBBaseTable& table, const TKDBEngineManagerSettings& settings,
                                TKDBFileManager& files, const std::string& folder);

// Makes the files of a new stored table (replacing files of that name that no catalog table owns).
void CreateTableFiles(TKDBTableStorage& storage);
// Deletes the files of a dropped stored table (those present).
void DeleteTableFiles(TKDBTableStorage& storage);

// The open files of one temporary table.
struct TKDBTemporaryTableFiles {
  explicit TKDBTemporaryTableFiles(TKDBTableStorage table_storage);
  // The files go when their manager closes them.
  ~TKDBTemporaryTableFiles();
  TKDBTemporaryTableFiles(const TKDBTemporaryTableFiles&) = delete;
  TKDBTemporaryTableFiles& operator=(const TKDBTemporaryTableFiles&) = delete;

  TKDBTableStorage storage;
  std::unique_ptr<TKDBRowsetManager> rows;
};

}  // namespace kdb
