// A sparse bitmap over the numbers 1..2,147,483,647 (row numbers, locked rows, free slots).
//
// The numbers are held in a tree of four levels. Every node has a 256-bit TKDBBitmap. In a leaf
// (level 3) the bits are the numbers themselves; in an inner node (levels 0..2) bit c says that child c
// exists and is not empty. One child of a level-0 node spans 8,388,608 numbers, of a level-1 node
// 65,536, of a level-2 node 256. A number p (1-based, relative to a node whose children span s numbers)
// goes to child (p - 1) / s + 1 as the relative number (p - 1) % s + 1. The child and object arrays grow
// in steps of 32 entries.
//
// A leaf can hold one object per set bit. Whether the bitmap owns these objects is fixed when it is
// created: an owning bitmap frees an object when its bit is cleared (by Clear, And, Invert, ClearAll),
// when another object replaces it and when the bitmap is destroyed; a non-owning bitmap only drops its
// reference. Set operations (And, Or, Invert, Assign) work on the bits: they never copy objects from the
// other bitmap (an owned object cannot have two owners).
//
// A child that becomes empty is freed when free-empty-children is on, otherwise it is only cleared and
// stays allocated for later use; in both cases its bit in the parent is cleared.
//
// Not thread-safe: concurrent use needs the owner's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/kdbcommon/kdbbitmap.h"
#include "frame/kdbcommon/kdbobject.h"

namespace kdb {

class TKDBSparseBitmapNode {
 public:
  static constexpr int32_t kLeafLevel = 3;
  static constexpr int32_t kNodeBits = 256;
  static constexpr int32_t kGrowthStep = 32;

  // Deletes the object only when the holding node owns its objects.
  struct ObjectDeleter {
    bool owns = true;
    void operator()(TKDBObject* object) const {
      if (owns) delete object;
    }
  };
  using ObjectSlot = std::unique_ptr<TKDBObject, ObjectDeleter>;

  TKDBSparseBitmapNode(int32_t level, bool owns_objects, bool free_empty_children);
  TKDBSparseBitmapNode(const TKDBSparseBitmapNode&) = delete;
  TKDBSparseBitmapNode& operator=(const TKDBSparseBitmapNode&) = delete;

  // How many numbers one child of a node of `level` spans (1 for a leaf's own bits), and the node.
  static int64_t ChildSpan(int32_t level);
  static int64_t NodeSpan(int32_t level) { return ChildSpan(level) * kNodeBits; }

  int32_t Level() const { return level_; }
  bool OwnsObjects() const { return owns_objects_; }
  bool FreeEmptyChildren() const { return free_empty_children_; }
  const TKDBBitmap& Bits() const { return bits_; }
  bool IsEmpty() const { return bits_.IsEmpty(); }
  // Child c (1-based) or null; inner nodes only.
  const TKDBSparseBitmapNode* Child(int32_t index) const;
  int32_t ChildCapacity() const { return static_cast<int32_t>(children_.size()); }
  int32_t ObjectCapacity() const { return static_cast<int32_t>(objects_.size()); }

  // The operations below take numbers relative to this node (1..NodeSpan(level)).
  bool Test(int64_t number) const;
  void Set(int64_t number);
  // Sets the bit and puts `object` in its slot, releasing any previous object of the slot. The slot's
  // deleter must match this node's ownership.
  void SetObject(int64_t number, ObjectSlot object);
  TKDBObject* GetObject(int64_t number) const;
  void Clear(int64_t number);
  int64_t Count() const;
  // The first set number after `after` (0: from the start); 0 when there is none.
  int64_t NextSet(int64_t after) const;
  // The last set number before `before` (before > NodeSpan: from the end); 0 when there is none.
  int64_t PrevSet(int64_t before) const;

  // Tree-wide set operations with a node of the same level.
  void And(const TKDBSparseBitmapNode& other);
  void Or(const TKDBSparseBitmapNode& other);
  // Flips the numbers 1..count of this node (count <= NodeSpan(level)).
  void InvertPrefix(int64_t count);
  void ClearAll();

 private:
  bool IsLeaf() const { return level_ == kLeafLevel; }
  // Splits a relative number into the child index (1-based) and the number relative to that child.
  void Route(int64_t number, int32_t& child, int64_t& child_number) const;
  TKDBSparseBitmapNode* ChildAt(int32_t index) const;
  TKDBSparseBitmapNode& EnsureChild(int32_t index);
  // A child that became empty: its bit is cleared and the child freed or kept according to the flag.
  void DropChild(int32_t index);
  // After the bits changed: releases the objects whose bits are now clear (leaves only).
  void ReleaseClearedObjects();
  void ReleaseObject(int32_t bit);

  int32_t level_;
  bool owns_objects_;
  bool free_empty_children_;
  TKDBBitmap bits_;
  std::vector<std::unique_ptr<TKDBSparseBitmapNode>> children_;  // inner nodes; index c - 1
  std::vector<ObjectSlot> objects_;                              // leaves; index bit - 1; optional
};

class TKDBSparseBitmap {
 public:
  static constexpr int32_t kMaxNumber = INT32_MAX;
  static constexpr int64_t kNoUpperBound = int64_t{kMaxNumber} + 1;

  explicit TKDBSparseBitmap(bool owns_objects = true, bool free_empty_children = true);
  TKDBSparseBitmap(const TKDBSparseBitmap&) = delete;
  TKDBSparseBitmap& operator=(const TKDBSparseBitmap&) = delete;

  bool OwnsObjects() const { return root_.OwnsObjects(); }
  bool FreeEmptyChildren() const { return root_.FreeEmptyChildren(); }
  const TKDBSparseBitmapNode& Root() const { return root_; }

  // Exclusive bound of forward searches and of Invert (default: past the largest number).
  int64_t UpperBound() const { return upper_bound_; }
  void SetUpperBound(int64_t bound);

  // Numbers outside 1..kMaxNumber read as clear; setting or clearing them does nothing.
  bool Test(int32_t number) const;
  void Set(int32_t number);
  // Owning bitmaps only (std::logic_error otherwise): sets the number and takes ownership of `object`.
  void SetWithObject(int32_t number, std::unique_ptr<TKDBObject> object);
  // Non-owning bitmaps only (std::logic_error otherwise): sets the number and keeps a reference that
  // the caller must keep valid while the number is set.
  void SetWithReference(int32_t number, TKDBObject* object);
  // The object of a set number, still held by the bitmap; null when none.
  TKDBObject* GetObject(int32_t number) const;
  void Clear(int32_t number);
  int32_t Count() const;

  // The first set number after `after` (0: from 1) and below the upper bound.
  int32_t NextSet(int32_t after, bool& found) const;
  // The last set number before `before`; before 0 searches from the largest number down.
  int32_t PrevSet(int32_t before, bool& found) const;

  void And(const TKDBSparseBitmap& other);
  void Or(const TKDBSparseBitmap& other);
  // Flips the numbers 1..UpperBound()-1. Costs time and memory in proportion to that range: set a bound
  // before inverting.
  void Invert();
  // Takes the numbers of `other` (not its objects).
  void Assign(const TKDBSparseBitmap& other);
  void ClearAll();

 private:
  static bool InRange(int32_t number) { return number >= 1; }

  TKDBSparseBitmapNode root_;
  int64_t upper_bound_ = kNoUpperBound;
};

}  // namespace kdb
