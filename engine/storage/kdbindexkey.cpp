/*
 * Builds an index's key data from a row slot, from search values or from a word, and compares two
 * keys column by column. The constructor derives a small layout of just the key columns. Over that
 * layout sit two row-value buffers, left_ and right_, that read and write key data placed right
 * after their slot header. BuildFromValues and BuildFromWord write through left_, ColumnValue
 * reads through right_, and Compare copies each non-null column into both before comparing.
 * Because these buffers are shared scratch space, a value from ColumnValue lasts only until the
 * next build, compare or ColumnValue call.
 */
#include "storage/kdbindexkey.h"

#include <cstring>
#include <stdexcept>

#include "storage/kdbrowset.h"
#include "types/kdbvalue.h"
#include "types/kdbvalueorder.h"

namespace kdb {

namespace {

// The key data lies in the values' slot right after the slot header.
constexpr int32_t kKeyAt = TKDBRowsetRow::kHeaderSize;

// Each index column must be a stored column of the table. A text index keeps only its first
// column, retyped as varying text of the word length, so its key is the word alone.
TKDBTableStorageLayout KeyLayoutOf(const TKDBTableStorageLayout& table, const TKDBStoredIndex& index) {
  TKDBTableStorageLayout layout;
  layout.table_name = table.table_name;
  for (const TKDBStoredIndexColumn& indexed : index.columns) {
    if (indexed.column < 0 || indexed.column >= static_cast<int32_t>(table.columns.size()) ||
        table.columns[static_cast<size_t>(indexed.column)].computed) {
      throw std::invalid_argument("An index column must be a stored column of its table");
    }
    TKDBStoredColumn column = table.columns[static_cast<size_t>(indexed.column)];
    column.identity = false;
    if (index.text) {
      // The word: a varying text of the word length.
      column.type = TKDBTypeDescriptor();
      column.type.SetDataType(TypeCharacter);
      column.type.SetSubtype(SubtypeVarying);
      column.type.SetLength(index.word_length);
    }
    // The key column takes the index column's collation, which may differ from the table column's.
    column.type.SetCollation(indexed.collation);
    layout.columns.push_back(column);
    if (index.text) break;
  }
  return layout;
}

}  // namespace

TKDBIndexKeyValues::TKDBIndexKeyValues(const TKDBTableStorageLayout& table, const TKDBStoredIndex& index)
    : name_(index.name),
      unique_(index.unique && !index.text),
      text_(index.text),
      key_layout_(KeyLayoutOf(table, index)),
      left_(key_layout_),
      right_(key_layout_) {
  if (key_layout_.columns.empty()) throw std::invalid_argument("An index needs at least one column");
  // Where each table column starts in a row slot.
  std::vector<int32_t> row_offsets;
  int32_t offset = TKDBRowsetRow::kHeaderSize;
  // Each stored column takes a presence byte plus its data size. A computed column takes no room
  // and gets the offset where the next stored column starts.
  for (const TKDBStoredColumn& column : table.columns) {
    row_offsets.push_back(offset);
    if (!column.computed) offset += 1 + ColumnDataSize(column.type);
  }
  for (size_t i = 0; i < key_layout_.columns.size(); ++i) {
    KeyColumn column;
    column.key_offset = key_size_;
    column.row_offset = row_offsets[static_cast<size_t>(index.columns[i].column)];
    column.size = 1 + ColumnDataSize(key_layout_.columns[i].type);
    column.descending = index.columns[i].descending;
    column.collation = index.columns[i].collation;
    // Key columns are packed back to back: two columns of sizes 5 and 9 get offsets 0 and 5 and
    // make a 14-byte key.
    key_size_ += column.size;
    columns_.push_back(column);
  }
  // With the check off, a value longer than its column is cut instead of refused.
  left_.SetTruncationCheck(false);
  right_.SetTruncationCheck(false);
}

void TKDBIndexKeyValues::BuildFromRow(const TKDBRowsetRowValues& row, uint8_t* key) const {
  const uint8_t* slot = row.Slot();
  for (const KeyColumn& column : columns_) {
    std::memcpy(key + column.key_offset, slot + column.row_offset, static_cast<size_t>(column.size));
  }
}

void TKDBIndexKeyValues::BuildFromValues(const std::vector<const TKDBValue*>& values, uint8_t* key) {
  left_.Clear();
  for (size_t column = 0; column < values.size() && column < columns_.size(); ++column) {
    left_.Value(static_cast<int32_t>(column)).Assign(*values[column]);
  }
  std::memcpy(key, left_.Slot() + kKeyAt, static_cast<size_t>(key_size_));
}

void TKDBIndexKeyValues::BuildFromWord(std::string_view word, uint8_t* key) {
  left_.Clear();
  left_.Value(0).SetString(word);
  std::memcpy(key, left_.Slot() + kKeyAt, static_cast<size_t>(key_size_));
}

int TKDBIndexKeyValues::Compare(const uint8_t* a, const uint8_t* b, int32_t columns, int32_t partial_length) const {
  const int32_t count = std::min(columns, ColumnCount());
  for (int32_t i = 0; i < count; ++i) {
    const KeyColumn& column = columns_[static_cast<size_t>(i)];
    const uint8_t* left = a + column.key_offset;
    const uint8_t* right = b + column.key_offset;
    // A presence byte of 0 means NULL.
    const bool left_null = left[0] == 0;
    const bool right_null = right[0] == 0;
    if (left_null || right_null) {
      // NULL first in both directions: the null order is not reversed.
      const int result = NullOrder(left_null, right_null);
      if (result != 0) return result;
      continue;
    }
    // Only column i is copied into the buffers, at its own offset; the other columns there are
    // left over from earlier calls, but only Value(i) is read.
    std::memcpy(left_.Slot() + kKeyAt + column.key_offset, left, static_cast<size_t>(column.size));
    std::memcpy(right_.Slot() + kKeyAt + column.key_offset, right, static_cast<size_t>(column.size));
    // The partial length applies only to the last compared column. For example, with 2 columns and
    // partial length 3, column 0 is compared whole and column 1 on its first 3 characters.
    const int32_t partial = i == count - 1 ? partial_length : 0;
    const int result = left_.Value(i).Compare(right_.Value(i), partial, column.collation, false);
    if (result != 0) return column.descending ? -result : result;
  }
  return 0;
}

const TKDBValue& TKDBIndexKeyValues::ColumnValue(const uint8_t* key, int32_t column) {
  // The returned value lives in right_, which the next Compare overwrites.
  std::memcpy(right_.Slot() + kKeyAt, key, static_cast<size_t>(key_size_));
  return right_.Value(column);
}

}  // namespace kdb
