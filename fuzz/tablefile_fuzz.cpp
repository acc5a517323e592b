// Feeds arbitrary bytes to the table file readers. The first byte picks the road: its bit 0 reads the
// rest as a backup chunk sequence restored into a row file (bit 1: compressed chunks), otherwise as a
// row file; bit 2 makes the table encrypted, bit 3 opens it for repair. The row file is then read row
// by row, verified, and when repaired verified again (which must then find nothing) and written to.
// Any outcome but an engine error 100 or 601 (1301 for a refused backup), or a clean run, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/kdbmemfilemgr.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcompressmgr.h"
#include "frame/kdberror.h"
#include "storage/kdbrownavigator.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbtablestorage.h"
#include "tablepeer/tablepeer_layout.h"

namespace {

using namespace kdb;

using testing::Column;

TKDBTableStorageLayout Layout(bool encrypted) {
  TKDBTableStorageLayout layout;
  layout.table_name = "Fuzzed";
  layout.encrypted = encrypted;
  layout.columns = {Column("__RowID", TypeInteger),        Column("Name", TypeCharacter, SubtypeVarying, 12),
                    Column("Code", TypeBinary, SubtypeFixed, 6), Column("Amount", TypeDecimal),
                    Column("Photo", TypeLob),                Column("Number", TypeBigInt)};
  layout.columns[5].identity = true;
  return layout;
}

// Reads every live row's stored values as they lie in the slot.
void ReadRows(TKDBRowsetManager& rows, const TKDBTableStorageLayout& layout) {
  TKDBRowsetRowValues values(layout);
  TKDBRowsetNavigator navigator(rows, values);
  for (bool found = navigator.First(); found; found = navigator.Next()) {
    for (int32_t column = 0; column < values.Count(); ++column) {
      const TKDBStaticRowValue* value = values.Stored(column);
      if (value == nullptr) continue;
      if (value->DataType() == TypeLob) {
        (void)value->LobFirstBlock();
        (void)value->LobStoredSize();
      } else if (value->GetBytesBuffer().size() > static_cast<size_t>(rows.RowSize())) {
        std::abort();
      }
    }
  }
}

void Run(const uint8_t* data, size_t size, uint8_t road) {
  TKDBMemoryFileManager files;
  TKDBTableStorage table;
  table.layout = Layout((road & 4) != 0);
  table.files = &files;
  table.folder = "/db/";
  table.repairing = (road & 8) != 0;
  table.held_exclusive = table.repairing;
  TKDBRowsetManager rows(table);
  if (road & 1) {
    rows.CreateFile();
    TKDBMemoryStream backup(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
    TKDBCompressionManager compression;
    TKDBBackupProgress progress{static_cast<int64_t>(size), 0};
    rows.Restore(backup, compression, (road & 2) != 0, progress);
    rows.Close();
  } else {
    auto stream = files.CreateFile(table.FileName(tfRows), false, false, false);
    stream->Write(data, static_cast<int32_t>(size));
  }
  rows.OpenFile();
  ReadRows(rows, table.layout);
  rows.Verify(false);
  if (!table.repairing) return;
  rows.Verify(true);
  if (rows.Verify(false).found != 0) std::abort();
  ReadRows(rows, table.layout);
  TKDBRowsetRowValues values(table.layout);
  values.Value(0).SetInteger(rows.NextRowID());
  values.Value(1).SetString("fuzz");
  const TKDBRowStamp stamp = rows.Insert(rows.NextVersion(), values);
  rows.Delete(stamp.row);
  rows.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  try {
    Run(data + 1, size - 1, data[0]);
  } catch (const kdb::EKDBException& error) {
    const int32_t code = error.ErrorCode();
    if (code != 100 && code != 601 && code != 1301) std::abort();
  }
  return 0;
}
