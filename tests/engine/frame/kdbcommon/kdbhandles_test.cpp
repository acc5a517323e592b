/*
 * Checks the handle registry that gives owned objects small integer handles from 1 up to a fixed
 * capacity. Add takes ownership, hands out the lowest free handle or a preferred one, and can lock
 * the new handle; Remove hands ownership back and sets the object's handle to 0; Find, Next and
 * NextHandle walk the registered handles in order. Per-handle locks exist only when the registry
 * is built with locking on, and Clear frees every object while Clearing() reports true. A final
 * stress test runs workers locking shared handles against an owner that keeps adding and removing
 * other objects.
 */
#include "frame/kdbcommon/kdbhandles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kdb {
namespace {

// Counts live instances through a shared int, so a test can tell whether the registry freed an
// object or handed it back.
class CountedHandleObject : public TKDBHandleObject {
 public:
  explicit CountedHandleObject(int* alive) : alive_(alive) { ++*alive_; }
  ~CountedHandleObject() override { --*alive_; }

 private:
  int* alive_;
};

// Returns the message of a std::runtime_error thrown by the action, or a fixed text when nothing
// is thrown; other exception types pass through.
std::string RaisedText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "(nothing raised)";
}

TEST(TKDBHandleObjectsTest, LowestFreeHandleFirstUpToCapacity) {
  int alive = 0;
  // Capacity 4 with locking off; the false passed to Add asks for no lock on the new handle.
  TKDBHandleObjects registry(4, false);
  std::vector<TKDBHandleObject*> objects;
  for (int32_t expected = 1; expected <= 4; ++expected) {
    auto object = std::make_unique<CountedHandleObject>(&alive);
    objects.push_back(object.get());
    EXPECT_EQ(registry.Add(std::move(object), false), expected);
    EXPECT_EQ(objects.back()->Handle(), expected);
  }
  EXPECT_EQ(registry.Count(), 4);
  // The fifth Add finds no free handle among 1 to 4 and throws.
  EXPECT_EQ(RaisedText([&] { registry.Add(std::make_unique<CountedHandleObject>(&alive), false); }),
            "Handle objects container capacity (4) exceeded");
  // alive stays 4 although a fifth object was built, so the object passed in was destroyed during
  // the failed Add.
  EXPECT_EQ(alive, 4) << "the refused object is freed, the registry unchanged";
  EXPECT_EQ(registry.Count(), 4);

  // Removing gives the object back unfreed; the next add reuses the lowest free handle.
  std::unique_ptr<TKDBHandleObject> removed = registry.Remove(objects[1], false);
  ASSERT_EQ(removed.get(), objects[1]);
  // A removed object no longer carries its old handle.
  EXPECT_EQ(removed->Handle(), 0);
  EXPECT_EQ(registry.Find(2), nullptr);
  EXPECT_EQ(alive, 4);
  // Resetting the returned pointer is what frees object 3, which drops alive to 3.
  registry.Remove(objects[2], false).reset();
  EXPECT_EQ(alive, 3);
  // Handles 2 and 3 are free; the lowest, 2, goes to the object taken out earlier, and the next
  // Add gets 3.
  EXPECT_EQ(registry.Add(std::move(removed), false), 2);
  EXPECT_EQ(registry.Add(std::make_unique<CountedHandleObject>(&alive), false), 3);

  // A preferred handle is used when free, else the lowest free one.
  registry.Remove(4, false).reset();
  registry.Remove(1, false).reset();
  EXPECT_EQ(registry.Add(std::make_unique<CountedHandleObject>(&alive), false, 4), 4);
  EXPECT_EQ(registry.Add(std::make_unique<CountedHandleObject>(&alive), false, 3), 1);
}

TEST(TKDBHandleObjectsTest, FindNextAndRemoveOnlyWhatIsRegisteredHere) {
  int alive = 0;
  TKDBHandleObjects registry(100, false);
  TKDBHandleObjects other(100, false);
  // Five adds take handles 1 to 5; removing 2 and 4 leaves 1, 3 and 5.
  for (int i = 0; i < 5; ++i) registry.Add(std::make_unique<CountedHandleObject>(&alive), false);
  registry.Remove(2, false).reset();
  registry.Remove(4, false).reset();

  std::vector<int32_t> handles;
  // NextHandle(0) starts before the first handle and a result of 0 ends the walk.
  for (int32_t h = registry.NextHandle(0); h != 0; h = registry.NextHandle(h)) handles.push_back(h);
  EXPECT_EQ(handles, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(registry.Next(3), registry.Find(5));
  EXPECT_EQ(registry.Next(5), nullptr);
  // Handle 0, a handle above the capacity of 100 and a freed handle all find nothing.
  EXPECT_EQ(registry.Find(0), nullptr);
  EXPECT_EQ(registry.Find(101), nullptr);
  EXPECT_EQ(registry.Find(2), nullptr);

  // An object of another registry with the same number is not taken out of this one.
  auto stranger = std::make_unique<CountedHandleObject>(&alive);
  TKDBHandleObject* stranger_ptr = stranger.get();
  ASSERT_EQ(other.Add(std::move(stranger), false), 1);
  // Removal by pointer checks that this registry holds the object, not just that its handle number
  // is in use here; the object keeps handle 1 in the other registry.
  EXPECT_EQ(registry.Remove(stranger_ptr, false), nullptr);
  EXPECT_EQ(stranger_ptr->Handle(), 1);
  EXPECT_NE(registry.Find(1), nullptr);
  EXPECT_EQ(registry.Remove(nullptr, false), nullptr);
}

TEST(TKDBHandleObjectsTest, PerHandleLocks) {
  int alive = 0;
  TKDBHandleObjects registry(8, true);
  // Adding with true leaves the new handle locked.
  const int32_t first = registry.Add(std::make_unique<CountedHandleObject>(&alive), true);
  EXPECT_TRUE(registry.IsLocked(first));
  // The lock is not taken again while held, whatever the other two arguments are.
  EXPECT_FALSE(registry.Lock(first, 1, 0));
  EXPECT_FALSE(registry.Lock(first, 3, 1));
  // Unlock accepts the object pointer as well as the handle number.
  EXPECT_TRUE(registry.Unlock(registry.Find(first)));
  EXPECT_FALSE(registry.Unlock(first)) << "not held any more";
  EXPECT_TRUE(registry.Lock(registry.Find(first), 1, 0));
  // Handle 0, handle 9 beyond the capacity of 8, and a null object are refused.
  EXPECT_FALSE(registry.Lock(0, 1, 0));
  EXPECT_FALSE(registry.Lock(9, 1, 0));
  EXPECT_FALSE(registry.Lock(nullptr, 1, 0));

  // Removing with unlock releases the handle; without, the next object there cannot be locked at once
  // but stays registered.
  registry.Remove(first, true).reset();
  EXPECT_FALSE(registry.IsLocked(first));
  const int32_t second = registry.Add(std::make_unique<CountedHandleObject>(&alive), true);
  ASSERT_EQ(second, first);
  // Removing without unlocking leaves handle 1 locked, so the next locked Add reuses handle 1,
  // fails to lock it and throws.
  registry.Remove(second, false).reset();
  EXPECT_EQ(RaisedText([&] { registry.Add(std::make_unique<CountedHandleObject>(&alive), true); }),
            "Cannot lock new handle object (1)");
  // The object from the failed Add stays registered under handle 1 instead of being freed as in
  // the capacity failure.
  EXPECT_NE(registry.Find(1), nullptr);
  EXPECT_EQ(registry.Count(), 1);

  TKDBHandleObjects unlocked(8, false);
  const int32_t handle = unlocked.Add(std::make_unique<CountedHandleObject>(&alive), true);
  // With locking off, a lock asked for at Add is not taken and Lock always fails.
  EXPECT_FALSE(unlocked.Lock(handle, 1, 0)) << "locking disabled";
  EXPECT_FALSE(unlocked.IsLocked(handle));
}

// Unregisters itself on destruction, as sessions do, and notes whether the registry was clearing.
class SelfRemovingObject : public TKDBHandleObject {
 public:
  SelfRemovingObject(TKDBHandleObjects* registry, int* freed, int* saw_clearing)
      : registry_(registry), freed_(freed), saw_clearing_(saw_clearing) {}
  // Mimics an object that unregisters itself when destroyed, to check that Clear unregisters
  // before freeing.
  ~SelfRemovingObject() override {
    ++*freed_;
    if (registry_->Clearing()) ++*saw_clearing_;
    // Already unregistered by Clear: this must neither find it nor free it again.
    EXPECT_EQ(Handle(), 0);
    // release() keeps the destructor from deleting this object a second time should Remove ever
    // hand it back.
    EXPECT_EQ(registry_->Remove(this, true).release(), nullptr);
  }

 private:
  TKDBHandleObjects* registry_;
  int* freed_;
  int* saw_clearing_;
};

TEST(TKDBHandleObjectsTest, ClearFreesEverythingAndResetsLocks) {
  int freed = 0;
  int saw_clearing = 0;
  TKDBHandleObjects registry(40, true);
  for (int i = 0; i < 20; ++i) {
    // Every other object is added locked, so Clear also meets held locks, handle 1 among them.
    registry.Add(std::make_unique<SelfRemovingObject>(&registry, &freed, &saw_clearing), i % 2 == 0);
  }
  registry.Clear();
  EXPECT_EQ(freed, 20);
  // Every destructor ran while Clearing() was true.
  EXPECT_EQ(saw_clearing, 20);
  EXPECT_FALSE(registry.Clearing());
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_EQ(registry.NextHandle(0), 0);
  EXPECT_FALSE(registry.IsLocked(1));
  // Handle 1 was locked when Clear ran; a locked Add that succeeds on it shows Clear released the
  // lock.
  EXPECT_EQ(registry.Add(std::make_unique<SelfRemovingObject>(&registry, &freed, &saw_clearing), true), 1)
      << "a handle locked at clearing time can be locked again";
  // The second Clear frees only the one object added since, bringing the count to 21.
  registry.Clear();
  EXPECT_EQ(freed, 21);
}

// Workers lock and unlock a few handles as fast as they can, while the owner keeps adding and removing
// objects under other handles (in other chunks). Every handle's plain counter must come out exact.
TEST(TKDBHandleObjectsTest, HandleLocksExcludeEachOtherUnderContention) {
  // updates is a plain counter that only the holder of the handle's lock changes; inside counts
  // threads between lock and unlock to spot overlaps.
  struct Guarded : TKDBHandleObject {
    int64_t updates = 0;          // plain: only touched under the handle's lock
    std::atomic<int> inside{0};
  };
  constexpr int32_t kCapacity = 64;  // chunks of 4 handles
  constexpr int kWorkers = 4;
  constexpr int kRounds = 20000;
  constexpr int32_t kShared = 4;
  TKDBHandleObjects registry(kCapacity, true);
  std::vector<Guarded*> guarded;
  // The four shared objects take handles 1 to 4, unlocked.
  for (int32_t i = 0; i < kShared; ++i) {
    auto object = std::make_unique<Guarded>();
    guarded.push_back(object.get());
    registry.Add(std::move(object), false);
  }
  std::atomic<int> overlaps{0};
  std::atomic<bool> workers_done{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Workers cycle through handles 1 to 4, offset by worker number so they start on different
        // handles; for example worker 2 in round 3 takes (3 + 2) % 4 + 1 = 2.
        const int32_t handle = (i + w) % kShared + 1;
        ASSERT_TRUE(registry.Lock(handle, UINT32_MAX, 0));
        Guarded* object = guarded[static_cast<size_t>(handle - 1)];
        // A non-zero previous value means another thread holds the same handle at the same time.
        if (object->inside.fetch_add(1) != 0) ++overlaps;
        ++object->updates;
        object->inside.fetch_sub(1);
        ASSERT_TRUE(registry.Unlock(handle));
      }
    });
  }
  // With handles 1 to 4 taken, each batch of 40 locked adds fills handles 5 to 44 and then removes
  // them with unlock, so the workers' handles face steady changes to the rest of the registry.
  std::thread owner([&] {
    while (!workers_done.load()) {
      std::vector<int32_t> added;
      for (int i = 0; i < 40; ++i) added.push_back(registry.Add(std::make_unique<Guarded>(), true));
      for (int32_t handle : added) registry.Remove(handle, true).reset();
    }
  });
  for (auto& worker : workers) worker.join();
  // Set only after every worker has joined, so the owner keeps churning for the whole contended
  // run.
  workers_done = true;
  owner.join();

  EXPECT_EQ(overlaps.load(), 0);
  int64_t total = 0;
  for (Guarded* object : guarded) total += object->updates;
  // Four workers times 20000 rounds gives 80000 increments, with none lost.
  EXPECT_EQ(total, int64_t{kWorkers} * kRounds);
  for (int32_t handle = 1; handle <= kShared; ++handle) EXPECT_FALSE(registry.IsLocked(handle));
  // The owner removed all it added, leaving only the four shared objects.
  EXPECT_EQ(registry.Count(), kShared);
}

}  // namespace
}  // namespace kdb
