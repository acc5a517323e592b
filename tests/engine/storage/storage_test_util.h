// Helpers of the table storage tests: a table layout with one column of most kinds, a session that
// records what storage reports, and plain little-endian reads of file bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbtablestorage.h"
#include "tablepeer/tablepeer_layout.h"
#include "types/kdbtypes.h"

namespace kdb::testing {

// Column numbers of the layout below.
enum CustomerColumn : int32_t {
  kRowId = 0,
  kName = 1,     // VarChar(10)
  kCode = 2,     // Char(10)
  kAmount = 3,   // Decimal(19,2)
  kActive = 4,   // Boolean
  kPhoto = 5,    // BLOB
  kTotal = 6,    // computed Integer
  kNumber = 7,   // identity Integer, seed 100, increment 5
  kBorn = 8,     // Date
};

inline TKDBTableStorageLayout CustomersLayout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Customers";
  layout.structure_number = 3;
  layout.columns = {Column("__RowID", TypeInteger),
                    Column("Name", TypeCharacter, SubtypeVarying, 10),
                    Column("Code", TypeCharacter, SubtypeFixed, 10),
                    Column("Amount", TypeDecimal),
                    Column("Active", TypeBoolean),
                    Column("Photo", TypeLob),
                    Column("Total", TypeInteger),
                    Column("Number", TypeInteger),
                    Column("Born", TypeDate)};
  layout.columns[kAmount].type.SetScale(2);
  layout.columns[kTotal].computed = true;
  layout.columns[kNumber].identity = true;
  layout.columns[kNumber].identity_seed = 100;
  layout.columns[kNumber].identity_increment = 5;
  return layout;
}

// Slot offsets of the stored columns of CustomersLayout (presence bytes).
inline constexpr int32_t kRowIdAt = 17;
inline constexpr int32_t kNameAt = 22;     // 1 + 2 + 10
inline constexpr int32_t kCodeAt = 35;     // 1 + 10
inline constexpr int32_t kAmountAt = 46;   // 1 + 8
inline constexpr int32_t kActiveAt = 55;   // 1 + 1
inline constexpr int32_t kPhotoAt = 57;    // 1 + 8
inline constexpr int32_t kNumberAt = 66;   // 1 + 4
inline constexpr int32_t kBornAt = 71;     // 1 + 4, ends at 76: row size 80

// Records what storage reports; answers progress with `keep_going`.
class RecordingSession : public TKDBStorageSession {
 public:
  void Status(const std::string& text) override { lines.push_back(text); }
  bool Progress(int32_t percent) override {
    progress.push_back(percent);
    return keep_going;
  }
  void LogWarning(const std::string& text) override { warnings.push_back(text); }

  std::vector<std::string> lines;
  std::vector<int32_t> progress;
  std::vector<std::string> warnings;
  bool keep_going = true;
};

// One table's storage on a file manager, with a recording session.
struct TestTable {
  explicit TestTable(TKDBFileManager& files, const std::string& folder = "/db/",
                     TKDBTableStorageLayout layout = CustomersLayout()) {
    storage.layout = std::move(layout);
    storage.files = &files;
    storage.session = &session;
    storage.folder = folder;
  }
  std::string RowFile() const { return storage.FileName(tfRows); }

  RecordingSession session;
  TKDBTableStorage storage;
};

// Fills the values of a Customers row (the row ID from the manager) and inserts it.
inline TKDBRowStamp InsertCustomer(TKDBRowsetManager& rows, TKDBRowsetRowValues& values, const std::string& name,
                                   int32_t number = 0) {
  values.Clear();
  values.Value(kRowId).SetInteger(rows.NextRowID());
  values.Value(kName).SetString(name);
  values.Value(kCode).SetString("C-" + name.substr(0, 3));
  values.Value(kAmount).SetAsDecimal(12300);
  values.Value(kActive).SetBoolean(true);
  values.Value(kNumber).SetInteger(number != 0 ? number : rows.NextIdentityValue(kNumber));
  values.Value(kBorn).SetAsDate(738000);
  return rows.Insert(rows.NextVersion(), values);
}

// Plain little-endian reads of bytes, as a reader written from the file layout alone would do.
inline int32_t Int32At(const std::string& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}
inline int64_t Int64At(const std::string& bytes, size_t offset) {
  int64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}
inline uint8_t ByteAt(const std::string& bytes, size_t offset) { return static_cast<uint8_t>(bytes[offset]); }

// The content of a file of `files` (memory or disk).
inline std::string FileBytes(TKDBFileManager& files, const std::string& name) {
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(name, false, false, true);
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Replaces the content of a file of `files`.
inline void SetFileBytes(TKDBFileManager& files, const std::string& name, const std::string& bytes) {
  std::unique_ptr<TKDBFileStream> stream = files.CreateFile(name, false, false, false);
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace kdb::testing
