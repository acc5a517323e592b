/*
 * Checks the stack of owned objects: Push takes ownership and refuses null, Pop and Top return
 * null on an empty stack, Pop hands the top back to the caller unfreed, and Clear and destruction
 * free the remaining objects from the top down.
 */
#include "frame/kdbcommon/kdbobjectstack.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kdb {
namespace {

// Records the order in which objects are freed.
class TracedObject : public TKDBObject {
 public:
  TracedObject(std::vector<int>* freed, int id) : freed_(freed), id_(id) {}
  // Records its id when destroyed, so the order of frees can be checked.
  ~TracedObject() override { freed_->push_back(id_); }
  int Id() const { return id_; }

 private:
  std::vector<int>* freed_;
  int id_;
};

TEST(TKDBObjectStackTest, PopHandsBackTheTopAndGrowsInSteps) {
  std::vector<int> freed;
  TKDBObjectStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(stack.Top(), nullptr);
  for (int id = 1; id <= 9; ++id) stack.Push(std::make_unique<TracedObject>(&freed, id));
  EXPECT_EQ(stack.Count(), 9);
  // Nine pushes leave a capacity of 16.
  EXPECT_EQ(stack.Capacity(), 16);
  EXPECT_EQ(static_cast<TracedObject*>(stack.Top())->Id(), 9);

  std::unique_ptr<TKDBObject> top = stack.Pop();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(static_cast<TracedObject*>(top.get())->Id(), 9);
  EXPECT_TRUE(freed.empty()) << "popping gives up ownership without freeing";
  EXPECT_EQ(stack.Count(), 8);
  top.reset();
  EXPECT_EQ(freed, std::vector<int>{9});

  // A null push throws and leaves the count at 8.
  EXPECT_THROW(stack.Push(nullptr), std::invalid_argument);
  EXPECT_EQ(stack.Count(), 8);
}

TEST(TKDBObjectStackTest, ClearAndDestructionFreeTopFirst) {
  std::vector<int> freed;
  {
    TKDBObjectStack stack;
    for (int id = 1; id <= 3; ++id) stack.Push(std::make_unique<TracedObject>(&freed, id));
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
    // Clear frees the top object first, so ids come out 3, 2, 1.
    EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
    freed.clear();
    for (int id = 4; id <= 5; ++id) stack.Push(std::make_unique<TracedObject>(&freed, id));
  }
  // Destruction frees in the same top-first order.
  EXPECT_EQ(freed, (std::vector<int>{5, 4}));
}

}  // namespace
}  // namespace kdb
