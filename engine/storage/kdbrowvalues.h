// The values of one row: TKDBRowsetRowValues holds a row slot's bytes and one value object per
// column that reads and writes them in place (TKDBStaticRowValue) or, for computed columns, holds
// what the table manager evaluated (TKDBComputedRowValue).
//
// Encodings of a stored column at its offset in the slot (after the presence byte, 1 = a value,
// 0 = NULL; writing NULL leaves the data bytes as they were):
// - Boolean 1 byte (0/1); SmallInt 2, Integer/Date/Time/year-month interval 4, BigInt/Timestamp/
//   day-time interval 8 (signed little-endian); Float an IEEE double; Decimal an int64 x 10000.
// - Char and GUID text: exactly the declared length, padded with spaces; Byte and GUID bytes: padded
//   with zero bytes. Longer values are cut.
// - VarChar, VarByte: a 16-bit length, then the characters or bytes; the rest of the area is zeroed
//   when a value is written. A longer value raises 1011 "The value would result in truncation" when
//   truncation checking is on, else it is cut to the declared length.
// - BLOB, CLOB: the first block of the content's chain in the BLOB file (32-bit, 0 = none) and the
//   stored size (32-bit); the content itself is kept apart, in a private stream of the value that the
//   table manager loads (through the loader) and stores.
// A NULL value reads as the empty value of its type. A stored length beyond the declared one (a
// damaged slot) reads as the declared length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/kdbrowset.h"
#include "storage/kdbtablelayout.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBRowsetRowValues;

class TKDBStaticRowValue : public TKDBValue {
 public:
  // requires: `row` and `column` outlive the value; `offset` is the column's presence byte.
  TKDBStaticRowValue(TKDBRowsetRowValues& row, const TKDBStoredColumn& column, int32_t offset);

  std::string HolderNoun() const override { return "column"; }
  std::string HolderName() const override { return column_.name; }
  bool HasDeclaredLength() const override;

  bool GetIsNull() const override;
  void SetIsNull(bool is_null) override;
  int64_t GetDataSize() const override;
  TKDBMemoryStream& GetStream() override;
  std::string_view GetStringBuffer() const override;
  std::span<const uint8_t> GetBytesBuffer() const override;
  bool GetBoolean() const override;
  int16_t GetSmallInt() const override;
  int32_t GetInteger() const override;
  int64_t GetBigInt() const override;
  int64_t GetDecimal() const override;
  double GetFloat() const override;
  void SetBytes(std::span<const uint8_t> bytes) override;
  void LoadFromStream(TKDBStream& stream, int64_t size) override;
  void SetBoolean(bool value) override;
  void SetSmallInt(int16_t value) override;
  void SetInteger(int32_t value) override;
  void SetBigInt(int64_t value) override;
  void SetDecimal(int64_t scaled) override;
  void SetFloat(double value) override;
  int64_t GetMemorySize() const override;

  int32_t Offset() const { return offset_; }
  // --- LOB columns: the reference in the slot, and whether the content was changed ---
  int32_t LobFirstBlock() const;
  void SetLobFirstBlock(int32_t block);
  int32_t LobStoredSize() const;
  void SetLobStoredSize(int32_t size);
  bool LobModified() const { return lob_modified_; }
  // After the row was read from a slot: the content is loaded again at its next use.
  void ForgetLob();

 protected:
  // The type is the column's and never changes.
  void ResetData() override {}

 private:
  uint8_t* Presence() const;
  uint8_t* Area() const { return Presence() + 1; }
  // Stores the native bytes of a number type and marks the value present.
  void SetNative(const void* bytes, size_t size);
  template <typename T>
  T Native() const;
  void LoadLob() const;

  TKDBRowsetRowValues& row_;
  const TKDBStoredColumn& column_;
  int32_t offset_;
  int32_t data_size_;
  bool varying_;
  bool lob_;
  mutable TKDBMemoryStream lob_content_;
  mutable bool lob_loaded_ = false;
  bool lob_modified_ = false;
};

// A computed column: holds the value the table manager evaluated for the row.
class TKDBComputedRowValue : public TKDBContainedValue {
 public:
  explicit TKDBComputedRowValue(const TKDBStoredColumn& column) : TKDBContainedValue(column.type), column_(column) {}
  std::string HolderNoun() const override { return "column"; }
  std::string HolderName() const override { return column_.name; }

 private:
  const TKDBStoredColumn& column_;
};

// Loads the content of a LOB column from the BLOB file into `content` (given the value with its
// reference).
using TKDBLobLoader = std::function<void(const TKDBStaticRowValue& value, TKDBMemoryStream& content)>;

class TKDBRowsetRowValues {
 public:
  // requires: `layout` outlives the values. All values start NULL.
  explicit TKDBRowsetRowValues(const TKDBTableStorageLayout& layout);
  TKDBRowsetRowValues(const TKDBRowsetRowValues&) = delete;
  TKDBRowsetRowValues& operator=(const TKDBRowsetRowValues&) = delete;

  int32_t Count() const { return static_cast<int32_t>(values_.size()); }
  TKDBValue& Value(int32_t column) { return *values_[static_cast<size_t>(column)]; }
  const TKDBValue& Value(int32_t column) const { return *values_[static_cast<size_t>(column)]; }
  // The stored value of a column, null for a computed one.
  TKDBStaticRowValue* Stored(int32_t column) const { return stored_[static_cast<size_t>(column)]; }
  const TKDBTableStorageLayout& Layout() const { return layout_; }

  // The slot image: RowSize bytes, of which the values use those after the slot header.
  uint8_t* Slot() { return slot_.data(); }
  const uint8_t* Slot() const { return slot_.data(); }
  int32_t RowSize() const { return static_cast<int32_t>(slot_.size()); }

  bool TruncationCheck() const { return truncation_check_; }
  void SetTruncationCheck(bool check) { truncation_check_ = check; }
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  // The row these values were last read from or stored as (row 0: none).
  const TKDBRowStamp& Stamp() const { return stamp_; }
  void SetStamp(const TKDBRowStamp& stamp) { stamp_ = stamp; }

  // Every value NULL, every data byte 0, no row.
  void Clear();
  // Takes the bytes and the stamp of `slot`, which holds row `stamp.row`.
  void LoadFrom(const uint8_t* slot, const TKDBRowStamp& stamp);
  // Copies the column bytes (everything after the slot header) into `slot`.
  void StoreInto(uint8_t* slot) const;

  const TKDBLobLoader& LobLoader() const { return lob_loader_; }
  void SetLobLoader(TKDBLobLoader loader) { lob_loader_ = std::move(loader); }

 private:
  const TKDBTableStorageLayout& layout_;
  std::vector<uint8_t> slot_;
  std::vector<std::unique_ptr<TKDBValue>> values_;
  std::vector<TKDBStaticRowValue*> stored_;  // per column; null for computed columns
  bool truncation_check_ = true;
  bool modified_ = false;
  TKDBRowStamp stamp_;
  TKDBLobLoader lob_loader_;
};

}  // namespace kdb
