// Blocks handed out again, and never while a reference still needs them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "physics/recycling_allocator.h"

namespace veldrin::phys {
namespace {

struct Counted {
  static inline int live = 0;
  explicit Counted(int v) : value(v) { ++live; }
  ~Counted() { --live; }
  int value;
  char padding[40] = {};
};

std::shared_ptr<Counted> Make(int value) {
  return std::allocate_shared<Counted>(RecyclingAllocator<Counted>(), value);
}

TEST(RecyclingAllocatorTest, ABlockReturnsOnlyOnceNoWeakReferenceNeedsIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitized builds take every block from the heap";
#endif
  std::shared_ptr<Counted> first = Make(1);
  const void* block = first.get();
  std::weak_ptr<Counted> watcher = first;
  first.reset();
  EXPECT_EQ(Counted::live, 0);  // destroyed at once
  EXPECT_TRUE(watcher.expired());
  // The weak reference still reads the block's counts: not handed out.
  const std::shared_ptr<Counted> second = Make(2);
  EXPECT_NE(second.get(), block);
  watcher.reset();
  const std::shared_ptr<Counted> third = Make(3);
  EXPECT_EQ(third.get(), block);
  EXPECT_EQ(third->value, 3);
  EXPECT_EQ(Counted::live, 2);
}

TEST(RecyclingAllocatorTest, BlocksMayBeGivenBackOnAnotherThreadAndOutliveIt) {
  std::vector<std::shared_ptr<Counted>> made;
  for (int i = 0; i < 100; ++i) made.push_back(Make(i));
  std::vector<std::shared_ptr<Counted>> fromThread;
  std::thread([&] {
    made.clear();  // kept by this thread's list, deleted when it ends
    for (int i = 0; i < 50; ++i) fromThread.push_back(Make(100 + i));
  }).join();
  EXPECT_EQ(Counted::live, 50);
  for (size_t i = 0; i < fromThread.size(); ++i)
    EXPECT_EQ(fromThread[i]->value, 100 + static_cast<int>(i));
  fromThread.clear();  // made there, given back here
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(Make(7)->value, 7);
}

}  // namespace
}  // namespace veldrin::phys
