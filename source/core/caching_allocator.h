#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/pool/pool.hpp>

namespace veldrin::core {

// Requests below this many bytes come from one pool per exact size.
constexpr size_t POOLED_ALLOCATION_SIZE = 512;
// Larger blocks kept for reuse stay within this many bytes: past it, the
// cached blocks of the sizes asked for least recently go back to the
// system. A buffer that grows to a new length every time would otherwise
// leave one block behind per length, for good.
constexpr uint64_t kMaxCachedNonPooled = uint64_t{16} << 20;

// A named allocator for the small, short-lived nodes and bucket arrays of
// hash containers. Larger blocks are recycled per exact size, up to
// kMaxCachedNonPooled bytes of them; pool memory goes back to the system
// only at Shutdown or destruction. The caller passes the allocated size
// back to Free. One owner thread, no locks.
class CachingAllocator {
 public:
  explicit CachingAllocator(const std::string& name);
  ~CachingAllocator();
  CachingAllocator(const CachingAllocator&) = delete;
  CachingAllocator& operator=(const CachingAllocator&) = delete;

  // A pooled request returns nullptr when the system refuses memory; a larger
  // one throws std::bad_alloc.
  void* Allocate(size_t n);
  void Free(void* p, size_t n);

  // Bytes handed out plus bytes cached for reuse.
  uint64_t GetTotalSize() const { return _totalUsed + nonPooledFreeSize; }
  void LogStats() const;
  // Frees every cached block and purges the pools (chunks still handed out
  // included); the allocator stays usable.
  void Shutdown();
  // For a heap-made allocator whose owner goes while blocks may still be
  // out: destroys it now if none are, or else when the last comes back.
  void Release();

 private:
  void* AllocatePooled(size_t n);
  void FreePooled(void* p, size_t n);
  void* AllocateNonPooled(size_t n);
  void FreeNonPooled(void* p, size_t n);
  // Releases cached blocks, the least recently used size first, until the
  // cache is within kMaxCachedNonPooled.
  void GiveBackLeastRecent();

  // Freed blocks of one size, last freed on top.
  struct FreeList {
    std::vector<void*> blocks;
    // `_uses` when the size was last asked for or freed.
    uint64_t lastUse = 0;
  };

  uint64_t _totalUsed = 0;
  // Blocks handed out and not yet freed, zero-byte ones included.
  uint64_t _blocksOut = 0;
  bool _released = false;
  uint64_t _totalLifetimeNonPooled = 0;
  uint64_t nonPooledFreeSize = 0;
  std::string _name;
  std::array<std::unique_ptr<boost::pool<>>, POOLED_ALLOCATION_SIZE> _pools;
  std::unordered_map<uint64_t, FreeList> _nonPooledFreeLists;
  uint64_t _uses = 0;
};

}  // namespace veldrin::core
