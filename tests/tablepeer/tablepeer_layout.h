// The table that the table peer and its tests share: "Items" with the row ID and a VarChar(20) name,
// and one non-unique index "ByName" on the name.
#pragma once

#include "storage/kdbtablelayout.h"

namespace kdb::testing {

inline TKDBTableStorageLayout ItemsLayout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Items";
  TKDBStoredColumn row_id;
  row_id.name = "__RowID";
  row_id.type.SetDataType(TypeInteger);
  TKDBStoredColumn name;
  name.name = "Name";
  name.type.SetDataType(TypeCharacter);
  name.type.SetLength(20);
  layout.columns = {row_id, name};
  layout.indexes = {TKDBStoredIndex{"ByName", {{1, false, 0}}, false}};
  return layout;
}

inline constexpr int32_t kItemName = 1;

}  // namespace kdb::testing
