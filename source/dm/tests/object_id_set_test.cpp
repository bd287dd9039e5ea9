#include "dm/object_id_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/caching_allocator.h"

namespace veldrin::dm {
namespace {

using Ids = std::vector<ObjectId>;

class ObjectIdSetTest : public ::testing::Test {
 protected:
  Ids Take() {
    ObjectIdSet::IdList taken{CachingStdAllocator<ObjectId>(pool_)};
    set_.TakeAll(taken);
    Ids ids(taken.begin(), taken.end());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  Ids Listed() const {
    const ObjectIdSet::IdList listed = set_.GetIds();
    return Ids(listed.begin(), listed.end());
  }
  core::CachingAllocator pool_{"test"};
  ObjectIdSet set_{pool_};
};

// Small ids live as bits, large and negative ones in the hash set: both
// kinds behave alike.
TEST_F(ObjectIdSetTest, InsertEraseAndTakeCountEachIdOnce) {
  for (ObjectId base : {1, 64, 5000000, -7}) {
    EXPECT_TRUE(set_.Insert(base));
    EXPECT_FALSE(set_.Insert(base)) << base;
    EXPECT_TRUE(set_.Insert(base + 1));
    EXPECT_EQ(set_.Size(), 2u);
    EXPECT_TRUE(set_.Erase(base));
    EXPECT_FALSE(set_.Erase(base)) << base;
    EXPECT_EQ(set_.Size(), 1u);
    // Erased and added again: listed twice, taken once.
    EXPECT_TRUE(set_.Insert(base));
    EXPECT_EQ(Listed(), (Ids{base, base + 1}));
    EXPECT_EQ(Take(), (Ids{base, base + 1})) << base;
    EXPECT_TRUE(set_.Empty());
    EXPECT_EQ(Take(), Ids{});
    EXPECT_TRUE(set_.Insert(base)) << "taking empties the set";
    EXPECT_EQ(Take(), Ids{base});
  }
}

TEST_F(ObjectIdSetTest, IdsErasedAndAddedOverAndOverKeepTheListShort) {
  ASSERT_TRUE(set_.Insert(3));
  for (int round = 0; round < 10000; ++round) {
    ASSERT_TRUE(set_.Insert(100));
    ASSERT_TRUE(set_.Erase(100));
  }
  EXPECT_LT(set_.GetMemoryUsage(), 64u * 1024);
  EXPECT_EQ(Take(), Ids{3});
}

TEST_F(ObjectIdSetTest, TakenInOrderEachIdComesOnceAscending) {
  struct Case {
    Ids inserted;
    ObjectId erased;
  };
  // Dense bits read in order, negative and large ids around them, and a set
  // too thin for its range of bits, which is sorted instead.
  for (const Case& c : {Case{{9, 3, 64, 1, 3, 700}, 64}, Case{{5000000, -1, 3, -7, 4194303}, 3},
                        Case{{4000000, 2}, 0}}) {
    Ids expected;
    for (ObjectId id : c.inserted) {
      set_.Insert(id);
      if (id != c.erased) expected.push_back(id);
    }
    set_.Erase(c.erased);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ObjectIdSet::IdList taken{CachingStdAllocator<ObjectId>(pool_)};
    taken.push_back(99);  // emptied first
    set_.TakeAllSorted(taken);
    EXPECT_EQ(Ids(taken.begin(), taken.end()), expected);
    EXPECT_TRUE(set_.Empty());
    EXPECT_EQ(Take(), Ids{});
  }
}

}  // namespace
}  // namespace veldrin::dm
