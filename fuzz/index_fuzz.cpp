// Feeds arbitrary bytes to the index file reader as the index file of a small table whose row file is
// sound. Bit 0 of the first byte opens the table for repair; bit 1 builds a good index file first and
// reads the rest of the input as changes to it (each 3 bytes: a 16-bit offset and a new byte), so
// that damage reaches the pages behind a valid header. Every index is walked both ways and
// searched, the file verified, and when repaired verified again (which must then find nothing),
// walked again and written to. Any outcome but an engine error 100 or 601, or a clean run, is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/kdbmemfilemgr.h"
#include "frame/kdberror.h"
#include "storage/kdbindex.h"
#include "storage/kdbindexnav.h"
#include "storage/kdbrownavigator.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbtablestorage.h"
#include "tablepeer/tablepeer_layout.h"
#include "types/kdbvalue.h"

namespace {

using namespace kdb;

using testing::Column;

TKDBTableStorageLayout Layout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Fuzzed";
  layout.index_page_size = 1024;
  layout.columns = {Column("__RowID", TypeInteger), Column("Code", TypeInteger),
                    Column("Name", TypeCharacter, SubtypeVarying, 12)};
  layout.indexes = {TKDBStoredIndex{"ByCode", {{1, false, 0}}, true},
                    TKDBStoredIndex{"ByName", {{2, true, 0}, {1, false, 0}}, false},
                    TKDBStoredIndex{"Words", {{2, false, 0}}, false, true, 6}};
  return layout;
}

constexpr int32_t kRows = 300;

void Walk(TKDBIndexManager& indexes) {
  for (int32_t index = 0; index < indexes.IndexCount(); ++index) {
    TKDBIndexNavigator navigator(indexes, index);
    int32_t steps = 0;
    for (bool on = navigator.First(); on; on = navigator.Next()) {
      if (++steps > 1000000) std::abort();  // the navigator must end a walk of a looping chain
    }
    for (bool on = navigator.Last(); on; on = navigator.Prior()) {
      if (++steps > 2000000) std::abort();
    }
    TKDBContainedValue value(indexes.Keys(index).ColumnValue(navigator.Key(), 0).Type());
    value.SetAsInteger(kRows / 2);
    navigator.Find({&value}, 0, true);
  }
}

void Run(const uint8_t* data, size_t size, uint8_t road) {
  TKDBMemoryFileManager files;
  TKDBTableStorage table;
  table.layout = Layout();
  table.files = &files;
  table.folder = "/db/";
  TKDBRowsetManager rows(table);
  rows.CreateFile();
  TKDBRowsetRowValues values(table.layout);
  for (int32_t code = 0; code < kRows; ++code) {
    values.Clear();
    values.Value(0).SetInteger(rows.NextRowID());
    values.Value(1).SetInteger(code);
    values.Value(2).SetString("w" + std::to_string(code % 7) + " x");
    rows.Insert(rows.NextVersion(), values);
  }
  rows.WriteHeaderAndFlush(false);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (road & 2) {
    TKDBIndexManager good(table);
    good.CreateFile();
    TKDBRowsetNavigator navigator(rows, values);
    for (bool on = navigator.First(); on; on = navigator.Next()) {
      for (int32_t index = 0; index < good.IndexCount(); ++index) good.AddKey(index, values, navigator.RowNumber());
    }
    good.WriteHeaderAndFlush(false);
    good.Close();
    auto written = files.OpenFile(table.FileName(tfIndexes), false, false, true);
    bytes.assign(static_cast<size_t>(written->GetSize()), '\0');
    written->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    for (size_t at = 0; at + 3 <= size; at += 3) {
      bytes[(data[at] | data[at + 1] << 8) % bytes.size()] = static_cast<char>(data[at + 2]);
    }
  }
  auto stream = files.CreateFile(table.FileName(tfIndexes), false, false, false);
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.reset();

  table.repairing = (road & 1) != 0;
  table.held_exclusive = table.repairing;
  TKDBIndexManager indexes(table);
  indexes.SetRows(&rows);
  indexes.OpenFile();
  try {
    Walk(indexes);
  } catch (const EKDBException& error) {
    if (error.ErrorCode() != 601) std::abort();
  }
  indexes.Verify(false);
  if (!table.repairing) return;
  indexes.Verify(true);
  if (indexes.Verify(false).found != 0) std::abort();
  Walk(indexes);
  values.Clear();
  values.Value(0).SetInteger(rows.NextRowID());
  values.Value(1).SetInteger(-5);
  values.Value(2).SetString("new words");
  const int32_t row = rows.Insert(rows.NextVersion(), values).row;
  for (int32_t index = 0; index < indexes.IndexCount(); ++index) indexes.AddKey(index, values, row);
  for (int32_t index = 0; index < indexes.IndexCount(); ++index) indexes.DeleteKey(index, values, row);
  indexes.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  try {
    Run(data + 1, size - 1, data[0]);
  } catch (const kdb::EKDBException& error) {
    const int32_t code = error.ErrorCode();
    if (code != 100 && code != 601) std::abort();
  }
  return 0;
}
