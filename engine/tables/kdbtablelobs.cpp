// The table manager: the contents of BLOB and CLOB columns in the BLOB file.
//
// A row slot owns its chains: an insert stores into the chain the slot already has (a reused slot's),
// an update rewrites a changed content in place, and a delete frees the chains and clears the slot's
// references so that a later row in the slot starts new ones. A NULL value keeps the slot's chain and
// stores nothing; an empty value is a chain of size 0.
#include <algorithm>
#include <stdexcept>

#include "files/kdblockmgr.h"
#include "frame/kdberror.h"
#include "tables/kdbtablemgr.h"

namespace kdb {

namespace {

bool IsLobColumn(const TKDBStoredColumn& column) { return !column.computed && column.type.DataType() == TypeLob; }

}  // namespace

bool TKDBTableManager::LayoutHasLobColumns(const TKDBTableStorageLayout& layout) {
  return std::any_of(layout.columns.begin(), layout.columns.end(), IsLobColumn);
}

bool TKDBTableManager::HasLobColumns() const { return LayoutHasLobColumns(Layout()); }

void TKDBTableManager::LoadLob(const TKDBRowsetRowValues& values, const TKDBStaticRowValue& value,
                               TKDBMemoryStream& content) {
  RequireOpen();
  int32_t column = 0;
  while (column < values.Count() && values.Stored(column) != &value) ++column;
  if (column == values.Count() || blobs_ == nullptr) throw std::logic_error("The value is no LOB column of the row");
  const bool read = locks_ != nullptr && locks_->LockObject(table_, lkRead);
  try {
    blobs_->RefreshIfShared();
    blobs_->Load(Layout().columns[static_cast<size_t>(column)], values.Stamp().version, value.LobFirstBlock(),
                 content);
  } catch (...) {
    if (read) locks_->UnlockObject(table_, lkRead);
    throw;
  }
  if (read) locks_->UnlockObject(table_, lkRead);
}

void TKDBTableManager::CheckLobSizes(const TKDBRowsetRowValues& values, bool inserting) const {
  const auto& columns = Layout().columns;
  for (int32_t column = 1; column < values.Count(); ++column) {
    TKDBStaticRowValue* value = values.Stored(column);
    if (value == nullptr || !IsLobColumn(columns[static_cast<size_t>(column)])) continue;
    if (!inserting && !value->LobModified()) continue;
    // Reading the size loads a content not yet loaded, while the values still name the row it is in.
    if (!value->GetIsNull() && value->GetDataSize() > storage_->settings.max_lob_size) {
      RaiseError(emValue, {"column", columns[static_cast<size_t>(column)].name,
                           "The value is larger than the maximum LOB size of " +
                               std::to_string(storage_->settings.max_lob_size) + " bytes"});
    }
  }
}

bool TKDBTableManager::StoreLobs(TKDBRowsetRowValues& values, const TKDBRowsetRowValues* old, int32_t version) {
  const auto& columns = Layout().columns;
  bool changed = false;
  for (int32_t column = 1; column < values.Count(); ++column) {
    TKDBStaticRowValue* value = values.Stored(column);
    if (value == nullptr || !IsLobColumn(columns[static_cast<size_t>(column)])) continue;
    const int32_t first_block = old != nullptr ? old->Stored(column)->LobFirstBlock() : value->LobFirstBlock();
    int32_t stored_size = 0;
    int32_t block = first_block;
    if (old != nullptr && !value->LobModified()) {
      stored_size = old->Stored(column)->LobStoredSize();
    } else if (!value->GetIsNull()) {
      block = blobs_->Store(columns[static_cast<size_t>(column)], version, first_block, value->GetStream(),
                            stored_size);
    }
    changed = changed || block != value->LobFirstBlock() || stored_size != value->LobStoredSize();
    value->SetLobFirstBlock(block);
    value->SetLobStoredSize(stored_size);
  }
  return changed;
}

void TKDBTableManager::FreeLobs(TKDBRowsetRowValues& old) {
  const auto& columns = Layout().columns;
  bool freed = false;
  for (int32_t column = 1; column < old.Count(); ++column) {
    TKDBStaticRowValue* value = old.Stored(column);
    if (value == nullptr || !IsLobColumn(columns[static_cast<size_t>(column)]) || value->LobFirstBlock() == 0) {
      continue;
    }
    blobs_->Free(value->LobFirstBlock());
    value->SetLobFirstBlock(0);
    value->SetLobStoredSize(0);
    freed = true;
  }
  if (freed) rows_->Update(old.Stamp().row, old);
}

}  // namespace kdb
