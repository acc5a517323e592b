// Feeds arbitrary bytes to the BLOB file reader as the BLOB file of a small table. Bit 0 of the first
// byte opens the table for repair; bit 1 builds a good BLOB file first (plain and compressed values
// across several blocks, one chain freed) and reads the rest of the input as changes to it (each 3
// bytes: a 16-bit offset and a new byte), so that damage reaches the chains behind a valid header.
// Every chain is read, the file verified, and when repaired verified again (which must then find
// nothing), read again and written to. Any outcome but an engine error 100, 601 or 1011 (a damaged
// size above the maximum LOB size), or a clean run, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/kdbmemfilemgr.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "storage/kdbblob.h"
#include "storage/kdbtablestorage.h"

namespace {

using namespace kdb;

TKDBTableStorageLayout Layout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Fuzzed";
  layout.blob_block_size = 64;
  TKDBStoredColumn row_id;
  row_id.name = "__RowID";
  row_id.type.SetDataType(TypeInteger);
  TKDBStoredColumn plain;
  plain.name = "Plain";
  plain.type.SetDataType(TypeLob);
  TKDBStoredColumn packed = plain;
  packed.name = "Packed";
  packed.compression = 6;
  layout.columns = {row_id, plain, packed};
  return layout;
}

// The chains of the good file: row version, column and size of each value, in the order stored.
struct Chain {
  int32_t version;
  int32_t column;
  int32_t size;
};
constexpr Chain kChains[] = {{1, 1, 300}, {2, 2, 2000}, {3, 1, 0}, {4, 1, 47}, {5, 2, 900}, {6, 1, 1200}};
constexpr int32_t kFreed = 4;  // the chain of version 5 is freed again

int32_t Store(TKDBBlobManager& blobs, const TKDBTableStorage& table, int32_t version, int32_t column, int32_t first,
              int32_t size) {
  TKDBMemoryStream value;
  for (int32_t at = 0; at < size; ++at) value.WriteByte(static_cast<uint8_t>(at % 3 == 0 ? at : version));
  int32_t stored = 0;
  return blobs.Store(table.layout.columns[static_cast<size_t>(column)], version, first, value, stored);
}

void ReadAll(TKDBBlobManager& blobs, const TKDBTableStorage& table, const int32_t* firsts) {
  for (size_t chain = 0; chain < std::size(kChains); ++chain) {
    TKDBMemoryStream value;
    try {
      blobs.Load(table.layout.columns[static_cast<size_t>(kChains[chain].column)], kChains[chain].version,
                 firsts[chain], value);
    } catch (const EKDBException& error) {
      if (error.ErrorCode() != 601 && error.ErrorCode() != 1011) std::abort();
    }
  }
}

void Run(const uint8_t* data, size_t size, uint8_t road) {
  TKDBMemoryFileManager files;
  TKDBTableStorage table;
  table.layout = Layout();
  table.files = &files;
  table.folder = "/db/";
  table.settings.max_lob_size = 4096;
  int32_t firsts[std::size(kChains)] = {};
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (road & 2) {
    TKDBBlobManager good(table);
    good.CreateFile();
    for (size_t chain = 0; chain < std::size(kChains); ++chain) {
      firsts[chain] = Store(good, table, kChains[chain].version, kChains[chain].column, 0, kChains[chain].size);
    }
    good.Free(firsts[kFreed]);
    good.WriteHeaderAndFlush(false);
    good.Close();
    auto written = files.OpenFile(table.FileName(tfBlobs), false, false, true);
    bytes.assign(static_cast<size_t>(written->GetSize()), '\0');
    written->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    for (size_t at = 0; at + 3 <= size; at += 3) {
      bytes[(data[at] | data[at + 1] << 8) % bytes.size()] = static_cast<char>(data[at + 2]);
    }
  } else {
    for (size_t chain = 0; chain < std::size(kChains); ++chain) firsts[chain] = static_cast<int32_t>(chain) * 5 + 1;
  }
  auto stream = files.CreateFile(table.FileName(tfBlobs), false, false, false);
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.reset();

  table.repairing = (road & 1) != 0;
  table.held_exclusive = table.repairing;
  TKDBBlobManager blobs(table);
  blobs.OpenFile();
  ReadAll(blobs, table, firsts);
  blobs.Verify(false);
  if (!table.repairing) return;
  blobs.Verify(true);
  if (blobs.Verify(false).found != 0) std::abort();
  ReadAll(blobs, table, firsts);
  // A repaired file takes new values and rewrites of the chains it kept.
  blobs.BeginWrite();
  Store(blobs, table, 7, 1, 0, 700);
  try {
    Store(blobs, table, 1, 2, firsts[0], 1500);
  } catch (const EKDBException& error) {
    if (error.ErrorCode() != 601) std::abort();  // the repair may leave a first block freed
  }
  blobs.EndWrite(false, true);
  if (blobs.Verify(false).found != 0) std::abort();
  blobs.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  try {
    Run(data + 1, size - 1, data[0]);
  } catch (const kdb::EKDBException& error) {
    const int32_t code = error.ErrorCode();
    if (code != 100 && code != 601 && code != 1011) std::abort();
  }
  return 0;
}
