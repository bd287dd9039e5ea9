#include "lib/lua/luabind_memory_pools.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "lib/lua/luabind.h"

namespace veldrin::lua::luabind_pools {
namespace {

// Chunks keep the heap's alignment, so any bound object fits one.
constexpr std::size_t kAlign = alignof(std::max_align_t);

class SizePool {
 public:
  explicit SizePool(std::size_t size)
      : chunk_((size + kAlign - 1) / kAlign * kAlign), next_(ChunksOfPool(size).first),
        most_(ChunksOfPool(size).most) {}
  SizePool(const SizePool&) = delete;
  SizePool& operator=(const SizePool&) = delete;

  void* Take(std::size_t& heldBytes) {
    if (free_ == nullptr) Grow(heldBytes);
    Free* chunk = free_;
    free_ = chunk->next;
    return chunk;
  }

  bool Owns(const void* storage) const {
    const char* p = static_cast<const char*>(storage);
    auto after = blocks_.upper_bound(p);
    if (after == blocks_.begin()) return false;
    --after;
    return p < after->first + after->second;
  }

  void Give(void* storage) { free_ = new (storage) Free{free_}; }

 private:
  struct Free {
    Free* next;
  };

  void Grow(std::size_t& heldBytes) {
    const std::size_t bytes = chunk_ * next_;
    char* block = static_cast<char*>(::operator new(bytes));
    blocks_.emplace(block, bytes);
    heldBytes += bytes;
    for (std::size_t i = next_; i-- > 0;) Give(block + i * chunk_);
    next_ = std::min(next_ * 2, most_);
  }

  const std::size_t chunk_;
  std::size_t next_;
  const std::size_t most_;
  Free* free_ = nullptr;
  std::map<const char*, std::size_t> blocks_;  // start -> bytes; never freed
};

struct Pools {
  std::mutex lock;
  std::vector<std::unique_ptr<SizePool>> bySize;  // index = size; empty until on
  std::size_t blockBytes = 0;                     // guarded by lock
};

Pools& ThePools() {
  static Pools* pools = new Pools();  // storage may go back after static teardown
  return *pools;
}

std::atomic<bool> poolsOn{false};
std::atomic<bool> everOn{false};
std::atomic<std::size_t> heapBytes{0};

SizePool* PoolOf(Pools& pools, std::size_t size) {
  return size < pools.bySize.size() ? pools.bySize[size].get() : nullptr;
}

}  // namespace

BlockChunks ChunksOfPool(std::size_t size) {
  if (size == 48) return {1365, 1365};
  if (size == 54) return {1213, 1213};
  const std::size_t most = std::max<std::size_t>(1, 4096 / std::max<std::size_t>(size, 1));
  return {std::min<std::size_t>(64, most), most};
}

void Install(bool on) {
  static std::once_flag installed;
  std::call_once(installed, [] { luabind::set_instance_allocator(&Allocate, &Release); });
  if (on && !everOn.load()) {
    Pools& pools = ThePools();
    std::lock_guard<std::mutex> hold(pools.lock);
    if (pools.bySize.empty()) {
      pools.bySize.resize(kLargestPooled + 1);
      for (std::size_t size = 1; size <= kLargestPooled; ++size) {
        pools.bySize[size] = std::make_unique<SizePool>(size);
      }
    }
    everOn = true;
  }
  poolsOn = on;
}

std::size_t GetHeldBytes() {
  std::size_t held = heapBytes.load();
  if (everOn.load()) {
    Pools& pools = ThePools();
    std::lock_guard<std::mutex> hold(pools.lock);
    held += pools.blockBytes;
  }
  return held;
}

void* Allocate(std::size_t size) {
  if (poolsOn.load(std::memory_order_relaxed) && size <= kLargestPooled) {
    Pools& pools = ThePools();
    std::lock_guard<std::mutex> hold(pools.lock);
    if (SizePool* pool = PoolOf(pools, size)) return pool->Take(pools.blockBytes);
  }
  void* storage = std::malloc(size);
  if (storage == nullptr) throw std::bad_alloc();
  heapBytes += size;
  return storage;
}

void Release(void* storage, std::size_t size) {
  if (storage == nullptr) return;
  if (everOn.load(std::memory_order_relaxed) && size <= kLargestPooled) {
    Pools& pools = ThePools();
    std::lock_guard<std::mutex> hold(pools.lock);
    SizePool* pool = PoolOf(pools, size);
    if (pool != nullptr && pool->Owns(storage)) {
      pool->Give(storage);
      return;
    }
  }
  heapBytes -= size;
  std::free(storage);
}

}  // namespace veldrin::lua::luabind_pools
