#include "dm/map_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "csg/util.h"
#include "dm/map.h"
#include "dm/map_impl.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/tests/test_support.h"

namespace veldrin::dm {
namespace {

using NumberMap = Map<int, int>;
using RoundedMap =
    Map<csg::Point3, SharedRegion3Box, csg::Point3::Hash, csg::ToClosestIntTransform<3>>;

class MapIteratorTest : public ::testing::Test {
 protected:
  MapIteratorTest() {
    map_.SetObjectMetadata(store_.GetNextObjectId(), store_);
    store_.RegisterObject(map_);
  }

  void Fill(int count) {
    for (int n = 0; n < count; ++n) map_.Add(n, n * 10);
  }

  Store store_{1, "game"};
  NumberMap map_;
};

TEST_F(MapIteratorTest, AnEmptyMapHasNothingToWalk) {
  EXPECT_TRUE(map_.begin() == map_.end());
  int steps = 0;
  for (const auto& entry : map_) steps += entry.first;
  EXPECT_EQ(steps, 0);
}

TEST_F(MapIteratorTest, AnUnchangedMapIsWalkedEntryByEntry) {
  Fill(50);
  std::vector<int> keys;
  for (const auto& [key, value] : map_) {
    EXPECT_EQ(value, key * 10);
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), 50u);
  for (int n = 0; n < 50; ++n) EXPECT_EQ(keys[n], n);
}

// The script walk: take the entry, step on, then run the body, which may
// remove the key it was just given.
TEST_F(MapIteratorTest, RemovingTheEntryJustLeftLetsTheWalkGoOn) {
  Fill(50);
  std::vector<int> visited;
  for (auto it = map_.begin(); it != map_.end();) {
    const int key = (*it).first;
    ++it;
    visited.push_back(key);
    map_.Remove(key);
  }
  EXPECT_EQ(visited.size(), 50u);
  EXPECT_TRUE(map_.IsEmpty());
}

TEST_F(MapIteratorTest, RemovingTheCurrentEntryEndsTheWalk) {
  Fill(50);
  int steps = 0;
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    ++steps;
    map_.Remove(it->first);
  }
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(map_.GetSize(), 49);
}

TEST_F(MapIteratorTest, AnInsertionKeepsTheIteratorOnItsEntry) {
  Fill(10);
  auto it = map_.begin();
  const int key = it->first;
  map_.Add(100, 0);
  ASSERT_FALSE(it == map_.end());
  EXPECT_EQ(it->first, key);
}

// Bodies that add entries or give the next one a new value still see every
// entry that was there (ten entries and one more do not make the table grow).
TEST_F(MapIteratorTest, AScriptWalkWhoseBodyAddsOrReplacesSeesEveryEntry) {
  for (const bool adds : {false, true}) {
    SCOPED_TRACE(adds ? "adds" : "replaces");
    map_.Clear();
    Fill(10);
    std::vector<int> visited;
    for (auto it = map_.begin(); it != map_.end();) {
      const int key = (*it).first;
      ++it;
      visited.push_back(key);
      if (adds && visited.size() == 1) map_.Add(1000, 0);
      if (!adds && !(it == map_.end())) map_.Add(it->first, -1);
    }
    std::sort(visited.begin(), visited.end());
    visited.erase(std::remove(visited.begin(), visited.end(), 1000), visited.end());
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

// An insertion that rehashes the table reorders its entries: the walk
// ends rather than meet entries twice. Rows: a table that grows, and one
// with erased slots that absl compacts in place without growing.
TEST_F(MapIteratorTest, AWalkThatOutlivesARehashMeetsNoEntryTwice) {
  struct Row {
    const char* name;
    int fill;
    int erase;
    int add;
  };
  // 28 entries fill a table of 31 slots; after 20 removals, new keys find
  // no free slot before the table is compacted.
  for (const Row& row : {Row{"grows", 7, 0, 64}, Row{"grows", 28, 0, 64}, Row{"grows", 112, 0, 400},
                         Row{"compacts", 28, 20, 12}, Row{"compacts", 112, 90, 60}}) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.fill));
    map_.Clear();
    Fill(row.fill);
    for (int n = 0; n < row.erase; ++n) map_.Remove(n);
    std::vector<int> visited;
    int added = 0;
    for (auto it = map_.begin(); it != map_.end();) {
      const int key = (*it).first;
      ++it;
      visited.push_back(key);
      // Halfway through, so that entries met and entries to come both move.
      if (int(visited.size()) == (row.fill - row.erase) / 2) {
        while (added < row.add) map_.Add(10000 + added++, 0);
      }
    }
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(std::adjacent_find(visited.begin(), visited.end()), visited.end());
    EXPECT_FALSE(visited.empty());
  }
}

TEST_F(MapIteratorTest, ANewValueKeepsTheWalkOnItsEntry) {
  Fill(10);
  // After the removal of the entry before it, the iterator's key is the
  // resume position: a later new value does not disturb the walk.
  auto first = map_.begin();
  auto second = map_.begin();
  ++second;
  const int secondKey = second->first;
  map_.Remove(first->first);
  map_.Add(secondKey, 7);
  ASSERT_FALSE(second == map_.end());
  EXPECT_EQ(second->first, secondKey);
  EXPECT_EQ(second->second, 7);

  // Elsewhere, the same change keeps it on its own entry.
  auto third = second;
  ++third;
  const int thirdKey = third->first;
  map_.Add(thirdKey, 8);
  ASSERT_FALSE(third == map_.end());
  EXPECT_EQ(third->first, thirdKey);
  EXPECT_EQ(third->second, 8);
}

TEST_F(MapIteratorTest, RemovingAnAbsentKeyKeepsEveryIteratorUpToDate) {
  Fill(3);
  auto it = map_.begin();
  const int key = it->first;
  map_.Remove(99);
  EXPECT_EQ(it->first, key);
}

TEST_F(MapIteratorTest, TheEndIsFinal) {
  auto end = map_.end();
  auto it = map_.begin();
  Fill(3);
  EXPECT_TRUE(it == end);
  EXPECT_TRUE(end == map_.end());
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  EXPECT_THROW((void)*end, veldrin::testing::FailedCheck);
  EXPECT_THROW((void)end->first, veldrin::testing::FailedCheck);
  EXPECT_THROW(++end, veldrin::testing::FailedCheck);
}

TEST_F(MapIteratorTest, ACopiedEntryOutlivesTheChange) {
  Fill(1);
  auto entry = *map_.begin();
  map_.Remove(0);
  EXPECT_EQ(entry.first, 0);
  EXPECT_EQ(entry.second, 0);
}

TEST_F(MapIteratorTest, FindUsesTheKeyTransform) {
  Fill(3);
  EXPECT_TRUE(map_.find(42) == map_.end());
  EXPECT_EQ(map_.find(2)->second, 20);

  RoundedMap rounded;
  rounded.SetObjectMetadata(store_.GetNextObjectId(), store_);
  store_.RegisterObject(rounded);
  auto box = std::make_shared<Region3Box>();
  rounded.Add(csg::Point3(2, 3, 0), box);
  auto found = rounded.find(csg::Point3(1.5, 2.5, -0.5));
  ASSERT_FALSE(found == rounded.end());
  EXPECT_EQ(found->second, box);
  EXPECT_TRUE(rounded.find(csg::Point3(1.4, 2.5, -0.5)) == rounded.end());
}

}  // namespace
}  // namespace veldrin::dm
