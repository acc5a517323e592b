// The table that the table peer and its tests share: "Items" with the row ID, a VarChar(20) name and
// a BLOB "Notes", and one non-unique index "ByName" on the name.
#pragma once

#include <cstdint>
#include <string>

#include "storage/kdbtablelayout.h"

namespace kdb::testing {

inline TKDBStoredColumn Column(const std::string& name, int32_t data_type, int32_t subtype = 0, int32_t length = 0) {
  TKDBStoredColumn column;
  column.name = name;
  column.type.SetDataType(data_type);
  column.type.SetSubtype(subtype);
  column.type.SetLength(length);
  return column;
}

inline TKDBTableStorageLayout ItemsLayout() {
  TKDBTableStorageLayout layout;
  layout.table_name = "Items";
  layout.columns = {Column("__RowID", TypeInteger), Column("Name", TypeCharacter, 0, 20), Column("Notes", TypeLob)};
  layout.indexes = {TKDBStoredIndex{"ByName", {{1, false, 0}}, false}};
  return layout;
}

inline constexpr int32_t kItemName = 1;
inline constexpr int32_t kItemNotes = 2;

// The content of the `index`th BLOB value that the peer's "bstall" stores: `size` bytes of a pattern.
inline std::string PeerBlobValue(int32_t index, int32_t size) {
  std::string value(static_cast<size_t>(size), '\0');
  for (int32_t at = 0; at < size; ++at) value[static_cast<size_t>(at)] = static_cast<char>((at * 7 + index * 13) % 251);
  return value;
}

}  // namespace kdb::testing
