// Where luabind's objects get their storage: the pool of their exact size,
// or the heap past the largest pooled size and while the pools are off.
#include "lib/lua/luabind_memory_pools.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace veldrin::lua {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

size_t ChunkOf(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

size_t FirstBlockChunks(size_t size) {
  if (size == 48) return 1365;
  if (size == 54) return 1213;
  return std::min<size_t>(64, 4096 / size);
}

long Grown(const LuabindMemoryPools& pools, size_t before) {
  return long(pools.GetHeldBytes()) - long(before);
}

TEST(LuabindMemoryPools, EverySizeFrom33To511TakesItsOwnPool) {
  LuabindMemoryPools pools;
  pools.SetPoolsOn(true);
  std::vector<std::pair<void*, size_t>> taken;
  for (size_t size = 33; size <= LuabindMemoryPools::kLargestPooledSize; ++size) {
    SCOPED_TRACE(size);
    const size_t before = pools.GetHeldBytes();
    char* first = static_cast<char*>(pools.Allocate(size));
    char* second = static_cast<char*>(pools.Allocate(size));
    // A new block for each size, even the one next to a size already used.
    EXPECT_EQ(Grown(pools, before), long(ChunkOf(size) * FirstBlockChunks(size)));
    EXPECT_EQ(second - first, long(ChunkOf(size)));
    taken.emplace_back(first, size);
    taken.emplace_back(second, size);
  }
  EXPECT_EQ(pools.GetHeapBytes(), 0u);
  for (auto [storage, size] : taken) pools.Release(storage, size);
}

struct BlockCase {
  size_t size;
  size_t firstChunks;
  size_t nextChunks;
};

TEST(LuabindMemoryPools, BlocksGrowUpToTheirSizesMostAndChunksAreReused) {
  const BlockCase cases[] = {
      {48, 1365, 1365},                 // 64 KiB blocks from the start
      {54, 1213, 1213}, {33, 64, 124},  // at most 64 to start, then up to 4096 / 33
      {40, 64, 102},    {100, 40, 40}, {511, 8, 8},
  };
  LuabindMemoryPools pools;
  pools.SetPoolsOn(true);
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t before = pools.GetHeldBytes();
    std::vector<void*> taken;
    while (taken.size() < c.firstChunks) taken.push_back(pools.Allocate(c.size));
    EXPECT_EQ(Grown(pools, before), long(ChunkOf(c.size) * c.firstChunks));
    taken.push_back(pools.Allocate(c.size));
    const long twoBlocks = long(ChunkOf(c.size) * (c.firstChunks + c.nextChunks));
    EXPECT_EQ(Grown(pools, before), twoBlocks);
    // No two chunks overlap: each keeps its own bytes.
    for (size_t i = 0; i < taken.size(); ++i) std::memset(taken[i], int(i & 0xff), c.size);
    for (size_t i = 0; i < taken.size(); ++i) {
      ASSERT_EQ(static_cast<unsigned char*>(taken[i])[0], i & 0xff) << i;
      ASSERT_EQ(static_cast<unsigned char*>(taken[i])[c.size - 1], i & 0xff) << i;
    }
    for (void* storage : taken) pools.Release(storage, c.size);
    for (void*& storage : taken) storage = pools.Allocate(c.size);
    EXPECT_EQ(Grown(pools, before), twoBlocks);
    for (void* storage : taken) pools.Release(storage, c.size);
  }
}

TEST(LuabindMemoryPools, LargerStorageAndAllStorageWhileOffComeFromTheHeap) {
  LuabindMemoryPools off;
  void* small = off.Allocate(48);
  void* middle = off.Allocate(300);
  // Never switched on: no pool holds anything.
  EXPECT_EQ(off.GetHeldBytes(), 348u);
  EXPECT_EQ(off.GetHeapBytes(), 348u);
  off.Release(small, 48);
  off.Release(middle, 300);
  EXPECT_EQ(off.GetHeldBytes(), 0u);

  LuabindMemoryPools on;
  on.SetPoolsOn(true);
  void* large = on.Allocate(512);
  EXPECT_EQ(on.GetHeldBytes(), 512u);
  EXPECT_EQ(on.GetHeapBytes(), 512u);
  on.Release(large, 512);
  EXPECT_EQ(on.GetHeldBytes(), 0u);
}

TEST(LuabindMemoryPools, StorageGoesBackWhereItCameFromAfterTheSwitchChanges) {
  LuabindMemoryPools pools;
  pools.SetPoolsOn(true);
  void* pooled = pools.Allocate(200);
  const size_t block = pools.GetHeldBytes();
  pools.SetPoolsOn(false);
  void* heap = pools.Allocate(200);
  EXPECT_EQ(pools.GetHeapBytes(), 200u);
  pools.Release(pooled, 200);
  EXPECT_EQ(pools.GetHeldBytes(), block + 200);
  pools.SetPoolsOn(true);
  pools.Release(heap, 200);
  EXPECT_EQ(pools.GetHeldBytes(), block);
  // The chunk given back while off is the pool's again.
  EXPECT_EQ(pools.Allocate(200), pooled);
  pools.Release(pooled, 200);
}

struct Bound {
  double values[24] = {};
};

using BoundHolder = luabind::detail::pointer_holder<std::unique_ptr<Bound>, Bound>;

class LuabindObjectStorage : public testing::LuaRuntimeTest {
 protected:
  ~LuabindObjectStorage() override { LoadWithPools(false); }

  static void LoadWithPools(bool on) {
    detail::LoadLuaRuntime([on](const char* key, bool fallback) {
      return std::strcmp(key, "enable_luabind_memory_pools") == 0 ? on : fallback;
    });
  }
};

// The loader hands the setting to luabind: every object's holder is asked
// for with its own size, from the pools when on, from the heap when off.
TEST_F(LuabindObjectStorage, TheSettingSendsBoundObjectsToThePoolsOrTheHeap) {
  static_assert(sizeof(BoundHolder) > 32, "held outside the object");
  luabind::open(L);
  luabind::module(L)[luabind::class_<Bound>("Bound").def(luabind::constructor<>())];
  const LuabindMemoryPools& pools = LuabindMemoryPools::GetInstance();
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "pools on" : "pools off");
    LoadWithPools(on);
    const size_t heapBefore = pools.GetHeapBytes();
    Run("kept = {} for i = 1, 10 do kept[i] = Bound() end");
    const size_t heapGrown = pools.GetHeapBytes() - heapBefore;
    EXPECT_EQ(heapGrown, on ? 0u : 10 * sizeof(BoundHolder));
    if (on) {
      EXPECT_GE(pools.GetHeldBytes() - pools.GetHeapBytes(), 10 * sizeof(BoundHolder));
    }
    Run("kept = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(pools.GetHeapBytes(), heapBefore);
  }
}

}  // namespace
}  // namespace veldrin::lua
