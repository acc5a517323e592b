// An owning stack of objects (for example the nested trigger states of one statement).
//
// The stack owns every object pushed on it until it is popped; Clear and destruction free the objects
// top first. The slot array grows in steps of 8 entries. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/kdbcommon/kdbobject.h"

namespace kdb {

class TKDBObjectStack {
 public:
  static constexpr int32_t kGrowthStep = 8;

  TKDBObjectStack() = default;
  TKDBObjectStack(const TKDBObjectStack&) = delete;
  TKDBObjectStack& operator=(const TKDBObjectStack&) = delete;
  ~TKDBObjectStack();

  // Takes ownership of `object` (must not be null: std::invalid_argument).
  void Push(std::unique_ptr<TKDBObject> object);
  // Removes the top object and hands it to the caller; null when the stack is empty.
  std::unique_ptr<TKDBObject> Pop();
  // The top object, still owned by the stack; null when empty.
  TKDBObject* Top() const;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  // Frees every object, top first.
  void Clear();

 private:
  std::vector<std::unique_ptr<TKDBObject>> items_;  // slots 0..count_-1 are used
  int32_t count_ = 0;
};

}  // namespace kdb
