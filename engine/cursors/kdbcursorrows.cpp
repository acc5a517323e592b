// Row locks and row changes of the local cursor: every change goes through the table manager with the
// position record the cursor read the row with, so that the manager sees whether it changed since.
#include "catalog/kdbcatalog.h"
#include "cursors/kdbcursorfilters.h"
#include "cursors/kdblocalcursor.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "storage/kdbindexnav.h"
#include "tables/kdbrowexpr.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

void TKDBLocalCursor::RequireWritable() const {
  if (read_only_) RaiseCursor("An attempt was made to update a read-only cursor");
}

void TKDBLocalCursor::RequireOnRow() const {
  if (position_.status != rsOnRow) RaiseCursor("The cursor is not positioned on a row");
}

void TKDBLocalCursor::LoadDefaults() {
  defaults_.clear();
  defaults_.resize(static_cast<size_t>(ColumnCount()));
  const TKDBBaseTable* table = database_.Catalog().DefaultSchema().FindTable(name_);
  if (table == nullptr) return;
  for (int32_t c = 1; c < table->Columns().Count() && c < ColumnCount(); ++c) {
    const TKDBColumnDefinition& definition = table->Columns().At(c).Definition();
    if (definition.has_default && !definition.identity && !definition.computed) {
      defaults_[static_cast<size_t>(c)] =
          std::make_unique<TKDBRowExpression>(table_->Layout(), definition.default_expression);
    }
  }
}

// ----- Row locks -----

void TKDBLocalCursor::LockRow() {
  TKDBTableManager& table = Table();
  RequireOnRow();
  if (locked_rows_.count(position_.row) != 0) return;
  table.LockRow(Handle(), position_.row);
  locked_rows_.insert(position_.row);
}

void TKDBLocalCursor::UnlockRow() {
  TKDBTableManager& table = Table();
  RequireOnRow();
  // Only the rows this cursor locked: another cursor of the session keeps its own.
  if (locked_rows_.count(position_.row) == 0) RaiseError(emRowUnlock, {table.Layout().kind_text, name_});
  locked_rows_.erase(position_.row);
  table.UnlockRow(position_.row);
}

void TKDBLocalCursor::UnlockAllRows() {
  TKDBTableManager& table = Table();
  locked_rows_.clear();
  table.UnlockCursorRows(Handle());
}

// ----- Row changes -----

void TKDBLocalCursor::CancelNewRow() {
  if (position_.status != rsNewRow) return;
  Reading(*table_, [&]() -> int64_t {
    Restore(before_new_);
    return true;
  });
}

void TKDBLocalCursor::InitializeRow() {
  Table();
  RequireWritable();
  CancelNewRow();
  before_new_ = Save();
  values_->Clear();
  for (size_t c = 0; c < defaults_.size(); ++c) {
    if (defaults_[c]) values_->Value(static_cast<int32_t>(c)).Assign(defaults_[c]->Evaluate(*values_));
  }
  position_ = {};
  position_.status = rsNewRow;
}

bool TKDBLocalCursor::GetCurrentRow() {
  TKDBTableManager& table = Table();
  if (position_.status != rsOnRow) return false;
  const int32_t row = position_.row;
  return Reading(table, [&]() -> int64_t {
    values_->SetStamp({});  // read again even when the values say they hold the row
    return Land(row) && SyncNavigator();
  });
}

void TKDBLocalCursor::CancelRow() {
  Table();
  if (position_.status == rsNewRow) {
    CancelNewRow();
    return;
  }
  GetCurrentRow();
}

void TKDBLocalCursor::InsertRow() {
  TKDBTableManager& table = Table();
  RequireWritable();
  if (position_.status != rsNewRow) RaiseCursor("The row must be initialized before it is inserted");
  if (!filters_->Admit(*values_)) RaiseError(emCursorConstraint, {});
  const int32_t row = table.Insert(*values_);
  Reading(table, [&]() -> int64_t {
    // A row cancelled by a trigger, or one outside the range or the filters, leaves the cursor where it
    // was.
    if (row != 0) filters_->Recheck(table, row);
    if (row == 0 || !Land(row) || !SyncNavigator()) Restore(before_new_);
    return true;
  });
}

void TKDBLocalCursor::UpdateRow() {
  TKDBTableManager& table = Table();
  RequireWritable();
  RequireOnRow();
  const TKDBRowStamp remembered{position_.row, position_.version, position_.update_counter};
  if (!filters_->Admit(*values_)) RaiseError(emCursorConstraint, {});
  table.Update(*values_, remembered);
  const bool within = Reading(table, [&]() -> int64_t {
    values_->SetStamp({});
    filters_->Recheck(table, remembered.row);
    return Land(remembered.row) && SyncNavigator();
  });
  // A row whose new key left the range or the filters: the cursor starts again.
  if (!within) First();
}

void TKDBLocalCursor::DeleteRow() {
  TKDBTableManager& table = Table();
  RequireWritable();
  RequireOnRow();
  const TKDBRowStamp remembered{position_.row, position_.version, position_.update_counter};
  if (!table.Delete(remembered)) return;
  if (locked_rows_.erase(remembered.row) != 0) table.UnlockRow(remembered.row);
  Reading(table,
          [&]() -> int64_t { return index_ < 0 ? StepRows(remembered.row, 1) : LandIndexed(navigator_->Next(), 1); });
}

}  // namespace kdb
