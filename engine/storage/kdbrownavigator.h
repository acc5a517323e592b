// TKDBRowsetNavigator: walks the live rows of a row file in row-number order, keeping the current
// row's values.
//
// Positions: before the first row (Bof), on a live row, or after the last row (Eof); a file without
// blocks is at both ends. Free slots are skipped everywhere. Moves read the slots through the file's
// cache, sequential moves with read-ahead of a quarter of the cache, and a row whose slot still has
// the version and update counter the values hold is not copied again.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/kdbrowset.h"
#include "storage/kdbrowvalues.h"

namespace kdb {

class TKDBValue;

class TKDBRowsetNavigator {
 public:
  // requires: `rows` and `values` (values of the same table) outlive the navigator.
  TKDBRowsetNavigator(TKDBRowsetManager& rows, TKDBRowsetRowValues& values);

  // Each returns true when it stands on a row afterwards.
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  // Row `row` when it is live, else the next live row after it; a number beyond the last slot goes
  // to the last row, one <= 0 to the first.
  bool GoTo(int32_t row);
  // The first live row from the first whose `columns` equal `keys` (compared as the engine compares
  // values, under each column's collation; NULL equals NULL).
  bool Locate(const std::vector<int32_t>& columns, const std::vector<const TKDBValue*>& keys);

  bool Bof() const { return position_ <= 0 || rows_.BlockCount() == 0; }
  bool Eof() const { return position_ > rows_.BlockCount(); }
  // The row the navigator stands on, 0 when it is at an end.
  int32_t RowNumber() const { return Bof() || Eof() ? 0 : position_; }
  // Row number, version and update counter of the current row (row 0 at an end).
  TKDBRowStamp Current() const { return RowNumber() == 0 ? TKDBRowStamp() : values_.Stamp(); }
  TKDBRowsetRowValues& Values() { return values_; }

 private:
  // Stands on the first live row from `row` on in `direction` (1 forwards, -1 backwards), or at the
  // end it runs into.
  bool Seek(int32_t row, int32_t direction);
  bool Matches(const std::vector<int32_t>& columns, const std::vector<const TKDBValue*>& keys) const;

  TKDBRowsetManager& rows_;
  TKDBRowsetRowValues& values_;
  int32_t position_ = 0;
};

}  // namespace kdb
