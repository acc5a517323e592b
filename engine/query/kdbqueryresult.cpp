/*
 * Builds the temporary table that holds an insensitive result, writes its rows, opens the cursor
 * that reads them and drops the table. The constructor picks a free table name, decides each
 * result column's stored name and type, creates the table with its DISTINCT and ORDER BY indexes,
 * and records where each result column sits in the table's layout. Value and Insert then fill and
 * write one row at a time through a single reusable row buffer. KeepRange trims the rows already
 * written to a RANGE, OpenCursor gives the read-only cursor, and the destructor drops the table.
 */
#include "query/kdbqueryresult.h"

#include <algorithm>
#include <atomic>

#include "catalog/kdbcatalog.h"
#include "catalog/kdbcatalogcolumns.h"
#include "config/kdbobjmgr.h"
#include "cursors/kdblocalcursor.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "sql/kdbexpr.h"
#include "sql/kdbexprcodes.h"
#include "sql/kdbvalidate.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

namespace {

constexpr std::string_view kDistinctIndex = "__Distinct";
constexpr std::string_view kOrderIndex = "__OrderBy";
constexpr std::string_view kResultCursorName = "Query";
constexpr std::string_view kGeneratedColumn = "__Column";

// A name no table of the database has: the session's temporary tables share the catalog.
std::string FreeTableName(TKDBLocalDatabaseManager& database) {
  // The counter is shared by every database in the process and only increases, so each try gives a
  // new number; the loop moves past names that a table already holds.
  static std::atomic<int64_t> counter{0};
  for (;;) {
    std::string name = "__Query" + std::to_string(++counter);
    if (database.Catalog().DefaultSchema().FindTable(name) == nullptr) return name;
  }
}

// The type a result column is stored with: a text or byte string of unknown length (LIST, a parameter
// of unknown type) takes the longest a column may have, a longer one becomes a LOB.
TKDBTypeDescriptor StorableType(TKDBTypeDescriptor type) {
  // An unknown type becomes a varying text string, and the length test below then sets its length.
  if (type.DataType() == TypeUnknown) {
    type.SetDataType(TypeCharacter);
    type.SetSubtype(SubtypeVarying);
  }
  if (type.DataType() != TypeCharacter && type.DataType() != TypeBinary) return type;
  // Example: a text type longer than kMaxColumnLength becomes a CLOB of length 0, a byte type a
  // LOB of subtype 0; one shorter than kMinColumnLength is widened to a varying string of
  // kMaxColumnLength.
  if (type.Length() < kMinColumnLength) {
    type.SetSubtype(SubtypeVarying);
    type.SetLength(kMaxColumnLength);
  } else if (type.Length() > kMaxColumnLength) {
    const bool text = type.DataType() == TypeCharacter;
    type.SetDataType(TypeLob);
    type.SetSubtype(text ? SubtypeClob : 0);
    type.SetLength(0);
  }
  return type;
}

}  // namespace

TKDBQueryResultTableManager::TKDBQueryResultTableManager(TKDBLocalDatabaseManager& database,
                                                         const std::vector<TKDBResultColumn>& columns, bool distinct,
                                                         const std::vector<TKDBResultOrder>& order)
    : database_(database), name_(FreeTableName(database)), distinct_(distinct), ordered_(!order.empty()) {
  // A result column whose name a table column cannot have is stored under a generated name and shown
  // under its own by the result cursor.
  shown_names_.emplace_back(kRowIdentifierName);
  // shown_names_ starts with the hidden row ID's name so its size can match the cursor's column
  // count, which OpenCursor checks; stored_names_ holds only the result columns.
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& name = columns[i].name;
    // A name equal by SameText to an earlier stored name, invalid as an identifier, or too long is
    // stored as "__Column" plus its 1-based position, so a third column "COUNT(*)" becomes
    // "__Column3". An ORDER BY-only column has an empty name and is shown under its stored name.
    const bool taken = std::any_of(stored_names_.begin(), stored_names_.end(),
                                   [&](const std::string& other) { return SameText(other, name); });
    const bool storable =
        !taken && IsValidIdentifier(name) && name.size() <= static_cast<size_t>(kMaxObjectNameLength);
    stored_names_.push_back(storable ? name : std::string(kGeneratedColumn) + std::to_string(i + 1));
    shown_names_.push_back(name.empty() ? stored_names_.back() : name);
  }
  database_.CreateTable(
      name_,
      [&](TKDBBaseTable& table) {
        const std::vector<std::string>& names = stored_names_;
        for (size_t i = 0; i < columns.size(); ++i) {
          const TKDBTypeDescriptor type = StorableType(columns[i].type);
          table.AddColumn(names[i], type.DataType(), type.Subtype(), type.Length(), type.Scale())
              .SetType(type.DataType(), type.Subtype(), type.Length(), type.Scale(), type.Collation());
        }
        // The DISTINCT index covers every stored column, including the ones only the ORDER BY
        // needs.
        if (distinct) table.AddIndex(std::string(kDistinctIndex), names);
        if (!order.empty()) {
          std::vector<std::string> ordered;
          // item.column indexes the result columns, so the order index lists their stored names in
          // ORDER BY order, each with its own direction.
          for (const TKDBResultOrder& item : order) ordered.push_back(names[static_cast<size_t>(item.column)]);
          TKDBIndex& index = table.AddIndex(std::string(kOrderIndex), ordered);
          for (size_t i = 0; i < order.size(); ++i) index.Columns().At(static_cast<int32_t>(i)).SetDescending(order[i].descending);
        }
      },
      true);
  TKDBTableManager& table = Table();
  row_ = table.NewValues();
  const auto& stored = table.Layout().columns;
  // Layout column 0 is skipped as the hidden row ID, and a name that is not found leaves -1.
  for (const std::string& name : stored_names_) {
    int32_t place = -1;
    for (size_t c = 1; c < stored.size() && place < 0; ++c) {
      if (SameText(stored[c].name, name)) place = static_cast<int32_t>(c);
    }
    places_.push_back(place);
  }
  // This runs after creation, because the index's position comes from the table's layout.
  if (distinct_) distinct_index_ = IndexPosition(std::string(kDistinctIndex));
}

TKDBQueryResultTableManager::~TKDBQueryResultTableManager() {
  try {
    // The drop is skipped when the database has closed or the table is already gone.
    if (database_.IsOpen() && database_.Catalog().DefaultSchema().FindTable(name_) != nullptr) database_.DropTable(name_);
  } catch (...) {
    // The database drops its temporary tables when it closes.
  }
}

// The table manager is looked up by name on each call rather than held.
TKDBTableManager& TKDBQueryResultTableManager::Table() { return database_.TableManagers().Open(name_); }

// Names are compared exactly; the result is -1 when the table has no such index.
int32_t TKDBQueryResultTableManager::IndexPosition(const std::string& name) {
  const auto& indexes = Table().Layout().indexes;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

TKDBValue& TKDBQueryResultTableManager::Value(int32_t column) { return row_->Value(places_[static_cast<size_t>(column)]); }

bool TKDBQueryResultTableManager::Insert() {
  TKDBTableManager& table = Table();
  if (distinct_) {
    std::vector<const TKDBValue*> key;
    // The key is the whole row in stored order, matching the DISTINCT index's columns. A nonzero
    // FindKey means an equal row is already there, so nothing is written.
    for (const int32_t place : places_) key.push_back(&row_->Value(place));
    if (table.FindKey(distinct_index_, key) != 0) return false;
  }
  // row_ is reused: its values stay after the write until the caller sets them again.
  table.Insert(*row_);
  return true;
}

void TKDBQueryResultTableManager::KeepRange(int64_t first, int64_t last) {
  // This is a writable cursor, which DeleteRow needs. It reads in the ORDER BY index when there is
  // one, so positions follow the result's order.
  TKDBLocalCursor& cursor = TKDBLocalCursor::Open(database_, name_, false);
  try {
    if (ordered_) cursor.SetActiveIndex(IndexPosition(std::string(kOrderIndex)));
    int64_t position = 1;
    // position counts every row visited, whether deleted or kept. After DeleteRow the cursor
    // stands on the next row, so only Eof is checked. Example: six rows with first 3 and last 4
    // delete rows 1, 2, 5 and 6.
    for (bool on = cursor.First(); on; ++position) {
      if (position < first || position > last) {
        cursor.DeleteRow();
        on = !cursor.Eof();
      } else {
        on = cursor.Next();
      }
    }
  } catch (...) {
    // The cursor is closed on both paths, so an error does not leave it open in the session.
    TKDBLocalCursor::Close(cursor);
    throw;
  }
  TKDBLocalCursor::Close(cursor);
}

TKDBLocalCursor& TKDBQueryResultTableManager::OpenCursor() {
  TKDBLocalCursor& cursor = TKDBLocalCursor::Open(database_, name_, true);
  cursor.SetLabel(std::string(kResultCursorName));
  // Names are set only when shown_names_, row ID included, matches the cursor's columns; otherwise
  // the stored names show.
  if (shown_names_.size() == static_cast<size_t>(cursor.ColumnCount())) cursor.SetColumnNames(shown_names_);
  if (ordered_) cursor.SetActiveIndex(IndexPosition(std::string(kOrderIndex)));
  return cursor;
}

int32_t OrderByPosition(const TKDBExprToken& item_expression, size_t columns) {
  if (item_expression.Kind() != nkConstant) return -1;
  const std::string& text = item_expression.Text();
  // At most nine digits are allowed, so stoul cannot overflow. Example: with three columns "2"
  // gives 1, while "0" and "4" give -1.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  const size_t position = std::stoul(text);
  return position >= 1 && position <= columns ? static_cast<int32_t>(position - 1) : -1;
}

}  // namespace kdb
