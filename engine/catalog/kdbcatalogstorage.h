// How a catalog table is stored: the plain description the table files work from
// (storage/kdbtablelayout.h), filled from the table's columns, indexes and settings. The table manager
// opens a table's files with it, and the catalog computes RowSize from the same columns, so both agree
// on the row slot's layout.
#pragma once

#include <vector>

#include "storage/kdbtablelayout.h"

namespace kdb {

class TKDBBaseTable;
class TKDBVirtualTable;

// The columns in table order ("__RowID" first) with their types and computed and identity fields.
std::vector<TKDBStoredColumn> StoredColumnsOf(const TKDBVirtualTable& table);
// Name, kind, structure number (TableReserved), flags, block and buffer sizes, columns and indexes (key
// columns by their position in the table; the collation taken from the column unless the index column
// has its own). A key column the table lacks is left out (validation refuses such an index).
TKDBTableStorageLayout StorageLayoutOf(const TKDBBaseTable& table);

}  // namespace kdb
