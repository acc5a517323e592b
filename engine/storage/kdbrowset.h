// The row file of a table: TKDBRowsetManager owns it and its header counters, TKDBRowsetRow is one
// cached row slot.
//
// File format. The common table file header (storage/kdbtablefile.h) is followed by, little-endian:
//    54   4  row count: live rows
//    58   4  last row ID handed out
//    62   4  last row version handed out
//    66   1  reserved, 0
//    67   8  time of the last header write (engine timestamp)
//    75   4 x column count: per column in table order, the last identity value issued (the column's
//           seed in a new file; meaningful for identity columns only)
// and zeros up to a multiple of 8. The data area starts at 16,384 (1,024 when compact). Every block is
// one row slot of RowSize bytes (RowSizeOf the columns), addressed by its row number:
//     0   4  next free row number, for a free slot (0 ends the list)
//     4   1  status: 0 live, 1 free (deleted), 4 a free slot just taken by an insert
//     5   4  version: given at insert; a row in a reused slot gets a new one
//     9   4  update counter: raised by every insert, update and delete of the slot; after
//            2,147,483,647 it continues at 1
//    13   4  reserved, 0
//    17  ... the stored columns in table order, each a presence byte (1 value, 0 NULL) and its data
//            (storage/kdbtablelayout.h gives the sizes; storage/kdbrowvalues.h the encodings).
// The first column is the hidden row ID "__RowID" (Integer): unique in the table and never reused.
//
// Invariants: the live slots are the slots with status 0 and number exactly the row count; deleted
// slots are on the free list and are reused by later inserts (their BLOB chains with them); the last
// row ID, last version and each identity column's last value are at least the largest value in any
// live row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/kdbtablefile.h"

namespace kdb {

class TKDBRowsetRowValues;

class TKDBRowsetRow : public TKDBTableFileBuffer {
 public:
  static constexpr int32_t kHeaderSize = 17;
  static constexpr uint8_t kLive = 0;
  static constexpr uint8_t kFree = 1;
  static constexpr uint8_t kTaken = 4;

  explicit TKDBRowsetRow(int32_t row_size) : TKDBTableFileBuffer(row_size) {}

  int32_t BlockHeaderSize() const override { return kHeaderSize; }
  // Link, version, update counter and reserved word 0; status 4 when the slot was free, else 0.
  void Reset() override;

  uint8_t Status() const { return Data()[4]; }
  void SetStatus(uint8_t status);
  bool IsLive() const { return Status() == kLive; }
  int32_t Version() const;
  void SetVersion(int32_t version);
  int32_t UpdateCounter() const;
  void SetUpdateCounter(int32_t counter);
  // Raises the update counter by one (after 2,147,483,647 it continues at 1).
  void CountUpdate();
};

// What a cursor remembers of a row to notice later changes to it.
struct TKDBRowStamp {
  int32_t row = 0;
  int32_t version = 0;
  int32_t update_counter = 0;
};

enum TKDBRowChange : int32_t {
  rcUnchanged = 0,
  rcDeleted = 1,   // the slot is free, or holds another row (another version)
  rcModified = 2,  // same row, another update counter
};

class TKDBRowsetManager : public TKDBTableFileManager {
 public:
  static constexpr int32_t kNormalDataStart = 16384;
  static constexpr int32_t kMinCacheSize = 256;
  static constexpr int32_t kRowIdColumn = 0;

  // requires: the layout's first column is the Integer row ID.
  explicit TKDBRowsetManager(TKDBTableStorage& table);

  int32_t RowSize() const { return row_size_; }

  // --- Header counters ---
  int32_t RowCount() const { return row_count_; }
  int32_t LastRowID() const { return last_row_id_; }
  int32_t LastVersion() const { return last_version_; }
  // The last identity value of column `column` (0 for a column beyond the layout).
  int32_t LastIdentityValue(int32_t column) const;
  int64_t LastHeaderWrite() const { return header_time_; }
  // The last row ID + 1 (after 2,147,483,647: 1), stored in the header as the new last row ID.
  int32_t NextRowID();
  // The last version + 1 (same wrap); the header takes it when a row is inserted with it.
  int32_t NextVersion() const;
  // The last identity value of `column` + its increment; when that passes the 32-bit range, the
  // increment itself.
  int32_t NextIdentityValue(int32_t column) const;
  // Sets the last row ID, the last version and the last identity value of every column (one per column
  // of the layout): a copy of a table goes on from where the table was. Written with the next flush.
  void SetCounters(int32_t last_row_id, int32_t last_version, const std::vector<int32_t>& identity);

  // --- Rows ---
  // Stores `values` as a new row with `version` in a free slot (or a new one): the slot's old BLOB
  // chains are carried into the values' LOB columns, or they start at 0 in a new slot. The header's
  // last row ID, last version, identity values and row count follow. Returns the new row's stamp.
  TKDBRowStamp Insert(int32_t version, TKDBRowsetRowValues& values);
  // Stores `values` over the live row `row`; returns the new update counter. Raises 1007 when the
  // slot is not live.
  int32_t Update(int32_t row, const TKDBRowsetRowValues& values);
  // Frees the live row `row` (its BLOB chains stay with the slot). Raises 1007 when not live.
  void Delete(int32_t row);
  // Copies row `row` into `values` unless they already hold that very row (same version and update
  // counter); false when the slot is not live. Sequential readers read ahead in `direction`.
  bool ReadRow(int32_t row, TKDBRowsetRowValues& values, bool sequential = false, int32_t direction = 1);
  // How the slot of a remembered row looks now.
  TKDBRowChange CheckRow(const TKDBRowStamp& remembered);
  // The byte of the row file whose lock is the lock of row `row`.
  int64_t RowLockOffset(int32_t row) const;

 protected:
  int32_t BlockSize() const override { return row_size_; }
  int32_t CacheSize() const override;
  std::string UnitName() const override { return "row"; }
  int32_t HeaderRecordSize() const override;
  int32_t NormalDataStart() const override { return kNormalDataStart; }
  int64_t FileSizeLimit() const override;
  std::unique_ptr<TKDBTableFileBuffer> NewBuffer() override;
  void InitialiseHeader(bool emptying) override;
  void ParseHeader(const uint8_t* record) override;
  void SerialiseHeader(uint8_t* record) const override;
  bool IsFreeBlock(const TKDBTableFileBuffer& buffer) const override;
  // kdbrowverify.cpp
  void VerifyBlocks(bool repair, TKDBVerifyResult& result) override;

 private:
  TKDBBlockUse<TKDBRowsetRow> LiveRow(int32_t row);
  // Raises the header's maxima for the row just stored.
  void TakeMaxima(const TKDBRowsetRowValues& values);
  // --- Verification steps (kdbrowverify.cpp) ---
  struct VerifyState;
  void VerifyFreeList(bool repair, TKDBVerifyResult& result, VerifyState& state);
  bool VerifySlots(bool repair, TKDBVerifyResult& result, VerifyState& state);
  void VerifyTotals(bool repair, TKDBVerifyResult& result, const VerifyState& state);
  void RebuildFreeList(const VerifyState& state);

  int32_t row_size_;
  int32_t row_count_ = 0;
  int32_t last_row_id_ = 0;
  int32_t last_version_ = 0;
  int64_t header_time_ = 0;
  std::vector<int32_t> identity_;  // per column
};

}  // namespace kdb
