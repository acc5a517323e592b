/*
 * Moves a position over the slots of a row file: every move goes through Seek, which reads slot
 * after slot in one direction until ReadRow finds a live one and loads it into the shared values,
 * or stops just past the end it ran into. Locate is a linear scan from the first row.
 */
#include "storage/kdbrownavigator.h"

#include <algorithm>
#include <stdexcept>

#include "types/kdbvalue.h"

namespace kdb {

TKDBRowsetNavigator::TKDBRowsetNavigator(TKDBRowsetManager& rows, TKDBRowsetRowValues& values)
    : rows_(rows), values_(values) {}

bool TKDBRowsetNavigator::Seek(int32_t row, int32_t direction) {
  const int32_t blocks = rows_.BlockCount();
  for (; row >= 1 && row <= blocks; row += direction) {
    if (rows_.ReadRow(row, values_, true, direction)) {
      position_ = row;
      return true;
    }
  }
  // blocks + 1 is the Eof position and 0 the Bof one, so Next and Prior can tell the ends apart.
  position_ = direction > 0 ? blocks + 1 : 0;
  return false;
}

bool TKDBRowsetNavigator::First() { return Seek(1, 1); }

bool TKDBRowsetNavigator::Last() { return Seek(rows_.BlockCount(), -1); }

bool TKDBRowsetNavigator::Next() {
  if (Eof()) return false;
  return Seek(position_ + 1, 1);
}

bool TKDBRowsetNavigator::Prior() {
  if (Bof()) return false;
  // When the file has shrunk since the position was set, the clamp starts the backward scan at the
  // current last slot.
  return Seek(std::min(position_, rows_.BlockCount() + 1) - 1, -1);
}

bool TKDBRowsetNavigator::GoTo(int32_t row) {
  if (row > rows_.BlockCount()) return Last();
  return Seek(row <= 0 ? 1 : row, 1);
}

bool TKDBRowsetNavigator::Matches(const std::vector<int32_t>& columns,
                                  const std::vector<const TKDBValue*>& keys) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    const TKDBValue& value = values_.Value(columns[i]);
    if (value.Compare(*keys[i], 0, value.Collation(), false) != 0) return false;
  }
  return true;
}

bool TKDBRowsetNavigator::Locate(const std::vector<int32_t>& columns, const std::vector<const TKDBValue*>& keys) {
  if (columns.size() != keys.size()) throw std::invalid_argument("Locate needs one key per column");
  for (bool found = First(); found; found = Next()) {
    if (Matches(columns, keys)) return true;
  }
  return false;
}

}  // namespace kdb
