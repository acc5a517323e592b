// Helpers of the BLOB file tests: a table "Documents" with a plain and a compressed LOB column, its
// BLOB file on a file manager, and values as strings.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "engine/storage/storage_test_util.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "storage/kdbblob.h"

namespace kdb::testing {

// Columns of DocumentsLayout.
enum DocumentColumn : int32_t { kDocumentId = 0, kBody = 1, kPacked = 2 };

inline TKDBTableStorageLayout DocumentsLayout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Documents";
  layout.columns = {Column("__RowID", TypeInteger), Column("Body", TypeLob), Column("Packed", TypeLob)};
  layout.columns[kPacked].compression = 6;
  return layout;
}

// Block offsets in a BLOB file with the default 512-byte blocks.
inline constexpr size_t kBlobDataStart = 4096;
inline constexpr int32_t kBlobBlockSize = 512;
inline constexpr size_t BlobBlockAt(int32_t block) {
  return kBlobDataStart + static_cast<size_t>(block - 1) * kBlobBlockSize;
}

// `size` bytes that do not compress (`seed` picks them).
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

struct BlobTable {
  explicit BlobTable(TKDBFileManager& files, TKDBTableStorageLayout layout = DocumentsLayout())
      : table(files, "/db/", std::move(layout)) {}

  void Create() {
    blobs = std::make_unique<TKDBBlobManager>(table.storage);
    blobs->CreateFile();
  }
  // Flushes and closes the file, and opens it in a new manager (its cache empty).
  void Reopen() {
    blobs->WriteHeaderAndFlush(false);
    blobs->Close();
    blobs = std::make_unique<TKDBBlobManager>(table.storage);
    blobs->OpenFile();
  }
  const TKDBStoredColumn& ColumnOf(int32_t column) const {
    return table.storage.layout.columns[static_cast<size_t>(column)];
  }
  // Stores `value` for the row of `version` into the chain at `first` (0: a new one); returns the
  // first block, and the stored size in `stored`.
  int32_t Store(int32_t version, int32_t first, const std::string& value, int32_t column = kBody,
                int32_t* stored = nullptr) {
    TKDBMemoryStream stream;
    stream.Write(value.data(), static_cast<int32_t>(value.size()));
    int32_t stored_size = 0;
    const int32_t block = blobs->Store(ColumnOf(column), version, first, stream, stored_size);
    if (stored != nullptr) *stored = stored_size;
    return block;
  }
  std::string Load(int32_t version, int32_t first, int32_t column = kBody) {
    TKDBMemoryStream stream;
    blobs->Load(ColumnOf(column), version, first, stream);
    return std::string(reinterpret_cast<const char*>(stream.Data()), static_cast<size_t>(stream.GetSize()));
  }
  std::string FileName() const { return table.storage.FileName(tfBlobs); }
  std::string Flushed() {
    blobs->WriteHeaderAndFlush(false);
    return FileBytes(*table.storage.files, FileName());
  }

  TestTable table;
  std::unique_ptr<TKDBBlobManager> blobs;
};

}  // namespace kdb::testing
