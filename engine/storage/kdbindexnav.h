// TKDBIndexNavigator: walks one index's entries in key order (and row-ID order within a key), within
// an optional range of keys.
//
// Positions: before the first entry (Bof), on an entry, or after the last (Eof); an empty index is at
// both ends. Moves walk the leaf chain. The navigator holds no page between calls: it remembers its
// leaf, its place there and a copy of the entry, and when the page no longer holds that entry (the
// index changed, or another process's writes were read since) it finds the entry again from the root.
// A leaf chain that does not lead on in key order (a damaged file) raises 601 instead of looping.
//
// Range: a start key and an end key, each over its first columns (the last one possibly limited to a
// number of characters); First, Last, Next and Prior stay within [start, end].
#pragma once

#include <cstdint>
#include <vector>

#include "storage/kdbindex.h"

namespace kdb {

class TKDBValue;

class TKDBIndexNavigator {
 public:
  // requires: `indexes` outlives the navigator; `index` is one of its indexes.
  TKDBIndexNavigator(TKDBIndexManager& indexes, int32_t index);

  // Each returns true when it stands on an entry afterwards.
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  // Stands on the first entry whose key is not less than `values` (the first values.size() columns,
  // the last limited to `partial_length` characters when above 0). Returns whether that entry's key
  // equals them, or with `near` whether it stands on any entry.
  bool Find(const std::vector<const TKDBValue*>& values, int32_t partial_length, bool near);
  // Limits moves to keys from `start` to `end` (an empty list leaves that side open). Positions at Bof.
  void SetRange(const std::vector<const TKDBValue*>& start, int32_t start_partial,
                const std::vector<const TKDBValue*>& end, int32_t end_partial);
  void CancelRange();

  bool Bof() const { return state_ == kBof; }
  bool Eof() const { return state_ == kEof; }
  // The current entry: its row number, row ID (0 in a unique index) and key data.
  int32_t RowNumber() const { return state_ == kOn ? pointer_ : 0; }
  int32_t RowID() const { return row_id_; }
  const uint8_t* Key() const { return key_.data(); }

 private:
  enum State { kBof, kOn, kEof };
  struct Limit {
    std::vector<uint8_t> key;
    int32_t columns = 0;
    int32_t partial = 0;
  };

  void MakeLimit(Limit& limit, const std::vector<const TKDBValue*>& values, int32_t partial);
  bool Empty() const { return indexes_.Header(index_).root == 0; }
  // Stands on entry `entry` of leaf `leaf`, or the nearest one in `direction` (1 on, -1 back).
  bool Settle(int32_t leaf, int32_t entry, int32_t direction);
  bool Edge(bool last);
  bool Seek(const Limit& limit, int32_t mode, int32_t direction);
  // True when the page still holds the current entry where it was.
  bool StillThere();
  bool Step(int32_t direction);
  bool WithinRange();

  TKDBIndexManager& indexes_;
  int32_t index_;
  State state_ = kBof;
  int32_t leaf_ = 0;
  int32_t entry_ = 0;
  std::vector<uint8_t> key_;
  int32_t row_id_ = 0;
  int32_t pointer_ = 0;
  Limit start_;
  Limit end_;
  std::vector<TKDBIndexLevel> path_;
};

}  // namespace kdb
