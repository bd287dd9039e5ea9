/*
 * Serves Lua's allocate, resize and release requests through one entry that adjusts the byte
 * counters, takes a new block, copies the contents and gives the old block back. Size picks the
 * source on both paths, so a block must come back with the size it was requested with. The public
 * methods that touch the counters take the shared lock, and the allocation and report helpers
 * beneath them rely on it being held. The low-memory heap has to be set up before the first block
 * above the pooled limit is handed out, because a release goes to whichever large source is
 * present at that moment.
 */
#include "lib/lua/lua_caching_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>

#include <boost/interprocess/exceptions.hpp>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "core/system.h"

namespace veldrin::lua {

namespace {

constexpr uint64_t kLargeRequestLogged = 50000000;

// Higher levels are more detailed: a category at level 1 admits messages of level 1 but not of
// level 9.
bool LevelAdmits(uint32_t categoryLevel, uint32_t level) { return categoryLevel >= level; }

}  // namespace

core::SpinLock LuaCachingAllocator::_lock;

LuaCachingAllocator& LuaCachingAllocator::GetInstance() {
  // Deliberately leaked: Lua states closed by static destructors at exit
  // still release their memory through it.
  static LuaCachingAllocator* instance = new LuaCachingAllocator();
  return *instance;
}

LuaCachingAllocator::LuaCachingAllocator()
    : _pools(kMaxPooledSize + 1), _pooledCounts(kMaxPooledSize + 1, nullptr) {
  // Chunks are spaced by a multiple of the C heap's alignment, so that every
  // block is aligned like malloc's (Lua's userdata, and luabind's objects in
  // them, rely on it).
  for (uint64_t size = 1; size <= kMaxPooledSize; ++size) {
    // With an alignment of 16, a size of 20 gives (20 + 15) / 16 * 16 = 32. Sizes 17 to 32 thus
    // share a stride but keep separate pools. Entry 0 stays empty, since a new size of 0 never
    // reaches a pool.
    const uint64_t stride = (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    _pools[size] = std::make_unique<boost::pool<>>(stride, 64, 1024);
  }
}

LuaCachingAllocator::~LuaCachingAllocator() {
  ReleaseLowMemoryHeap();
  LOG(lua.memory, 0) << " destroying lua caching allocator";
}

void* LuaCachingAllocator::LuaAllocFn(void*, void* block, size_t oldSize, size_t newSize) {
  return GetInstance().Allocate(block, oldSize, newSize);
}

void* LuaCachingAllocator::Allocate(void* block, uint64_t oldSize, uint64_t newSize) {
  std::lock_guard<core::SpinLock> hold(_lock);
  const uint64_t before = _allocatedBytes;
  const uint64_t peakBefore = _peakBytes;
  // Unsigned arithmetic wraps, so a shrink works as well: going from 100 to 40 adds 2^64 - 60,
  // which lowers the sum by 60.
  _allocatedBytes += newSize - oldSize;
  if (newSize > oldSize) _peakBytes = std::max(_peakBytes, _allocatedBytes);
  if (newSize == 0) {
    FreeBlock(block, oldSize);
    return nullptr;
  }
  void* result = AllocateBlock(newSize);
  if (result == nullptr) {
    _allocatedBytes = before;
    _peakBytes = peakBefore;
    return nullptr;
  }
  // The new block is taken before the old one is given up, so both exist during the copy. The
  // smaller size bounds it: 100 bytes are copied when growing from 100 to 200 and when shrinking
  // from 200 to 100.
  if (oldSize != 0) {
    std::memcpy(result, block, std::min(oldSize, newSize));
    FreeBlock(block, oldSize);
  }
  return result;
}

void LuaCachingAllocator::Initialize(bool useLowMemoryHeap) {
  std::lock_guard<core::SpinLock> hold(_lock);
  if (_state != State::UnInitialized) return;
  if (useLowMemoryHeap) InitializeLowMemoryHeap();
  // Set even when the low-memory region could not be mapped: large blocks then come from malloc,
  // and no later call tries again.
  _state = State::Initialized;
}

int32_t LuaCachingAllocator::GetAllocatedBytes() {
  std::lock_guard<core::SpinLock> hold(_lock);
  return static_cast<int32_t>(static_cast<uint32_t>(_allocatedBytes));
}

int32_t LuaCachingAllocator::GetTotalAllocatedBytes() {
  std::lock_guard<core::SpinLock> hold(_lock);
  // Uses the peak, so the figure does not drop when Lua releases memory, and adds an estimate for
  // the count table: 100 sizes in 200 buckets add 3200 + 3200 = 6400 bytes.
  const uint64_t total =
      _peakBytes + 32 * uint64_t(_outstanding.size()) + 16 * uint64_t(_outstanding.bucket_count());
  return static_cast<int32_t>(static_cast<uint32_t>(total));
}

void LuaCachingAllocator::ReportAllocations(bool error) {
  std::lock_guard<core::SpinLock> hold(_lock);
  WriteAllocationReport(error);
}

std::string LuaCachingAllocator::FormatBytes(uint64_t count) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  float value = static_cast<float>(count);
  size_t unit = 0;
  // 1536 becomes 1.5 and moves on to KB, while exactly 1024 stays in B because the comparison is
  // strict. Values beyond the last unit stay in PB.
  while (value > 1024.0f && unit + 1 < std::size(kUnits)) {
    value *= 1.0f / 1024.0f;
    ++unit;
  }
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(3) << std::setw(5) << value << ' ' << kUnits[unit];
  return text.str();
}

void* LuaCachingAllocator::AllocateBlock(uint64_t size) {
  if (_sharedHeap && !_nearlyFullWarned &&
      static_cast<double>(_allocatedBytes) > 0.9 * static_cast<double>(_heapSize)) {
    LOG(lua.memory, 0) << "lua shared heap is nearly full!";
    // The lock is already held, so the report is written directly; ReportAllocations would take
    // the lock again.
    WriteAllocationReport(false);
    _nearlyFullWarned = true;
  }
  uint64_t& count = CountOf(size);
  // Counted before the attempt, so that a report written on failure includes this request. A null
  // result takes the count back below.
  ++count;
  void* block = nullptr;
  if (size <= kMaxPooledSize) {
    block = _pools[size]->malloc();
  } else if (_sharedHeap) {
    // An exhausted shared heap ends the process, unlike a pool or malloc that fails, whose null
    // goes back to Lua.
    try {
      block = _sharedHeap->allocate(size);
    } catch (const boost::interprocess::bad_alloc& failure) {
      std::string text = "error in lua allocator attempting to allocate " + std::to_string(size) +
                         " bytes (" + failure.what() + ")";
      LOG(lua.memory, 0) << text;
      WriteAllocationReport(true);
      std::cerr << "Brindlemoor Assertion Failed: " << text << std::endl;
      // std::abort runs no destructors or exit handlers, so buffered log lines have to be written
      // out first.
      log::Flush();
      std::abort();
    }
  } else {
    if (size > kLargeRequestLogged) {
      LOG(lua.memory, 0) << "Allocating " << FormatBytes(size) << " bytes for lua.";
    }
    block = std::malloc(size);
  }
  if (block == nullptr) --count;
  return block;
}

// The first use of a size inserts a zero count. An entry stays after its last block is released,
// so the report can list sizes with a count of 0.
uint64_t& LuaCachingAllocator::CountOf(uint64_t size) {
  if (size > kMaxPooledSize) return _outstanding[size];
  uint64_t*& count = _pooledCounts[size];
  if (!count) count = &_outstanding[size];
  return *count;
}

void LuaCachingAllocator::FreeBlock(void* block, uint64_t size) {
  if (block == nullptr) return;
  --CountOf(size);
  if (size <= kMaxPooledSize) {
    _pools[size]->free(block);
  } else if (_sharedHeap) {
    _sharedHeap->deallocate(block);
  } else {
    std::free(block);
  }
}

void LuaCachingAllocator::InitializeLowMemoryHeap() {
  ASSERT(_lowMemoryHeap == nullptr);
  ASSERT(_state == State::UnInitialized);
  ASSERT(core::System::IsProcess64Bit());
  const int mebibytes = core::Config::GetInstance().Get<int>("luajit_lowmem_size", 768);
  // The default of 768 gives 768 * 1048576 = 805306368 bytes.
  const int32_t wanted = static_cast<int32_t>(static_cast<uint32_t>(mebibytes) << 20);
  // A size of 2048 MiB or more wraps negative and is refused by mmap.
  const size_t size = static_cast<size_t>(static_cast<int64_t>(wanted));
  // In the low 2 GiB of the address space, committed and writable.
  void* region =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (region == MAP_FAILED) {
    LOG(lua.memory, 0) << "failed to allocate low memory for luajit interpreter: " << std::hex
                       << errno;
    return;
  }
  _lowMemoryHeap = region;
  _heapSize = size;
  _sharedHeap = std::make_unique<boost::interprocess::managed_external_buffer>(
      boost::interprocess::create_only, region, _heapSize);
}

void LuaCachingAllocator::ReleaseLowMemoryHeap() {
  if (_lowMemoryHeap == nullptr) return;
  // The heap's bookkeeping lives inside the region, so the heap object must go before the mapping
  // does.
  _sharedHeap.reset();
  munmap(_lowMemoryHeap, _heapSize);
  _lowMemoryHeap = nullptr;
}

void LuaCachingAllocator::WriteAllocationReport(bool error) {
  if (_state != State::Initialized) return;
  const uint32_t memoryLevel = log::categories.lua.memory.level;
  if (LevelAdmits(memoryLevel, 9)) {
    LOG(lua.memory, 9) << "lua shared heap size: " << FormatBytes(_allocatedBytes) << ".";
  }
  const uint32_t level = error ? 1 : 9;
  if (!LevelAdmits(memoryLevel, level)) return;
  std::vector<std::pair<uint64_t, uint64_t>> rows(_outstanding.begin(), _outstanding.end());
  uint64_t total = 0;
  uint64_t largest = 0;
  for (const auto& [size, count] : rows) {
    total += count;
    largest = std::max(largest, count);
  }
  // Descending order is what lets the loop below stop at the first small row: all later ones are
  // no larger.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  LOG(lua.memory, level) << "o: outstanding allocs";
  for (const auto& [size, count] : rows) {
    // Bars scale to the largest count: counts of 200, 50 and 5 draw 40, 10 and 1 marks. Their
    // total of 255 gives a threshold of 12, so the row with 5 is still printed and then ends the
    // list.
    const int64_t bars = largest == 0 ? 0 : static_cast<int64_t>(count * 40 / largest);
    ASSERT(bars >= 0 && bars <= 40);
    LOG(lua.memory, level) << std::setw(8) << size << " bytes "
                           << "(o:" << std::setw(7) << count
                           << ") : " << std::string(static_cast<size_t>(bars), '#');
    if (count < total * 5 / 100) {
      LOG(lua.memory, level) << "    ... remaining allocs are each < " << 5 << "% of the count";
      return;
    }
  }
}

}  // namespace veldrin::lua
