// TKDBLockable: the per-session lock state of a lockable object and its passing to children.
#include "files/kdblockable.h"

#include <algorithm>
#include <utility>

namespace kdb {

std::string_view LockKindName(TKDBLockKind kind) {
  switch (kind) {
    case lkNone:
      return "none";
    case lkShared:
      return "shared";
    case lkExclusive:
      return "exclusive";
    case lkRead:
      return "read";
    case lkWrite:
      return "write";
    case lkTransaction:
      return "transaction";
  }
  // Reached only for a value outside the enumeration, since every enumerator returns inside the
  // switch.
  return "";
}

TKDBLockRetry DefaultLockRetry(TKDBLockKind kind) {
  switch (kind) {
    case lkShared:
    case lkExclusive:
      return TKDBLockRetry{kSharedExclusiveAttempts, kLockSleepMs};
    case lkRead:
    case lkWrite:
    case lkTransaction:
      return TKDBLockRetry{kReadWriteTransactionAttempts, kLockSleepMs};
    default:
      // lkNone and any value outside the enumeration get zero attempts and zero sleep.
      return TKDBLockRetry{};
  }
}

namespace {

bool IsLockKind(TKDBLockKind kind) { return kind >= lkShared && kind <= lkTransaction; }

}  // namespace

TKDBLockable::TKDBLockable() {
  // Entry 0 (lkNone) is filled too, but LockRetry never returns it because IsLockKind rejects 0.
  for (int kind = lkNone; kind <= lkTransaction; ++kind) {
    retries_[kind] = DefaultLockRetry(static_cast<TKDBLockKind>(kind));
  }
}

TKDBLockable::~TKDBLockable() = default;

void TKDBLockable::ForEachLockChild(const std::function<void(TKDBLockable&)>& /*visit*/) {}

TKDBLockRetry TKDBLockable::LockRetry(TKDBLockKind kind) const {
  return IsLockKind(kind) ? retries_[kind] : TKDBLockRetry{};
}

void TKDBLockable::SetLockRetry(TKDBLockKind kind, TKDBLockRetry retry) {
  if (IsLockKind(kind)) retries_[kind] = retry;
}

void TKDBLockable::AdoptContainerLocks(const TKDBLockable& container) {
  // Only write and transaction pass down: a container holding shared and write (bits 1 | 8 = 9)
  // gives the child 9 & 24 = 8.
  inherited_kinds_ = container.HeldKinds() & kInheritedMask;
  // The inherited kinds are replaced, but the count is added to the child's own nesting.
  AddTransactionCount(container.TransactionCount());
  PassKindsToChildren();
}

void TKDBLockable::DropContainerLocks(const TKDBLockable& container) {
  inherited_kinds_ = 0;
  // The min keeps the count from going negative: a container at 3 and a child at 2 subtract 2.
  AddTransactionCount(-std::min(container.TransactionCount(), transaction_count_));
  PassKindsToChildren();
}

void TKDBLockable::ResetLockState() {
  own_kinds_ = 0;
  inherited_kinds_ = 0;
  // Subtracting the whole count also subtracts that amount from every child.
  AddTransactionCount(-transaction_count_);
  PassKindsToChildren();
}

void TKDBLockable::SetOwnKind(TKDBLockKind kind, bool held) {
  const uint8_t bit = LockKindBit(kind);
  own_kinds_ = held ? (own_kinds_ | bit) : (own_kinds_ & ~bit);
  // Shared, exclusive and read never reach children, so changing them skips the walk.
  if ((bit & kInheritedMask) != 0) PassKindsToChildren();
}

void TKDBLockable::AddTransactionCount(int32_t delta) {
  // A zero delta visits no children.
  if (delta == 0) return;
  transaction_count_ += delta;
  ForEachLockChild([delta](TKDBLockable& child) { child.AddTransactionCount(delta); });
}

void TKDBLockable::PassKindsToChildren() {
  const uint8_t passed = HeldKinds() & kInheritedMask;
  ForEachLockChild([passed](TKDBLockable& child) {
    // An unchanged child is not walked again, which ends the recursion below it.
    if (child.inherited_kinds_ == passed) return;
    child.inherited_kinds_ = passed;
    child.PassKindsToChildren();
  });
}

TKDBNamedLockable::TKDBNamedLockable(std::string kind, std::string name, TKDBLockRegions regions,
                                     const TKDBLockable* container)
    : kind_(std::move(kind)), name_(std::move(name)), regions_(regions), container_(container) {}

void TKDBNamedLockable::ForEachLockChild(const std::function<void(TKDBLockable&)>& visit) {
  for (TKDBLockable* child : children_) visit(*child);
}

void TKDBNamedLockable::AddLockChild(TKDBLockable& child) {
  // A duplicate add is ignored, so the child does not adopt the nesting count twice.
  if (std::find(children_.begin(), children_.end(), &child) != children_.end()) return;
  children_.push_back(&child);
  child.AdoptContainerLocks(*this);
}

void TKDBNamedLockable::RemoveLockChild(TKDBLockable& child) {
  const auto it = std::find(children_.begin(), children_.end(), &child);
  // An unlisted child is left alone, so its count is not reduced.
  if (it == children_.end()) return;
  children_.erase(it);
  child.DropContainerLocks(*this);
}

}  // namespace kdb
