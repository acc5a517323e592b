// The plan lines of a prepared filter: one line per condition in the order the conditions are
// evaluated, saying whether an index or a row-by-row scan answers it, with its estimated keys or rows
// and, when costs are shown, its estimated cost written as a byte size. Shared by cursor filters and
// the WHERE clauses of queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdb {

enum TKDBAccessKind {
  akIndexScan,      // the condition's rows come from an index
  akRowScan,        // the condition is tested on each candidate row
  akRowScanCheaper  // an index could answer it, but testing the fewer candidate rows costs less
};

// One condition of a prepared filter.
struct TKDBAccessLine {
  TKDBAccessKind kind = akRowScan;
  std::string table;
  std::string index;     // index scans: the index's name
  int64_t count = 0;     // keys read (index scans) or rows tested (row scans)
  int64_t cost = 0;      // bytes to read
  int32_t partial = 0;   // above 0: a prefix range on that many characters
  std::vector<std::string> hint_columns;  // row scans that no index could answer: their columns
};

// "1023B", "1KB", "1.5KB", "2.25MB": below 1,024 the bytes, otherwise in units of 1,024 with at most two
// decimals (trailing zeros dropped).
std::string FormatByteSize(int64_t bytes);

// The lines of `conditions`; with `show_costs` the long forms with counts and costs. A row scan that no
// index could answer is followed by a hint to create an index on its columns.
std::vector<std::string> AccessPlanLines(const std::vector<TKDBAccessLine>& conditions, bool show_costs);

}  // namespace kdb
