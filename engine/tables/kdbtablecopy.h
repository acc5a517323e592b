// A table copied into fresh files and the copy exchanged for the table's own files: how OPTIMIZE
// compacts a table and ALTER TABLE gives it a new structure.
//
// The copy's files are made in a folder beside the table's, "<table>.KDBCopy/" in the table's folder,
// under the table's own file names, so that everything the copy reports names the table. Every live
// row goes into the copy by insert with its row ID kept, in the order of one of the table's indexes
// (or of its row numbers), so the copy has no free slots, no unused BLOB blocks and index pages filled
// in key order. The copy's header then takes the table's last row ID, last version and identity values
// (or the larger ones the copy reached): no row ID or identity value is ever handed out twice.
//
// Exchange journal "<table>.KDBXch" in the table's folder: the uint32 structure number of the copy's
// files. It is written and flushed once the copy is complete and flushed. The exchange then deletes
// each of the table's files and renames the copy's file of that kind to its name (a kind the copy lacks
// is only deleted), removes the copy's folder and deletes the journal. A process killed anywhere
// leaves either no journal (the table's files untouched; a copy left behind is replaced by the next
// one) or a journal that FinishExchange completes: forward when the table's structure number (the
// catalog's) equals the journal's, since the copy is then what the table is to be; backward otherwise
// (the copy is deleted). An ALTER writes the journal before it commits the new structure to the
// catalog, an OPTIMIZE keeps the structure number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tables/kdbtablemgr.h"

namespace kdb {

// What the copy takes from the table.
struct TKDBTableCopyPlan {
  // Per column of the copy's layout: the table's column whose value it takes (converted to the copy
  // column's type), or -1 for none (NULL unless `fill` gives it a value). Column 0, the row ID, takes the table's row ID.
  std::vector<int32_t> sources;
  // The table's index whose order the rows are copied in; -1: the order of the row numbers.
  int32_t order_index = -1;
  // Columns of the copy without a source that take a value of their own (a new column's default),
  // from the copied row.
  std::map<int32_t, std::function<void(TKDBRowsetRowValues& row, TKDBValue& value)>> fill;
  // Identity columns of the copy (by position) whose sequence restarts: the next value they hand out.
  std::map<int32_t, int32_t> restart;
  // What a row that cannot be copied stops: "alteration" or "optimization" (in "The <noun> could not
  // complete due to an error with the row <row ID> (<error>)").
  std::string noun = "optimization";
  // The managers of the tables the copy's foreign keys refer to (none: the copy itself).
  TKDBTableManager::TResolver resolver;
};

// Reports a value that did not convert to its column's new type: the column, the row ID and the
// conversion error's text. The value is copied as NULL.
using TKDBCopyReport = std::function<void(const std::string& column, int32_t row_id, const std::string& error)>;

// The storage of the copy of the table `table` with the layout `layout` (the table's own for OPTIMIZE):
// the same files, settings and session in the copy's folder.
TKDBTableStorage CopyStorageOf(const TKDBTableStorage& table, const TKDBTableStorageLayout& layout);

// Makes the copy's files (replacing a copy left behind), copies the rows of `source` as `plan` says
// and the header counters, and flushes the copy to disk. `rules` are the copy's (the checks of the new
// structure run on every row, reported as "Checking constraints"; identity values are kept). Progress
// (the percentage of the rows copied) is reported through the copy storage's session; when the session
// asks to stop, EKDBAbortException "The <noun> of the <kind> <name> did not complete" ends the copy. A
// row that fails raises its error's code with the text naming the row ID and the error (as
// `plan.noun` says); on any failure the copy is deleted and the table is untouched.
// requires: `source` is open exclusively.
void CopyTable(TKDBTableManager& source, TKDBTableStorage copy, TKDBTableRules rules, const TKDBTableCopyPlan& plan,
               const TKDBCopyReport& report);

// Writes and flushes the exchange journal of the copy `copy` (made by CopyTable).
void WriteExchangeJournal(const TKDBTableStorage& copy);
// Exchanges the copy's files for the table's and deletes the journal. requires: the table's files are
// closed and the table is held exclusively.
void ExchangeFiles(const TKDBTableStorage& copy);
// Deletes the copy's files and folder and the journal (a copy that is not to be used).
void DiscardCopy(const TKDBTableStorage& copy);
// Whether the table stored as `table` has an exchange journal or a copy's files.
bool HasUnfinishedCopy(const TKDBTableStorage& table);
// Completes the exchange a killed process left behind for the table stored as `table` (the catalog's
// current structure), as described above; a copy without a journal is deleted. True when there was
// anything to do.
bool FinishExchange(const TKDBTableStorage& table);

}  // namespace kdb
