// How one table is stored: a plain description of its columns, indexes and file settings, filled by
// the table manager from the catalog's table object (tests fill it directly), so that storage never
// needs the catalog.
//
// Column storage (the row file's slot layout, see storage/kdbrowset.h): every stored column takes
// 1 + data size bytes, the first byte being its presence flag; computed columns take nothing. The data
// size is fixed per type: Boolean 1; SmallInt 2; Integer, Date, Time, year-month interval 4; BigInt,
// Float, Decimal, Timestamp, day-time interval 8; fixed character and binary (GUID included) their
// declared length; varying character and binary their declared length + 2 (a 16-bit length first);
// BLOB and CLOB 8 (first BLOB block, stored size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/kdbtypes.h"

namespace kdb {

struct TKDBStoredColumn {
  std::string name;
  TKDBTypeDescriptor type;
  bool computed = false;  // evaluated, never stored
  bool identity = false;
  int32_t identity_seed = 0;       // the header's last identity value of a new file
  int32_t identity_increment = 1;
  int32_t compression = 0;  // LOB columns: the zlib level of stored contents, 0 = stored as they are
};

struct TKDBStoredIndexColumn {
  int32_t column = 0;  // position in the table's columns
  bool descending = false;
  int32_t collation = 0;  // the index column's own collation, else the column's
};

struct TKDBStoredIndex {
  std::string name;
  std::vector<TKDBStoredIndexColumn> columns;
  bool unique = false;
  bool text = false;         // a text index: its one key column is a word
  int32_t word_length = 30;  // text indexes: characters of a word key
};

struct TKDBTableStorageLayout {
  static constexpr int32_t kDefaultIndexPageSize = 4096;
  static constexpr int32_t kDefaultBlobBlockSize = 512;
  static constexpr int32_t kDefaultPublishBlockSize = 512;
  static constexpr int32_t kDefaultMaxRowBufferSize = 32768;
  static constexpr int32_t kDefaultMaxIndexBufferSize = 65536;
  static constexpr int32_t kDefaultMaxBlobBufferSize = 32768;
  static constexpr int32_t kDefaultMaxPublishBufferSize = 32768;

  std::string table_name;
  std::string kind_text = "table";  // the table's kind in messages: "table" or "temporary table"
  // The number the catalog keeps for the table's current structure (its TableReserved field); every
  // file header carries it.
  uint32_t structure_number = 1;
  bool temporary = false;
  bool compact = false;    // data areas start at 1,024
  bool encrypted = false;  // blocks and headers are enciphered with the engine's password
  int32_t index_page_size = kDefaultIndexPageSize;
  int32_t blob_block_size = kDefaultBlobBlockSize;
  int32_t publish_block_size = kDefaultPublishBlockSize;
  int32_t max_row_buffer_size = kDefaultMaxRowBufferSize;
  int32_t max_index_buffer_size = kDefaultMaxIndexBufferSize;
  int32_t max_blob_buffer_size = kDefaultMaxBlobBufferSize;
  int32_t max_publish_buffer_size = kDefaultMaxPublishBufferSize;
  // In table order; the first is the hidden row ID column "__RowID" (Integer).
  std::vector<TKDBStoredColumn> columns;
  std::vector<TKDBStoredIndex> indexes;
};

// Bytes after the presence flag that a stored column of this type takes in a row slot (0 for types
// that cannot be stored).
int32_t ColumnDataSize(const TKDBTypeDescriptor& type);
// True for varying character and binary columns (a 16-bit length before the data).
bool IsVaryingColumn(const TKDBTypeDescriptor& type);
// The size of a row slot: the 17-byte slot header plus 1 + data size per stored column, rounded up to
// a multiple of 8.
int32_t RowSizeOf(const std::vector<TKDBStoredColumn>& columns);

}  // namespace kdb
