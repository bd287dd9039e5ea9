#include "lib/lua/lua_caching_allocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/log_file.h"

namespace veldrin::lua {
namespace {

using veldrin::testing::LogFile;

class ScopedMemoryLevel {
 public:
  explicit ScopedMemoryLevel(uint32_t level) : old_(log::categories.lua.memory.level) {
    log::categories.lua.memory.level = level;
  }
  ~ScopedMemoryLevel() { log::categories.lua.memory.level = old_; }

 private:
  uint32_t old_;
};

std::vector<std::string> MemoryLines(const LogFile& file) {
  std::vector<std::string> lines;
  for (const std::string& message : file.Messages()) {
    const auto at = message.find("lua.memory | ");
    if (at != std::string::npos) lines.push_back(message.substr(at + 13));
  }
  return lines;
}

TEST(LuaCachingAllocator, NullBlockOfSizeZeroChangesNothing) {
  LuaCachingAllocator allocator;
  allocator.Initialize(false);
  const int32_t total = allocator.GetTotalAllocatedBytes();
  EXPECT_EQ(allocator.Allocate(nullptr, 0, 0), nullptr);
  EXPECT_EQ(allocator.GetAllocatedBytes(), 0);
  EXPECT_EQ(allocator.GetTotalAllocatedBytes(), total);
}

TEST(LuaCachingAllocator, ResizeMovesTheBlockAndKeepsItsContents) {
  LuaCachingAllocator allocator;
  for (uint64_t newSize : {100u, 60u, 700u}) {
    char* block = static_cast<char*>(allocator.Allocate(nullptr, 0, 100));
    std::memset(block, 'q', 100);
    char* moved = static_cast<char*>(allocator.Allocate(block, 100, newSize));
    EXPECT_NE(moved, block);
    EXPECT_EQ(std::string(moved, std::min<uint64_t>(100, newSize)),
              std::string(std::min<uint64_t>(100, newSize), 'q'));
    allocator.Allocate(moved, newSize, 0);
  }
  EXPECT_EQ(allocator.GetAllocatedBytes(), 0);
}

TEST(LuaCachingAllocator, PooledSizesReuseTheLastReleasedChunk) {
  LuaCachingAllocator allocator;
  for (uint64_t size : {1u, 48u, 511u}) {
    void* first = allocator.Allocate(nullptr, 0, size);
    void* other = allocator.Allocate(nullptr, 0, size);
    allocator.Allocate(first, size, 0);
    EXPECT_EQ(allocator.Allocate(nullptr, 0, size), first) << size;
    allocator.Allocate(first, size, 0);
    allocator.Allocate(other, size, 0);
  }
}

TEST(LuaCachingAllocator, BlocksAreAlignedLikeTheCHeaps) {
  LuaCachingAllocator allocator;
  std::vector<std::pair<void*, uint64_t>> blocks;
  for (uint64_t size = 1; size <= 600; size += 7) {
    for (int i = 0; i < 3; ++i) {
      void* block = allocator.Allocate(nullptr, 0, size);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
      blocks.emplace_back(block, size);
    }
  }
  for (auto [block, size] : blocks) allocator.Allocate(block, size, 0);
}

TEST(LuaCachingAllocator, PeakRisesOnlyWithGrowingCalls) {
  LuaCachingAllocator allocator;
  allocator.Initialize(false);
  // Total = peak + 32 per table entry + 16 per bucket; the table only grows.
  void* block = allocator.Allocate(nullptr, 0, 1000);
  const int32_t afterGrowth = allocator.GetTotalAllocatedBytes();
  void* smaller = allocator.Allocate(block, 1000, 200);
  allocator.Allocate(smaller, 200, 0);
  void* again = allocator.Allocate(nullptr, 0, 600);
  EXPECT_EQ(allocator.GetAllocatedBytes(), 600);
  const int32_t afterRegrowth = allocator.GetTotalAllocatedBytes();
  EXPECT_EQ(afterRegrowth - afterGrowth, 32 * 2 + 0) << "peak stayed at 1000";
  void* larger = allocator.Allocate(again, 600, 1500);
  EXPECT_EQ(allocator.GetTotalAllocatedBytes() - afterRegrowth, 500 + 32);
  allocator.Allocate(larger, 1500, 0);
}

TEST(LuaCachingAllocator, LargeRequestsAboveFiftyMillionBytesAreLogged) {
  LuaCachingAllocator allocator;
  LogFile file;
  void* exact = allocator.Allocate(nullptr, 0, 50000000);
  EXPECT_TRUE(MemoryLines(file).empty());
  void* above = allocator.Allocate(nullptr, 0, 50000001);
  EXPECT_EQ(MemoryLines(file), std::vector<std::string>{"Allocating 47.684 MB bytes for lua."});
  allocator.Allocate(exact, 50000000, 0);
  allocator.Allocate(above, 50000001, 0);
}

TEST(LuaCachingAllocator, SharedHeapInLowMemoryServesTheLargeBlocks) {
  LuaCachingAllocator allocator;
  allocator.Initialize(true);
  void* large = allocator.Allocate(nullptr, 0, 512);
  void* huge = allocator.Allocate(nullptr, 0, 60000000);
  EXPECT_LT(reinterpret_cast<uintptr_t>(large), uintptr_t(1) << 31);
  EXPECT_LT(reinterpret_cast<uintptr_t>(huge), uintptr_t(1) << 31);
  allocator.Allocate(large, 512, 0);
  allocator.Allocate(huge, 60000000, 0);
  EXPECT_EQ(allocator.GetAllocatedBytes(), 0);
}

TEST(LuaCachingAllocator, FormatsByteCounts) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0.000 B"},     {1024, "1024.000 B"},      {1025, "1.001 KB"},
      {1536, "1.500 KB"}, {805306368, "768.000 MB"}, {uint64_t(1) << 62, "4096.000 PB"}};
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(LuaCachingAllocator::FormatBytes(count), text) << count;
  }
}

TEST(LuaCachingAllocator, ReportWritesNothingBeforeInitializeOrBelowItsLevel) {
  LuaCachingAllocator allocator;
  void* block = allocator.Allocate(nullptr, 0, 32);
  LogFile file;
  {
    ScopedMemoryLevel level(9);
    allocator.ReportAllocations(false);
  }
  allocator.Initialize(false);
  {
    ScopedMemoryLevel level(8);
    allocator.ReportAllocations(false);
  }
  EXPECT_TRUE(MemoryLines(file).empty());
  allocator.Allocate(block, 32, 0);
}

TEST(LuaCachingAllocator, ReportDrawsBarsLargestFirstUntilTheSmallOnes) {
  LuaCachingAllocator allocator;
  allocator.Initialize(false);
  std::vector<std::pair<void*, uint64_t>> blocks;
  for (auto [size, count] : {std::pair<uint64_t, int>{32, 100}, {64, 50}, {16, 1}}) {
    for (int i = 0; i < count; ++i) blocks.emplace_back(allocator.Allocate(nullptr, 0, size), size);
  }
  LogFile file;
  {
    ScopedMemoryLevel level(1);
    allocator.ReportAllocations(true);
  }
  const std::vector<std::string> expected = {
      "o: outstanding allocs", "      32 bytes (o:    100) : " + std::string(40, '#'),
      "      64 bytes (o:     50) : " + std::string(20, '#'),
      "      16 bytes (o:      1) : ", "    ... remaining allocs are each < 5% of the count"};
  EXPECT_EQ(MemoryLines(file), expected);
  for (auto [block, size] : blocks) allocator.Allocate(block, size, 0);

  // All counts now 0: the size line, the heading and every row with an
  // empty bar; no row is below a threshold of 0.
  LogFile emptied;
  {
    ScopedMemoryLevel level(9);
    allocator.ReportAllocations(false);
  }
  const auto lines = MemoryLines(emptied);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "lua shared heap size: 0.000 B.");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 4), ") : ") << lines[2];
}

TEST(LuaCachingAllocator, ConcurrentThreadsKeepTheByteCountExact) {
  LuaCachingAllocator allocator;
  auto churn = [&allocator](uint64_t size, int rounds, std::vector<void*>* kept) {
    for (int i = 0; i < rounds; ++i) {
      void* block = allocator.Allocate(nullptr, 0, size);
      if (i % 10 == 0) {
        kept->push_back(block);
      } else {
        allocator.Allocate(block, size, 0);
      }
    }
  };
  std::vector<void*> keptA, keptB;
  std::thread a(churn, 24, 20000, &keptA);
  std::thread b(churn, 1000, 20000, &keptB);
  a.join();
  b.join();
  EXPECT_EQ(allocator.GetAllocatedBytes(), int32_t(keptA.size() * 24 + keptB.size() * 1000));
  for (void* block : keptA) allocator.Allocate(block, 24, 0);
  for (void* block : keptB) allocator.Allocate(block, 1000, 0);
  EXPECT_EQ(allocator.GetAllocatedBytes(), 0);
}

}  // namespace
}  // namespace veldrin::lua
