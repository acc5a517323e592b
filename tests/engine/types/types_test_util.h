// Small builders shared by the tests of values and types.
#pragma once

#include <cstdint>

#include "types/kdbtypes.h"

namespace kdb::testing {

inline TKDBTypeDescriptor MakeType(int32_t data_type, int32_t subtype = 0, int32_t length = 0, int32_t scale = 0,
                                   int32_t collation = 0) {
  TKDBTypeDescriptor type;
  type.SetDataType(data_type);
  type.SetSubtype(subtype);
  type.SetLength(length);
  type.SetScale(scale);
  type.SetCollation(collation);
  return type;
}

}  // namespace kdb::testing
