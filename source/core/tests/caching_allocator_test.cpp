/*
 * Tests CachingAllocator through what can be seen from outside: the pointers it returns,
 * GetTotalSize and its log lines. Requests below 512 bytes come from pools and leave the total
 * when freed. Larger blocks are cached by exact size and still count after Free, until the cache
 * limit or Shutdown sends them back. Free takes the size that was requested, so the tests keep it
 * beside the pointer.
 */
#include "core/caching_allocator.h"

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::core {
namespace {

// The allocator's counters as its level-5 statistics line gives them.
std::string StatsLine(const testing::LogFile& file) {
  // Reads the newest message, so call it before anything else logs.
  const auto messages = file.Messages();
  return messages.empty() ? std::string() : messages.back();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Member order matters: the log file and the level are in place before the allocator is
// constructed, and they outlive it, as members are destroyed in reverse order.
class CachingAllocatorTest : public ::testing::Test {
 protected:
  testing::LogFile log_;
  testing::ScopedCategoryLevel level_{log::categories.allocator, 9};
  CachingAllocator allocator_{"test"};
};

TEST_F(CachingAllocatorTest, PooledBlocksAreReusedLastFreedFirst) {
  void* p = allocator_.Allocate(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(allocator_.GetTotalSize(), 16u);
  allocator_.Free(p, 16);
  EXPECT_EQ(allocator_.GetTotalSize(), 0u);
  EXPECT_EQ(allocator_.Allocate(16), p);
  EXPECT_EQ(allocator_.GetTotalSize(), 16u);
  allocator_.Free(p, 16);
}

TEST_F(CachingAllocatorTest, EachSizeHasItsOwnWritablePool) {
  std::vector<std::pair<void*, size_t>> blocks;
  std::set<void*> distinct;
  // Size 0 must also give distinct, non-null pointers. All 1200 blocks (8 sizes, 150 of each) are
  // held at once, so a chunk handed out twice makes the set smaller than the list.
  for (size_t size : {0u, 1u, 7u, 8u, 24u, 56u, 200u, 511u}) {
    for (int i = 0; i < 150; ++i) {  // beyond the first block of 64 chunks
      void* p = allocator_.Allocate(size);
      ASSERT_NE(p, nullptr);
      // Filling the full requested size would expose a chunk that is smaller than asked for.
      std::memset(p, 0xab, size);
      blocks.push_back({p, size});
      distinct.insert(p);
    }
  }
  EXPECT_EQ(distinct.size(), blocks.size());
  for (auto [p, size] : blocks) allocator_.Free(p, size);
  EXPECT_EQ(allocator_.GetTotalSize(), 0u);
}

TEST_F(CachingAllocatorTest, LargeBlocksAreCachedPerExactSize) {
  void* p = allocator_.Allocate(512);
  allocator_.LogStats();
  EXPECT_TRUE(Contains(StatsLine(log_), "test total used: 512 total lifetime nonpooled: 512"))
      << StatsLine(log_);
  allocator_.Free(p, 512);
  EXPECT_TRUE(Contains(StatsLine(log_), "test nonPooledFreeSize: 512")) << StatsLine(log_);
  // Unlike a pooled chunk, the cached block still counts in the total.
  EXPECT_EQ(allocator_.GetTotalSize(), 512u);

  EXPECT_EQ(allocator_.Allocate(512), p);
  EXPECT_TRUE(Contains(StatsLine(log_), "test nonPooledFreeSize: 0")) << StatsLine(log_);
  void* other = allocator_.Allocate(520);
  EXPECT_NE(other, p);
  // 512 + 520: the reuse of the cached block adds nothing, or the figure would be 1544.
  EXPECT_TRUE(Contains(StatsLine(log_), "test life time nonpooled alloc: 1032")) << StatsLine(log_);
  allocator_.Free(p, 512);
  allocator_.Free(other, 520);
  EXPECT_EQ(allocator_.GetTotalSize(), 1032u);
}

// A buffer that grows to a new length each time frees blocks of sizes no
// later request has: they go back to the system once the cache is full,
// while the sizes still asked for keep their blocks.
TEST_F(CachingAllocatorTest, CachedBlocksOfSizesNoLongerAskedForGoBackPastTheLimit) {
  // Overrides the fixture's level 9 for this test, which makes hundreds of calls and reads no log
  // line.
  testing::ScopedCategoryLevel quiet(log::categories.allocator, 5);
  void* inUse = allocator_.Allocate(4096);
  allocator_.Free(inUse, 4096);
  size_t size = 1 << 20;
  void* buffer = allocator_.Allocate(size);
  for (int grown = 0; grown < 64; ++grown) {
    // The larger block is taken before the old one is freed, as a buffer copying its contents over
    // would do. No later request has the freed size, so keeping them all would pile up about 64
    // MiB.
    void* larger = allocator_.Allocate(size + 8);
    allocator_.Free(buffer, size);
    buffer = larger;
    size += 8;
    // The size in use is asked for between the growths.
    void* again = allocator_.Allocate(4096);
    EXPECT_EQ(again, inUse) << "after growth " << grown;
    allocator_.Free(again, 4096);
    // `size` is already the new buffer's length here. What remains of the total is cached blocks,
    // with 4096 bytes of slack for the block in regular use.
    ASSERT_LE(allocator_.GetTotalSize(), size + 4096 + kMaxCachedNonPooled) << "growth " << grown;
  }
  allocator_.Free(buffer, size);

  // A block larger than the whole cache goes back at once.
  const size_t huge = kMaxCachedNonPooled + 4096;
  // Empties the cache first, so that a total of 0 afterwards shows the huge block was not kept.
  allocator_.Shutdown();
  allocator_.Free(allocator_.Allocate(huge), huge);
  EXPECT_EQ(allocator_.GetTotalSize(), 0u);
}

TEST_F(CachingAllocatorTest, OnlyRequestsBelow512BytesArePooled) {
  // 511 and 512 are the two sides of the boundary; the lifetime figure counts the second alone.
  void* pooled = allocator_.Allocate(511);
  allocator_.LogStats();
  EXPECT_TRUE(Contains(StatsLine(log_), "total lifetime nonpooled: 0")) << StatsLine(log_);
  void* large = allocator_.Allocate(512);
  allocator_.LogStats();
  EXPECT_TRUE(Contains(StatsLine(log_), "total lifetime nonpooled: 512")) << StatsLine(log_);
  allocator_.Free(pooled, 511);
  allocator_.Free(large, 512);
}

TEST_F(CachingAllocatorTest, ShutdownFreesTheCachedBlocksAndStartsAgain) {
  void* a = allocator_.Allocate(600);
  void* b = allocator_.Allocate(800);
  allocator_.Free(a, 600);
  allocator_.Free(b, 800);
  const size_t before = log_.Messages().size();
  allocator_.Shutdown();
  const auto messages = log_.Messages();
  // Four lines: the opening one, one for each of the two cached blocks, and the closing sum of 600
  // + 800 = 1400.
  ASSERT_EQ(messages.size(), before + 4);
  EXPECT_TRUE(Contains(messages[before],
                       "test shutting down caching allocator total used: 0 total lifetime "
                       "nonpooled: 1400"))
      << messages[before];
  std::ostringstream pa, pb;
  pa << " freeing pointer " << a << " for size 600";
  pb << " freeing pointer " << b << " for size 800";
  // The two lines are joined because the order in which the blocks are freed is left open.
  const std::string freed = messages[before + 1] + messages[before + 2];
  EXPECT_TRUE(Contains(freed, pa.str())) << freed;
  EXPECT_TRUE(Contains(freed, pb.str())) << freed;
  EXPECT_TRUE(Contains(messages[before + 3],
                       "test finished shutting down caching allocator. total freed: 1400"))
      << messages[before + 3];
  EXPECT_EQ(allocator_.GetTotalSize(), 0u);
  allocator_.LogStats();
  // Shutdown resets the lifetime count too, which stood at 1400.
  EXPECT_TRUE(Contains(StatsLine(log_), "total used: 0 total lifetime nonpooled: 0"));

  // Still usable afterwards.
  void* p = allocator_.Allocate(32);
  ASSERT_NE(p, nullptr);
  allocator_.Free(p, 32);
}

TEST(CachingAllocator, LogsItsConstructionOnlyAtSpamLevel) {
  testing::LogFile log;
  {
    // This override ends with the block, so level 8 is undone before level 9 is set below.
    testing::ScopedCategoryLevel level(log::categories.allocator, 8);
    CachingAllocator quiet("quiet");
    EXPECT_TRUE(log.Messages().empty());
  }
  testing::ScopedCategoryLevel level(log::categories.allocator, 9);
  CachingAllocator loud("store 7 entities");
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(
      Contains(messages.back(), " allocator | store 7 entities constructing caching allocator"))
      << messages.back();
}

}  // namespace
}  // namespace veldrin::core
