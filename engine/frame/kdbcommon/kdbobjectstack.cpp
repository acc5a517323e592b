#include "frame/kdbcommon/kdbobjectstack.h"

#include <stdexcept>
#include <utility>

namespace kdb {

TKDBObjectStack::~TKDBObjectStack() { Clear(); }

void TKDBObjectStack::Push(std::unique_ptr<TKDBObject> object) {
  if (!object) throw std::invalid_argument("Cannot push a null object on an object stack");
  if (count_ == Capacity()) {
    const size_t grown = items_.size() + kGrowthStep;
    items_.reserve(grown);
    items_.resize(grown);
  }
  items_[static_cast<size_t>(count_)] = std::move(object);
  ++count_;
}

std::unique_ptr<TKDBObject> TKDBObjectStack::Pop() {
  if (count_ == 0) return nullptr;
  --count_;
  return std::move(items_[static_cast<size_t>(count_)]);
}

TKDBObject* TKDBObjectStack::Top() const {
  return count_ == 0 ? nullptr : items_[static_cast<size_t>(count_ - 1)].get();
}

void TKDBObjectStack::Clear() {
  // Each object leaves the stack before it is freed, so a destructor that looks at the stack sees a
  // consistent one.
  while (count_ > 0) Pop().reset();
}

}  // namespace kdb
