// The table files a database manager makes, keeps and deletes for the tables of its catalog, through
// the table manager (tables/kdbtablemgr.h).
//
// A stored table's files (rows and indexes) live in the database's folder and are made when the table
// is created, from the catalog's storage description of the table; they are closed again at once, as
// the table is opened by whoever uses it. Creating or dropping an index adds it to or drops it from
// the index file, with the table held exclusively. A temporary table's files are exclusive and
// temporary: the file layer deletes them when they close, so its table manager keeps them open until
// the table is dropped or the database closed.
#pragma once

#include <string>

#include "storage/kdbtablestorage.h"

namespace kdb {

class TKDBBaseTable;
class TKDBEngineManagerSettings;
class TKDBFileManager;

// The storage of `table` with its files in `folder` on `files`.
TKDBTableStorage TableStorageOf(const TKDBBaseTable& table, const TKDBEngineManagerSettings& settings,
                                TKDBFileManager& files, const std::string& folder);

}  // namespace kdb
