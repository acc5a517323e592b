/*
 * Defines the out-of-line members of the node result value; each one writes a single reused string
 * and its NULL flag.
 */
#include "sql/kdbevalvalue.h"

namespace kdb {

TKDBResultValue::TKDBResultValue(const TKDBTypeDescriptor& type, bool declared_length)
    : declared_length_(declared_length) {
  SetType(type);
}

// Clearing on NULL keeps the string's capacity, so the next store does not allocate.
void TKDBResultValue::SetIsNull(bool is_null) {
  if (is_null) data_.clear();
  is_null_ = is_null;
}

TKDBMemoryStream& TKDBResultValue::GetStream() { RaiseConversionError(AsString()); }

void TKDBResultValue::SetBytes(std::span<const uint8_t> bytes) {
  data_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  is_null_ = false;
}

void TKDBResultValue::SetString(std::string_view text) {
  data_.assign(text.data(), text.size());
  is_null_ = false;
}

int64_t TKDBResultValue::GetMemorySize() const {
  return static_cast<int64_t>(sizeof(*this) + data_.capacity());
}

}  // namespace kdb
