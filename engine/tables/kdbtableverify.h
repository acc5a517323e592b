// Verification and repair of a whole table through its table manager.
//
// The pass reports, through the table storage's session:
//   "Verification of the <kind> <name> started at <time>";
//   the structure of each file (rows, indexes, BLOBs: header, free list and blocks), each step as
//   "Verifying the <kind> <name> - <step>..." (the step as the file names it: "rows (structure-only)",
//   "index <index> (structure-only)", "BLOBs (structure-only)"), each finding as
//   "Verification error for the <kind> <name> file <file> (<finding>) - Fixed" or "- Not Fixed";
//   unless only the structure is asked, "Verifying table contents (logical)" with the progress of the
//   rows: every row slot's BLOB and CLOB references against the BLOB file ("Invalid BLOB block number
//   in the row <n> (<column>)", "Invalid BLOB size ...", "Invalid BLOB row version ..."; repair makes
//   the value NULL and drops the reference), every live row against the table's constraints ("Row <n>
//   deleted (<violation>)"; repair frees it, with its keys and BLOB chains), and every index for each
//   live row's key ("The index <index> is missing a required key (row <n>)"; the index is then
//   damaged);
//   when repairing: the repaired files flushed, then "Rebuilding index <index>" for each damaged index
//   (emptied and given the key of every live row); a row whose key cannot be built is freed ("Row <n>
//   deleted (...)") and every index is rebuilt again, until a pass frees no row;
//   "Verification of the <kind> <name> ended at <time>", then "The <kind> <name> was verified
//   successfully" (a repair: "repaired"), or "The verify of the <kind> <name> did not complete" (a
//   repair: "repair") when the session asked to stop or an error ended it.
//
// Findings never raise; errors of the files (a file that cannot be read at all) do, after the closing
// text. A repair changes only what it reports as fixed.
#pragma once

#include <cstdint>

namespace kdb {

class TKDBTableManager;

struct TKDBTableVerifyResult {
  int32_t found = 0;       // findings reported
  int32_t fixed = 0;       // findings repaired
  bool completed = true;   // false when the session asked to stop
};

// requires: `table` is open; for a repair it is held exclusively and was opened with its storage
// marked as being repaired. A verification holds the table's read lock while it runs.
TKDBTableVerifyResult VerifyTable(TKDBTableManager& table, bool repair, bool structure_only);

}  // namespace kdb
