/*
 * Implements the four-level sparse bitmap. TKDBSparseBitmap checks the range and the upper bound,
 * then passes numbers to its level-0 root. Each inner node uses Route to send a number to a child
 * until a level-3 leaf works on its own bit. Inner nodes keep the bit for child c set exactly
 * while that child is non-empty. Test, GetObject, Count and the searches rely on this to reach
 * children without null checks. EnsureChild and GrowTo create children and object slots only when
 * needed, and DropChild handles children that became empty.
 */
#include "frame/kdbcommon/kdbsparsebitmap.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kdb {

namespace {

// Rounds up to a multiple of 32: needed 33 gives (33 + 31) / 32 * 32 = 64.
size_t GrownSize(int32_t needed) {
  const int32_t step = TKDBSparseBitmapNode::kGrowthStep;
  return static_cast<size_t>((needed + step - 1) / step * step);
}

// Grows `slots` so that index needed - 1 exists, in steps of 32 entries.
template <typename Slot>
void GrowTo(std::vector<Slot>& slots, int32_t needed) {
  // Arrays only grow here; a larger capacity is kept.
  if (slots.size() >= static_cast<size_t>(needed)) return;
  const size_t grown = GrownSize(needed);
  slots.reserve(grown);
  slots.resize(grown);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TKDBSparseBitmapNode

TKDBSparseBitmapNode::TKDBSparseBitmapNode(int32_t level, bool owns_objects, bool free_empty_children)
    : level_(level), owns_objects_(owns_objects), free_empty_children_(free_empty_children), bits_(kNodeBits) {}

// Each level multiplies by 256, so a level-0 node spans 8,388,608 * 256 = 2^31 numbers, which
// covers 1..INT32_MAX.
int64_t TKDBSparseBitmapNode::ChildSpan(int32_t level) {
  switch (level) {
    case 0: return 8388608;
    case 1: return 65536;
    case 2: return 256;
    default: return 1;
  }
}

void TKDBSparseBitmapNode::Route(int64_t number, int32_t& child, int64_t& child_number) const {
  const int64_t span = ChildSpan(level_);
  // Example for a level-2 node (span 256): number 300 gives child 299 / 256 + 1 = 2 and
  // child_number 299 % 256 + 1 = 44.
  child = static_cast<int32_t>((number - 1) / span + 1);
  child_number = (number - 1) % span + 1;
}

TKDBSparseBitmapNode* TKDBSparseBitmapNode::ChildAt(int32_t index) const {
  // The capacity can exceed the children in use, so an empty slot and an index past the array both
  // give null.
  if (index < 1 || static_cast<size_t>(index) > children_.size()) return nullptr;
  return children_[static_cast<size_t>(index - 1)].get();
}

const TKDBSparseBitmapNode* TKDBSparseBitmapNode::Child(int32_t index) const { return ChildAt(index); }

// Does not set this node's bit: callers set it only after the child has been filled, and a kept,
// cleared child is reused as is.
TKDBSparseBitmapNode& TKDBSparseBitmapNode::EnsureChild(int32_t index) {
  GrowTo(children_, index);
  auto& slot = children_[static_cast<size_t>(index - 1)];
  if (!slot) slot = std::make_unique<TKDBSparseBitmapNode>(level_ + 1, owns_objects_, free_empty_children_);
  return *slot;
}

void TKDBSparseBitmapNode::DropChild(int32_t index) {
  // The bit is cleared first, so the invariant holds whether the child is freed or only cleared.
  bits_.Clear(index);
  auto* child = ChildAt(index);
  if (child == nullptr) return;
  if (free_empty_children_) {
    children_[static_cast<size_t>(index - 1)].reset();
  } else {
    child->ClearAll();
  }
}

void TKDBSparseBitmapNode::ReleaseObject(int32_t bit) {
  // A bit past the object array never had an object. reset runs the slot's deleter, which deletes
  // only when the slot owns the object.
  if (static_cast<size_t>(bit) <= objects_.size()) objects_[static_cast<size_t>(bit - 1)].reset();
}

void TKDBSparseBitmapNode::ReleaseClearedObjects() {
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (objects_[i] && !bits_.Test(static_cast<int32_t>(i + 1))) objects_[i].reset();
  }
}

// At a leaf the number is the bit itself. Higher up, the child is followed only when its bit is
// set, which guarantees that the child exists.
bool TKDBSparseBitmapNode::Test(int64_t number) const {
  if (IsLeaf()) return bits_.Test(static_cast<int32_t>(number));
  int32_t child = 0;
  int64_t child_number = 0;
  Route(number, child, child_number);
  return bits_.Test(child) && ChildAt(child)->Test(child_number);
}

void TKDBSparseBitmapNode::Set(int64_t number) {
  if (IsLeaf()) {
    bits_.Set(static_cast<int32_t>(number));
    return;
  }
  int32_t child = 0;
  int64_t child_number = 0;
  Route(number, child, child_number);
  // The child is filled before its bit is set.
  EnsureChild(child).Set(child_number);
  bits_.Set(child);
}

void TKDBSparseBitmapNode::SetObject(int64_t number, ObjectSlot object) {
  if (IsLeaf()) {
    const int32_t bit = static_cast<int32_t>(number);
    bits_.Set(bit);
    // Assigning over an existing slot runs its deleter on the object it replaces.
    GrowTo(objects_, bit);
    objects_[static_cast<size_t>(bit - 1)] = std::move(object);
    return;
  }
  int32_t child = 0;
  int64_t child_number = 0;
  Route(number, child, child_number);
  EnsureChild(child).SetObject(child_number, std::move(object));
  bits_.Set(child);
}

TKDBObject* TKDBSparseBitmapNode::GetObject(int64_t number) const {
  if (IsLeaf()) {
    const auto bit = static_cast<size_t>(number);
    // The bit is not tested, because every path that clears a leaf bit also releases its object.
    return bit <= objects_.size() ? objects_[bit - 1].get() : nullptr;
  }
  int32_t child = 0;
  int64_t child_number = 0;
  Route(number, child, child_number);
  return bits_.Test(child) ? ChildAt(child)->GetObject(child_number) : nullptr;
}

void TKDBSparseBitmapNode::Clear(int64_t number) {
  if (IsLeaf()) {
    const int32_t bit = static_cast<int32_t>(number);
    bits_.Clear(bit);
    ReleaseObject(bit);
    return;
  }
  int32_t child = 0;
  int64_t child_number = 0;
  Route(number, child, child_number);
  // A clear bit means there is nothing to clear in that child, and the child may not exist.
  if (!bits_.Test(child)) return;
  TKDBSparseBitmapNode* node = ChildAt(child);
  node->Clear(child_number);
  // Keeps the parent's bit in step with whether the child is empty.
  if (node->IsEmpty()) DropChild(child);
}

int64_t TKDBSparseBitmapNode::Count() const {
  if (IsLeaf()) return bits_.Count();
  int64_t count = 0;
  bool found = false;
  // NextSet(0) starts at bit 1. Only children whose bit is set are visited.
  for (int32_t c = bits_.NextSet(0, found); found; c = bits_.NextSet(c, found)) count += ChildAt(c)->Count();
  return count;
}

int64_t TKDBSparseBitmapNode::NextSet(int64_t after) const {
  bool found = false;
  if (IsLeaf()) {
    // Nothing follows the last leaf bit.
    if (after >= kNodeBits) return 0;
    const int32_t bit = bits_.NextSet(static_cast<int32_t>(after), found);
    return found ? bit : 0;
  }
  const int64_t span = ChildSpan(level_);
  if (after >= NodeSpan(level_)) return 0;
  // The child holding number after + 1 may hold the answer further on; otherwise the first number of
  // the next non-empty child.
  const auto child = static_cast<int32_t>(after / span + 1);
  // Example for a level-2 node: after 300 lies in child 2, and the search inside it continues
  // after relative number 300 - 256 = 44.
  if (bits_.Test(child)) {
    const int64_t inside = ChildAt(child)->NextSet(after - (child - 1) * span);
    if (inside != 0) return (child - 1) * span + inside;
  }
  // Any later set child is non-empty, so its first number, NextSet(0), is never 0.
  const int32_t next = bits_.NextSet(child, found);
  if (!found) return 0;
  return (next - 1) * span + ChildAt(next)->NextSet(0);
}

int64_t TKDBSparseBitmapNode::PrevSet(int64_t before) const {
  bool found = false;
  const int64_t node_span = NodeSpan(level_);
  // A before value above the span is clamped to span + 1, which means "search the whole node".
  before = std::min(before, node_span + 1);
  if (before <= 1) return 0;
  if (IsLeaf()) {
    const int32_t bit = bits_.PrevSet(static_cast<int32_t>(before), found);
    return found ? bit : 0;
  }
  const int64_t span = ChildSpan(level_);
  const int64_t target = before - 1;  // the highest eligible number
  // Example: before 257 gives target 256 in child 1, which is searched before relative number 257,
  // that is over its whole range.
  const auto child = static_cast<int32_t>((target - 1) / span + 1);
  if (bits_.Test(child)) {
    const int64_t inside = ChildAt(child)->PrevSet(target - (child - 1) * span + 1);
    if (inside != 0) return (child - 1) * span + inside;
  }
  const int32_t prev = bits_.PrevSet(child, found);
  if (!found) return 0;
  // PrevSet(span + 1) asks for the last set number of the whole child.
  return (prev - 1) * span + ChildAt(prev)->PrevSet(span + 1);
}

void TKDBSparseBitmapNode::And(const TKDBSparseBitmapNode& other) {
  if (IsLeaf()) {
    bits_.And(other.bits_);
    // Objects whose bits the And cleared are released.
    ReleaseClearedObjects();
    return;
  }
  bool found = false;
  // Only this node's set children are visited. A child that is missing in `other`, or left empty
  // by the And, is dropped.
  for (int32_t c = bits_.NextSet(0, found); found; c = bits_.NextSet(c, found)) {
    if (other.bits_.Test(c)) {
      TKDBSparseBitmapNode* node = ChildAt(c);
      node->And(*other.ChildAt(c));
      if (!node->IsEmpty()) continue;
    }
    DropChild(c);
  }
}

void TKDBSparseBitmapNode::Or(const TKDBSparseBitmapNode& other) {
  if (IsLeaf()) {
    // Only bits are merged, so a newly set leaf bit has no object.
    bits_.Or(other.bits_);
    return;
  }
  bool found = false;
  for (int32_t c = other.bits_.NextSet(0, found); found; c = other.bits_.NextSet(c, found)) {
    // Creates each child that `other` has and this node lacks.
    EnsureChild(c).Or(*other.ChildAt(c));
    bits_.Set(c);
  }
}

void TKDBSparseBitmapNode::InvertPrefix(int64_t count) {
  // A count of 0 or less changes nothing.
  count = std::min(count, NodeSpan(level_));
  if (count <= 0) return;
  if (IsLeaf()) {
    if (count == kNodeBits) {
      bits_.Invert();
    } else {
      // A partial prefix is flipped bit by bit, because Invert would flip all 256 bits.
      for (int32_t bit = 1; bit <= count; ++bit) {
        if (bits_.Test(bit)) {
          bits_.Clear(bit);
        } else {
          bits_.Set(bit);
        }
      }
    }
    ReleaseClearedObjects();
    return;
  }
  const int64_t span = ChildSpan(level_);
  // Example for a level-2 node with count 300: last_child is 2. Child 1 flips all 256 numbers and
  // child 2 flips 300 - 256 = 44.
  const auto last_child = static_cast<int32_t>((count - 1) / span + 1);
  for (int32_t c = 1; c <= last_child; ++c) {
    // Every child in the prefix is created, because an absent child reads as all clear and must
    // become set. This is where Invert allocates memory.
    TKDBSparseBitmapNode& node = EnsureChild(c);
    node.InvertPrefix(std::min(span, count - (c - 1) * span));
    // A child that was full becomes empty after the flip and is dropped.
    if (node.IsEmpty()) {
      DropChild(c);
    } else {
      bits_.Set(c);
    }
  }
}

void TKDBSparseBitmapNode::ClearAll() {
  bits_.ClearAll();
  for (auto& object : objects_) object.reset();
  for (auto& child : children_) {
    if (!child) continue;
    // A kept child is cleared recursively, which also releases the objects below it.
    if (free_empty_children_) {
      child.reset();
    } else {
      child->ClearAll();
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// TKDBSparseBitmap

TKDBSparseBitmap::TKDBSparseBitmap(bool owns_objects, bool free_empty_children)
    : root_(0, owns_objects, free_empty_children) {}

// A bound of 1 makes Invert and forward searches cover nothing. The largest bound, 2^31, lies past
// INT32_MAX.
void TKDBSparseBitmap::SetUpperBound(int64_t bound) { upper_bound_ = std::clamp<int64_t>(bound, 1, kNoUpperBound); }

// Numbers below 1 are rejected here; no int32_t value can exceed kMaxNumber.
bool TKDBSparseBitmap::Test(int32_t number) const { return InRange(number) && root_.Test(number); }

void TKDBSparseBitmap::Set(int32_t number) {
  if (InRange(number)) root_.Set(number);
}

void TKDBSparseBitmap::SetWithObject(int32_t number, std::unique_ptr<TKDBObject> object) {
  if (!OwnsObjects()) throw std::logic_error("A sparse bitmap that does not own objects cannot take one");
  if (!InRange(number)) return;
  // The slot's deleter takes over the object with ownership on.
  root_.SetObject(number, TKDBSparseBitmapNode::ObjectSlot(object.release(), {true}));
}

void TKDBSparseBitmap::SetWithReference(int32_t number, TKDBObject* object) {
  if (OwnsObjects()) throw std::logic_error("A sparse bitmap that owns objects cannot hold a reference");
  if (!InRange(number)) return;
  // With ownership off, the slot's deleter never deletes, so clearing the number only drops the
  // reference.
  root_.SetObject(number, TKDBSparseBitmapNode::ObjectSlot(object, {false}));
}

TKDBObject* TKDBSparseBitmap::GetObject(int32_t number) const {
  return InRange(number) ? root_.GetObject(number) : nullptr;
}

void TKDBSparseBitmap::Clear(int32_t number) {
  if (InRange(number)) root_.Clear(number);
}

int32_t TKDBSparseBitmap::Count() const { return static_cast<int32_t>(root_.Count()); }

int32_t TKDBSparseBitmap::NextSet(int32_t after, bool& found) const {
  const int64_t next = root_.NextSet(std::max(after, 0));
  // The upper bound applies only here; numbers at or above it are reported as not found.
  found = next != 0 && next < upper_bound_;
  return found ? static_cast<int32_t>(next) : 0;
}

int32_t TKDBSparseBitmap::PrevSet(int32_t before, bool& found) const {
  // A before value of 0 or less becomes 2^31, which the root clamps to its whole span, so the
  // search starts from INT32_MAX.
  const int64_t prev = root_.PrevSet(before <= 0 ? kNoUpperBound : before);
  found = prev != 0;
  return static_cast<int32_t>(prev);
}

void TKDBSparseBitmap::And(const TKDBSparseBitmap& other) {
  // Anding a bitmap with itself would leave it unchanged, so this case is skipped.
  if (this != &other) root_.And(other.root_);
}

void TKDBSparseBitmap::Or(const TKDBSparseBitmap& other) {
  if (this != &other) root_.Or(other.root_);
}

// With the default bound this flips all 2^31 - 1 numbers, which allocates the whole tree.
void TKDBSparseBitmap::Invert() { root_.InvertPrefix(upper_bound_ - 1); }

void TKDBSparseBitmap::Assign(const TKDBSparseBitmap& other) {
  if (this == &other) return;
  // Clearing first makes the result equal to the bits of `other`. This bitmap's own objects are
  // released, and Or copies none.
  root_.ClearAll();
  root_.Or(other.root_);
}

void TKDBSparseBitmap::ClearAll() { root_.ClearAll(); }

}  // namespace kdb
