// Where luabind's objects get their storage: the pools of each size, the
// heap past the largest pooled size and while the pools are off.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/luabind.h"
#include "lib/lua/luabind_memory_pools.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

namespace pools = luabind_pools;

// The pools stay on for the rest of the process once switched on; every
// test leaves them off, as the setting's default has them.
class LuabindMemoryPoolsTest : public testing::LuaRuntimeTest {
 protected:
  ~LuabindMemoryPoolsTest() override { pools::Install(false); }

  static long Grown(size_t before) { return long(pools::GetHeldBytes()) - long(before); }
};

struct PoolCase {
  size_t size;
  size_t chunk;  // the size rounded up to the heap's alignment
  size_t firstChunks;
  size_t nextChunks;
};

const PoolCase kPools[] = {
    {48, 48, 1365, 1365},  // 64 KiB blocks from the start
    {54, 64, 1213, 1213},
    {33, 48, 64, 124},  // 64 chunks, then up to 4096 / 33
    {100, 112, 40, 40},
    {511, 512, 8, 8},
};

TEST_F(LuabindMemoryPoolsTest, EachSizeGrowsByItsBlocksAndReusesWhatGoesBack) {
  pools::Install(true);
  for (const PoolCase& c : kPools) {
    SCOPED_TRACE(c.size);
    const size_t before = pools::GetHeldBytes();
    std::vector<void*> taken;
    taken.push_back(pools::Allocate(c.size));
    EXPECT_EQ(Grown(before), long(c.chunk * c.firstChunks));
    while (taken.size() < c.firstChunks) taken.push_back(pools::Allocate(c.size));
    EXPECT_EQ(Grown(before), long(c.chunk * c.firstChunks));
    taken.push_back(pools::Allocate(c.size));
    const long twoBlocks = long(c.chunk * (c.firstChunks + c.nextChunks));
    EXPECT_EQ(Grown(before), twoBlocks);
    // Chunks never overlap: each holds its own bytes.
    for (size_t i = 0; i < taken.size(); ++i) std::memset(taken[i], int(i & 0xff), c.size);
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char*>(taken[i])[c.size - 1], i & 0xff) << i;
    }
    for (void* storage : taken) pools::Release(storage, c.size);
    for (void*& storage : taken) storage = pools::Allocate(c.size);
    EXPECT_EQ(Grown(before), twoBlocks);
    for (void* storage : taken) pools::Release(storage, c.size);
  }
}

TEST_F(LuabindMemoryPoolsTest, LargerStorageAndStorageWhilePoolsAreOffComeFromTheHeap) {
  pools::Install(true);
  size_t before = pools::GetHeldBytes();
  void* large = pools::Allocate(512);
  EXPECT_EQ(Grown(before), 512);
  pools::Release(large, 512);
  EXPECT_EQ(Grown(before), 0);

  void* pooled = pools::Allocate(200);
  pools::Install(false);
  before = pools::GetHeldBytes();
  void* heap = pools::Allocate(200);
  EXPECT_EQ(Grown(before), 200);
  // Each goes back where it came from.
  pools::Release(heap, 200);
  EXPECT_EQ(Grown(before), 0);
  pools::Release(pooled, 200);
  EXPECT_EQ(Grown(before), 0);
}

struct Large {
  double values[24] = {};
};

// luabind's objects reach the allocator, each released with the size it
// asked for.
TEST_F(LuabindMemoryPoolsTest, BoundObjectsTakeTheirStorageFromTheAllocator) {
  luabind::open(L);
  luabind::module(L)[luabind::class_<Large>("Large").def(luabind::constructor<>())];
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "pools on" : "pools off");
    pools::Install(on);
    const size_t before = pools::GetHeldBytes();
    Run("kept = {} for i = 1, 10 do kept[i] = Large() end");
    const long grown = Grown(before);
    EXPECT_GE(grown, long(10 * sizeof(Large)));
    Run("kept = nil collectgarbage() collectgarbage()");
    // The heap's storage goes back; the pool keeps its block for the next.
    EXPECT_EQ(Grown(before), on ? grown : 0);
    Run("kept = {} for i = 1, 10 do kept[i] = Large() end kept = nil collectgarbage()");
    EXPECT_EQ(Grown(before), on ? grown : 0);
  }
}

}  // namespace
}  // namespace veldrin::lua
