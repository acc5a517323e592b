/*
 * Derives the byte sizes of a row slot from a layout's column types: each column's data size,
 * whether it carries a 16-bit length, and the slot size summed from them.
 */
#include "storage/kdbtablelayout.h"

namespace kdb {

namespace {

constexpr int32_t kRowSlotHeaderSize = 17;
constexpr int32_t kLobReferenceSize = 8;
constexpr int32_t kVaryingLengthSize = 2;

}  // namespace

bool IsVaryingColumn(const TKDBTypeDescriptor& type) {
  return (type.DataType() == TypeCharacter || type.DataType() == TypeBinary) && type.Subtype() == SubtypeVarying;
}

int32_t ColumnDataSize(const TKDBTypeDescriptor& type) {
  switch (type.DataType()) {
    case TypeCharacter:
    case TypeBinary:
      return type.Length() + (IsVaryingColumn(type) ? kVaryingLengthSize : 0);
    case TypeLob:
      return kLobReferenceSize;
    case TypeUnknown:
      return 0;
    default:
      return GetDataTypeSize(type.DataType(), 0);
  }
}

int32_t RowSizeOf(const std::vector<TKDBStoredColumn>& columns) {
  int32_t size = kRowSlotHeaderSize;
  for (const TKDBStoredColumn& column : columns) {
    if (!column.computed) size += 1 + ColumnDataSize(column.type);
  }
  // Rounds up to a multiple of 8: the 17-byte header plus one varying character column of length
  // 10 (1 + 10 + 2) gives 30, stored as 32.
  return (size + 7) / 8 * 8;
}

}  // namespace kdb
