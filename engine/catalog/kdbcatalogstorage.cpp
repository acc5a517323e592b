/*
 * Turns a catalog table into the plain storage description the table files work from.
 * StoredColumnsOf walks the table's columns in order and copies each one's name, type, computed
 * and identity fields and blob compression. StorageLayoutOf copies the table's settings into a
 * TKDBTableStorageLayout, adds that same column list, then adds each index with its key columns
 * given by their position in the table. ComputeRowSize sums the same StoredColumnsOf list, so the
 * catalog's row size and the opened files describe the same row.
 */
#include "catalog/kdbcatalogstorage.h"

#include "catalog/kdbcatalog.h"

namespace kdb {

std::vector<TKDBStoredColumn> StoredColumnsOf(const TKDBVirtualTable& table) {
  std::vector<TKDBStoredColumn> columns;
  for (int32_t i = 0; i < table.Columns().Count(); ++i) {
    const TKDBColumn& column = table.Columns().At(i);
    const TKDBColumnDefinition& c = column.Definition();
    columns.push_back({column.Name(), column.Type(), c.computed, c.identity, c.identity_seed, c.identity_increment});
    // The compression setting is assigned on the new element after it has been built from the six
    // braced values.
    columns.back().compression = c.blob_compression;
  }
  return columns;
}

TKDBTableStorageLayout StorageLayoutOf(const TKDBBaseTable& table) {
  const TKDBBaseTableSettings& s = table.Settings();
  TKDBTableStorageLayout layout;
  layout.table_name = table.Name();
  layout.kind_text = table.KindName();
  // The structure number is the table's TableReserved setting, so the file headers and the catalog
  // compare the same value.
  layout.structure_number = s.table_reserved;
  layout.temporary = table.Temporary();
  layout.encrypted = s.encrypted;
  layout.index_page_size = s.index_page_size;
  layout.blob_block_size = s.blob_block_size;
  layout.publish_block_size = s.publish_block_size;
  layout.max_row_buffer_size = s.max_row_buffer_size;
  layout.max_index_buffer_size = s.max_index_buffer_size;
  layout.max_blob_buffer_size = s.max_blob_buffer_size;
  layout.max_publish_buffer_size = s.max_publish_buffer_size;
  layout.columns = StoredColumnsOf(table);
  for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
    const TKDBIndex& index = table.Indexes().At(i);
    TKDBStoredIndex stored{index.Name(), {}, index.IsUnique(), index.IndexType() == itTextIndex,
                           index.IndexedWordLength()};
    for (int32_t k = 0; k < index.Columns().Count(); ++k) {
      const TKDBIndexColumn& key = index.Columns().At(k);
      const TKDBColumn* column = key.Column();
      // A key whose column does not resolve is skipped instead of dereferenced; the index keeps
      // its other keys.
      if (column == nullptr) continue;
      stored.columns.push_back({column->Position(), key.Descending(), key.EffectiveCollation()});
    }
    layout.indexes.push_back(std::move(stored));
  }
  return layout;
}

}  // namespace kdb
