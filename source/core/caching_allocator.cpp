/*
 * Serves small requests from one boost pool per byte size, and larger ones from per-size lists of
 * freed blocks before turning to new. Allocate and Free choose the path by the size alone, so Free
 * must get the very size Allocate was given. Both keep the block count, by which Release and Free
 * decide when a released allocator deletes itself. A free that pushes the cached large blocks over
 * the limit trims them at once.
 */
#include "core/caching_allocator.h"

#include "core/assert_sites.h"
#include "core/log.h"

namespace veldrin::core {
namespace {

// A pool of requested size 0 divides by zero when it grows: 0-byte requests
// share pool 1.
size_t PoolIndex(size_t n) { return n == 0 ? 1 : n; }

}  // namespace

CachingAllocator::CachingAllocator(const std::string& name) : _name(name) {
  LOG(allocator, 9) << _name << " constructing caching allocator";
  // A pool takes no memory until its first request; its chunks start at 64 blocks and grow to at
  // most 1024.
  for (size_t i = 0; i < POOLED_ALLOCATION_SIZE; ++i)
    _pools[i] = std::make_unique<boost::pool<>>(i, 64, 1024);
}

// The free lists hold raw pointers, which only Shutdown deletes.
CachingAllocator::~CachingAllocator() { Shutdown(); }

void* CachingAllocator::Allocate(size_t n) {
  _totalUsed += n;
  void* block = n < POOLED_ALLOCATION_SIZE ? AllocatePooled(n) : AllocateNonPooled(n);
  // A pool's nullptr isn't counted, since no block would come back for it.
  if (block) ++_blocksOut;
  return block;
}

void CachingAllocator::Free(void* p, size_t n) {
  _totalUsed -= n;
  --_blocksOut;
  if (n < POOLED_ALLOCATION_SIZE) {
    FreePooled(p, n);
  } else {
    // Added before FreeNonPooled, which compares this total with the limit.
    nonPooledFreeSize += n;
    LOG(allocator, 9) << _name << " nonPooledFreeSize: " << nonPooledFreeSize;
    FreeNonPooled(p, n);
  }
  // Must stay the last statement: no member may be touched once the object is gone.
  if (_released && _blocksOut == 0) delete this;
}

void CachingAllocator::Release() {
  if (_blocksOut == 0) {
    delete this;
    return;
  }
  _released = true;
}

void CachingAllocator::LogStats() const {
  LOG(allocator, 5) << _name << " total used: " << _totalUsed
                    << " total lifetime nonpooled: " << _totalLifetimeNonPooled;
}

void CachingAllocator::Shutdown() {
  LOG(allocator, 5) << _name << " shutting down caching allocator total used: " << _totalUsed
                    << " total lifetime nonpooled: " << _totalLifetimeNonPooled;
  // The cache holds at most kMaxCachedNonPooled bytes, so 32 bits count it.
  static_assert(kMaxCachedNonPooled <= UINT32_MAX);
  uint32_t freed = 0;
  // Only cached blocks are listed here; large ones still handed out stay valid.
  for (auto& [size, list] : _nonPooledFreeLists) {
    std::vector<void*>& blocks = list.blocks;
    while (!blocks.empty()) {
      void* block = blocks.back();
      blocks.pop_back();
      LOG(allocator, 9) << _name << " freeing pointer " << block << " for size " << size;
      freed += static_cast<uint32_t>(size);
      delete[] static_cast<char*>(block);
    }
  }
  _nonPooledFreeLists = {};
  _totalUsed = 0;
  _totalLifetimeNonPooled = 0;
  nonPooledFreeSize = 0;
  for (auto& pool : _pools) pool->purge_memory();
  LOG(allocator, 5) << _name << " finished shutting down caching allocator. total freed: " << freed;
}

void* CachingAllocator::AllocatePooled(size_t n) {
  ASSERT_SITE(n < POOLED_ALLOCATION_SIZE, kAllocatePooled);
  return _pools[PoolIndex(n)]->malloc();
}

void CachingAllocator::FreePooled(void* p, size_t n) {
  ASSERT_SITE(n < POOLED_ALLOCATION_SIZE, kFreePooled);
  _pools[PoolIndex(n)]->free(p);
}

void* CachingAllocator::AllocateNonPooled(size_t n) {
  ASSERT_SITE(n >= POOLED_ALLOCATION_SIZE, kAllocateNonPooled);
  const auto found = _nonPooledFreeLists.find(n);
  // A known size is stamped even when its list is empty, so a size in steady demand is trimmed
  // late.
  if (found != _nonPooledFreeLists.end()) found->second.lastUse = ++_uses;
  if (found != _nonPooledFreeLists.end() && !found->second.blocks.empty()) {
    void* block = found->second.blocks.back();
    found->second.blocks.pop_back();
    nonPooledFreeSize -= n;
    LOG(allocator, 9) << _name << " nonPooledFreeSize: " << nonPooledFreeSize;
    return block;
  }
  // Reached only when no cached block fits exactly, so reuse doesn't add to this total.
  _totalLifetimeNonPooled += n;
  LOG(allocator, 9) << _name << " life time nonpooled alloc: " << _totalLifetimeNonPooled;
  return new char[n];
}

void CachingAllocator::FreeNonPooled(void* p, size_t n) {
  ASSERT_SITE(n >= POOLED_ALLOCATION_SIZE, kFreeNonPooled);
  FreeList& list = _nonPooledFreeLists[n];
  list.blocks.push_back(p);
  // Stamped before trimming, which makes this size the newest and its blocks the last to go.
  list.lastUse = ++_uses;
  if (nonPooledFreeSize > kMaxCachedNonPooled) GiveBackLeastRecent();
}

void CachingAllocator::GiveBackLeastRecent() {
  // With 15 MiB cached, freeing a 2 MiB block makes 17; if the oldest size has 1 MiB blocks, one
  // is deleted and the loop stops at 16.
  while (nonPooledFreeSize > kMaxCachedNonPooled && !_nonPooledFreeLists.empty()) {
    auto oldest = _nonPooledFreeLists.begin();
    for (auto it = oldest; it != _nonPooledFreeLists.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    std::vector<void*>& blocks = oldest->second.blocks;
    while (!blocks.empty() && nonPooledFreeSize > kMaxCachedNonPooled) {
      void* block = blocks.back();
      blocks.pop_back();
      nonPooledFreeSize -= oldest->first;
      LOG(allocator, 9) << _name << " giving back pointer " << block << " for size "
                        << oldest->first;
      delete[] static_cast<char*>(block);
    }
    // Without the erase the outer loop would pick the same empty list again and never end.
    if (blocks.empty()) _nonPooledFreeLists.erase(oldest);
  }
}

}  // namespace veldrin::core
