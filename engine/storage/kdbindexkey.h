// TKDBIndexKeyValues: the key of one index, built from a row (or from search values, or from a word
// for a text index) and compared in the order the index keeps its entries.
//
// Key data is, for each index column in order, the column's presence byte (1 a value, 0 NULL) and its
// data area exactly as the row file stores it (storage/kdbrowvalues.h): fixed types at their size,
// fixed text padded, varying text and bytes as a 16-bit length with room for the declared length. A
// text index has one key column, the word, stored as VarChar of the index's word length. Key data of
// a row is therefore a copy of the row slot's bytes of those columns.
//
// Order: column by column through TKDBValue::Compare under the index column's collation, the result
// reversed for a descending column; NULL sorts before every value in either direction. A comparison
// may look at only the first columns of a key, and limit the last of them to a number of characters
// (a partial key).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/kdbrowvalues.h"
#include "storage/kdbtablelayout.h"

namespace kdb {

class TKDBValue;

class TKDBIndexKeyValues {
 public:
  // requires: `index` names stored columns of `table` (the layout outlives nothing here: what the key
  // needs is copied).
  TKDBIndexKeyValues(const TKDBTableStorageLayout& table, const TKDBStoredIndex& index);
  TKDBIndexKeyValues(const TKDBIndexKeyValues&) = delete;
  TKDBIndexKeyValues& operator=(const TKDBIndexKeyValues&) = delete;

  const std::string& Name() const { return name_; }
  bool Unique() const { return unique_; }
  bool Text() const { return text_; }
  int32_t KeySize() const { return key_size_; }
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }

  // The key of a row held in `row` (values of the index's table). requires: not a text index.
  void BuildFromRow(const TKDBRowsetRowValues& row, uint8_t* key) const;
  // The key from search values for the first values.size() columns (converted to the columns' types;
  // the rest NULL). A text value longer than its column is cut rather than refused.
  void BuildFromValues(const std::vector<const TKDBValue*>& values, uint8_t* key);
  // The key of one word of a text index (cut to the word length).
  void BuildFromWord(std::string_view word, uint8_t* key);

  // -1, 0 or 1 as key `a` orders before, with or after key `b` over their first `columns` columns, the
  // last of them limited to `partial_length` characters when above 0.
  int Compare(const uint8_t* a, const uint8_t* b, int32_t columns, int32_t partial_length) const;
  int Compare(const uint8_t* a, const uint8_t* b) const { return Compare(a, b, ColumnCount(), 0); }
  // The value of key column `column` of `key` (valid until the next call).
  const TKDBValue& ColumnValue(const uint8_t* key, int32_t column);

 private:
  struct KeyColumn {
    int32_t key_offset = 0;  // presence byte in the key
    int32_t row_offset = 0;  // presence byte in the row slot
    int32_t size = 0;        // 1 + data size
    bool descending = false;
    int32_t collation = 0;
  };

  std::string name_;
  bool unique_;
  bool text_;
  int32_t key_size_ = 0;
  std::vector<KeyColumn> columns_;
  // The key columns as a layout of their own, so that key data reads and writes through row values
  // whose slot holds the key after the slot header.
  TKDBTableStorageLayout key_layout_;
  mutable TKDBRowsetRowValues left_;
  mutable TKDBRowsetRowValues right_;
};

}  // namespace kdb
