#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/pool/pool.hpp>

#include "core/spin_lock.h"

namespace veldrin::lua {

// The one allocator of every Lua state. Blocks of up to 511 bytes come from
// pools kept per exact size; larger ones from the general heap, or from the
// shared heap over a low-memory region when one is reserved. Counts the
// outstanding blocks of every size for a report, and the current and peak
// bytes for the performance counters. One lock, shared by all instances.
class LuaCachingAllocator {
 public:
  // The process's instance, made on first use. It is never destroyed, so
  // it outlives every Lua state, also those that static objects close at
  // exit.
  static LuaCachingAllocator& GetInstance();

  LuaCachingAllocator();
  virtual ~LuaCachingAllocator();
  LuaCachingAllocator(const LuaCachingAllocator&) = delete;
  LuaCachingAllocator& operator=(const LuaCachingAllocator&) = delete;

  // The Lua allocation callback: `ud` is ignored, the process's instance
  // serves the call.
  static void* LuaAllocFn(void* ud, void* block, size_t oldSize, size_t newSize);

  // Allocation (block null), resize (every resize moves the block) and
  // release (new size 0). On failure: null, the old block untouched and
  // the counters as before.
  void* Allocate(void* block, uint64_t oldSize, uint64_t newSize);
  // Only the first call does anything.
  void Initialize(bool useLowMemoryHeap);
  // Read by callers as signed 32-bit numbers.
  int32_t GetAllocatedBytes();
  int32_t GetTotalAllocatedBytes();
  void ReportAllocations(bool error);

  // "1.500 KB": three decimals in a field of 5, a blank, the unit.
  static std::string FormatBytes(uint64_t count);

  static constexpr uint64_t kMaxPooledSize = 511;
  static constexpr uint64_t kBlockAlignment = alignof(std::max_align_t);

 private:
  enum class State : uint32_t { UnInitialized = 0, Initialized = 1 };

  void* AllocateBlock(uint64_t size);
  void FreeBlock(void* block, uint64_t size);
  void InitializeLowMemoryHeap();
  void ReleaseLowMemoryHeap();
  void WriteAllocationReport(bool error);

  void* _lowMemoryHeap = nullptr;
  std::unique_ptr<boost::interprocess::managed_external_buffer> _sharedHeap;
  uint64_t _heapSize = 0;
  State _state = State::UnInitialized;
  uint64_t _allocatedBytes = 0;
  uint64_t _peakBytes = 0;
  bool _nearlyFullWarned = false;
  std::vector<std::unique_ptr<boost::pool<>>> _pools;   // by request size
  std::unordered_map<uint64_t, uint64_t> _outstanding;  // request size -> blocks
  // Each pooled size's count in _outstanding (its nodes stay put), found
  // once: most of Lua's requests are small.
  std::vector<uint64_t*> _pooledCounts;
  uint64_t& CountOf(uint64_t size);

  static core::SpinLock _lock;
};

}  // namespace veldrin::lua
