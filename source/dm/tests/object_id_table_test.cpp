#include "dm/object_id_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/caching_allocator.h"

namespace veldrin::dm {
namespace {

struct Value {
  explicit operator bool() const { return number != 0; }
  int number = 0;
};

using Ids = std::vector<ObjectId>;

class ObjectIdTableTest : public ::testing::Test {
 protected:
  Ids Visited() {
    Ids ids;
    table_.ForEach([&](ObjectId id, Value&) { ids.push_back(id); });
    return ids;
  }
  core::CachingAllocator pool_{"test"};
  ObjectIdTable<Value> table_{pool_};
};

// Ids on pages, next to a page boundary, negative and beyond the pages all
// behave alike.
TEST_F(ObjectIdTableTest, EntriesAreFoundUnderTheirIdUntilErased) {
  const Ids ids = {1, 255, 256, 70000, -5, ObjectId{1} << 24, INT32_MAX};
  for (ObjectId id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(table_.Find(id), nullptr);
    table_.Insert(id, Value{id % 1000 + 2000});
    ASSERT_NE(table_.Find(id), nullptr);
    EXPECT_EQ(table_.Find(id)->number, id % 1000 + 2000);
    // Wraps at the top, as ids do, so INT32_MAX's neighbour is INT32_MIN.
    const ObjectId next = static_cast<ObjectId>(static_cast<uint32_t>(id) + 1u);
    EXPECT_EQ(table_.Find(next), nullptr) << "a neighbour has no entry";
  }
  EXPECT_EQ(table_.Size(), ids.size());
  for (ObjectId id : ids) {
    EXPECT_TRUE(table_.Erase(id)) << id;
    EXPECT_FALSE(table_.Erase(id)) << id;
    EXPECT_EQ(table_.Find(id), nullptr) << id;
  }
  EXPECT_TRUE(table_.Empty());
}

// One lookup that finds or enters, and an erase that hands the entry over,
// over the same kinds of id.
TEST_F(ObjectIdTableTest, TryEmplaceEntersOnlyAbsentIdsAndTakeHandsEntriesOver) {
  const Ids ids = {1, 255, 256, 70000, -5, ObjectId{1} << 24, INT32_MAX};
  for (ObjectId id : ids) {
    SCOPED_TRACE(id);
    Value fresh{id % 1000 + 2000};
    auto [entry, inserted] = table_.TryEmplace(id, std::move(fresh));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(entry, table_.Find(id));
    EXPECT_EQ(entry->number, id % 1000 + 2000);
    Value other{7};
    auto [again, insertedAgain] = table_.TryEmplace(id, std::move(other));
    EXPECT_FALSE(insertedAgain);
    EXPECT_EQ(again, entry);
    EXPECT_EQ(again->number, id % 1000 + 2000) << "the entry there stays";
    EXPECT_EQ(other.number, 7) << "nor is the offered one taken";
  }
  EXPECT_EQ(table_.Size(), ids.size());
  for (ObjectId id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(table_.Take(id).number, id % 1000 + 2000);
    EXPECT_EQ(table_.Find(id), nullptr);
    EXPECT_FALSE(table_.Take(id)) << "nothing is left to take";
    EXPECT_FALSE(table_.Erase(id));
  }
  EXPECT_TRUE(table_.Empty());
  EXPECT_EQ(Visited(), Ids{});
  // An emplaced entry keeps its page when a neighbour goes.
  table_.TryEmplace(600, Value{4});
  table_.Insert(601, Value{5});
  table_.Erase(601);
  ASSERT_NE(table_.Find(600), nullptr);
  EXPECT_EQ(table_.Take(600).number, 4);
  // Taking the last entry of a page gives the page back, as erasing does.
  table_.Insert(3, Value{1});
  table_.Insert(3000, Value{1});
  const uint64_t twoPages = table_.GetMemoryUsage();
  table_.Insert(3001, Value{1});
  table_.Take(3001);
  EXPECT_EQ(table_.GetMemoryUsage(), twoPages) << "3000 keeps the page";
  table_.Take(3000);
  EXPECT_LT(table_.GetMemoryUsage(), twoPages);
}

TEST_F(ObjectIdTableTest, APageGoesBackToThePoolWithItsLastEntry) {
  table_.Insert(3, Value{1});
  table_.Insert(3000, Value{1});
  const uint64_t twoPages = table_.GetMemoryUsage();
  table_.Insert(4, Value{1});
  EXPECT_EQ(table_.GetMemoryUsage(), twoPages) << "a neighbour shares the page";
  table_.Erase(3);
  EXPECT_EQ(table_.GetMemoryUsage(), twoPages) << "4 keeps the page";
  table_.Erase(4);
  const uint64_t onePage = table_.GetMemoryUsage();
  EXPECT_LT(onePage, twoPages);
  // The block of the page that went is the one the next page gets.
  const uint64_t pooled = pool_.GetTotalSize();
  table_.Insert(2000, Value{1});
  EXPECT_EQ(table_.GetMemoryUsage(), twoPages);
  EXPECT_EQ(pool_.GetTotalSize(), pooled);
}

// A streamer's tracer empties its table at every flush while the ids it
// meets only grow: the page index it grows again each time keeps to sizes
// it had, and the pool holds no block per page the ids passed.
TEST_F(ObjectIdTableTest, ATableClearedAgainAndAgainAsIdsGrowLeavesThePoolWhereItStood) {
  ObjectId id = 5'000'000;
  const auto traceAndClear = [&] {
    table_.Insert(id, Value{1});
    table_.Clear();
    id += 256;
  };
  for (int i = 0; i < 10; ++i) traceAndClear();
  const uint64_t settled = pool_.GetTotalSize();
  for (int i = 0; i < 500; ++i) traceAndClear();
  EXPECT_LE(pool_.GetTotalSize(), 2 * settled) << "after 500 more pages";
}

TEST_F(ObjectIdTableTest, TheWalkAscendsOverThePagesAndThenMeetsTheOthers) {
  for (ObjectId id : {-3, 700, 2, 1 << 25, 256}) table_.Insert(id, Value{1});
  Ids visited = Visited();
  ASSERT_EQ(visited.size(), 5u);
  EXPECT_EQ(Ids(visited.begin(), visited.begin() + 3), (Ids{2, 256, 700}));
  // The others in no particular order.
  std::sort(visited.begin() + 3, visited.end());
  EXPECT_EQ(Ids(visited.begin() + 3, visited.end()), (Ids{-3, 1 << 25}));
}

TEST_F(ObjectIdTableTest, AWalkMeetsWhatItsVisitsChangeAheadOfIt) {
  for (ObjectId id : {1, 2, 300}) table_.Insert(id, Value{1});
  Ids visited;
  table_.ForEach([&](ObjectId id, Value&) {
    visited.push_back(id);
    if (id != 1) return;
    // 2 goes before its turn, and with 300 its page; 5 and 600 come.
    table_.Erase(2);
    table_.Erase(300);
    table_.Insert(5, Value{1});
    table_.Insert(600, Value{1});
  });
  EXPECT_EQ(visited, (Ids{1, 5, 600}));
  EXPECT_EQ(Visited(), (Ids{1, 5, 600}));
}

}  // namespace
}  // namespace veldrin::dm
