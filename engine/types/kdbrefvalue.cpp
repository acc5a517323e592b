/*
 * Implements retargeting of a reference value.
 */
#include "types/kdbrefvalue.h"

namespace kdb {

void TKDBReferenceValue::SetTarget(TKDBValue* target) {
  target_ = target;
  // A null target clears the pointer but keeps the type taken before.
  if (target_ != nullptr) SetType(target_->Type());
}

}  // namespace kdb
