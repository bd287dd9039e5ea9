/*
 * Serves luabind's storage requests from per-size free lists carved out of larger blocks, or from
 * malloc. Install hooks two plain functions into luabind, and these forward to the one
 * process-wide instance. Allocate picks the route by size and by the switch, while Release finds
 * the route again by asking the size's pool whether the address lies in one of its blocks. The
 * pools do no locking themselves, so the instance holds its mutex around every call into them.
 */
#include "lib/lua/luabind_memory_pools.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <new>

#include "lib/lua/luabind.h"

namespace veldrin::lua {
namespace {

// Chunks keep the heap's alignment, so any holder fits one.
constexpr std::size_t kAlign = alignof(std::max_align_t);

void* AllocateForLuabind(std::size_t size) {
  return LuabindMemoryPools::GetInstance().Allocate(size);
}

void ReleaseForLuabind(void* storage, std::size_t size) {
  LuabindMemoryPools::GetInstance().Release(storage, size);
}

}  // namespace

// Chunks of one request size, taken from blocks that are only freed with
// the pool.
class LuabindMemoryPools::SizePool {
 public:
  explicit SizePool(std::size_t size) : chunk_((size + kAlign - 1) / kAlign * kAlign) {
    // The two sizes luabind asks most often get 64 KiB blocks at once.
    if (size == 48 || size == 54) {
      next_ = most_ = (size == 48) ? 1365 : 1213;
    } else {
      // Blocks aim at about 4096 requested bytes and start with at most 64 chunks. Size 10 gives
      // most_ 409, so its blocks hold 64, 128, 256 and then 409 chunks; size 100 starts at its
      // limit of 40.
      most_ = std::max<std::size_t>(1, 4096 / size);
      next_ = std::min<std::size_t>(64, most_);
    }
  }
  ~SizePool() {
    for (const auto& [start, bytes] : blocks_) ::operator delete(const_cast<char*>(start));
  }
  SizePool(const SizePool&) = delete;
  SizePool& operator=(const SizePool&) = delete;

  void* Take(std::size_t& blockBytes) {
    if (free_ == nullptr) Grow(blockBytes);
    Free* chunk = free_;
    free_ = chunk->next;
    return chunk;
  }

  // The link is written into the returned chunk itself, so the free list needs no memory of its
  // own and the chunk's old contents are lost. The last chunk given is the first taken.
  void Give(void* storage) { free_ = new (storage) Free{free_}; }

  bool Owns(const void* storage) const {
    const char* p = static_cast<const char*>(storage);
    // upper_bound finds the first block starting after p, so only the block before it can contain
    // p.
    auto after = blocks_.upper_bound(p);
    if (after == blocks_.begin()) return false;
    --after;
    return p < after->first + after->second;
  }

 private:
  struct Free {
    Free* next;
  };

  void Grow(std::size_t& blockBytes) {
    const std::size_t bytes = chunk_ * next_;
    char* block = static_cast<char*>(::operator new(bytes));
    blocks_.emplace(block, bytes);
    blockBytes += bytes;
    // Pushed from the end, so the block is handed out from its start.
    for (std::size_t i = next_; i-- > 0;) Give(block + i * chunk_);
    next_ = std::min(next_ * 2, most_);
  }

  const std::size_t chunk_;
  std::size_t next_ = 0;
  std::size_t most_ = 0;
  Free* free_ = nullptr;
  std::map<const char*, std::size_t> blocks_;  // start -> bytes
};

LuabindMemoryPools& LuabindMemoryPools::GetInstance() {
  static LuabindMemoryPools* instance = new LuabindMemoryPools();
  return *instance;
}

void LuabindMemoryPools::Install(bool poolsOn) {
  LuabindMemoryPools& instance = GetInstance();
  static std::once_flag installed;
  std::call_once(installed,
                 [] { luabind::set_instance_allocator(&AllocateForLuabind, &ReleaseForLuabind); });
  instance.SetPoolsOn(poolsOn);
}

LuabindMemoryPools::LuabindMemoryPools() = default;
LuabindMemoryPools::~LuabindMemoryPools() = default;

void LuabindMemoryPools::SetPoolsOn(bool on) {
  if (on && !poolsMade_.load()) {
    std::lock_guard<std::mutex> hold(lock_);
    // Indexed directly by size; slot 0 stays null because requests for 0 bytes go to the heap.
    pools_.resize(kLargestPooledSize + 1);
    for (std::size_t size = 1; size <= kLargestPooledSize; ++size) {
      pools_[size] = std::make_unique<SizePool>(size);
    }
    poolsMade_ = true;
  }
  // Set after the pools exist, since Allocate uses them as soon as it reads true.
  poolsOn_ = on;
}

void* LuabindMemoryPools::Allocate(std::size_t size) {
  if (size >= 1 && size <= kLargestPooledSize && poolsOn_.load()) {
    std::lock_guard<std::mutex> hold(lock_);
    return pools_[size]->Take(blockBytes_);
  }
  void* storage = std::malloc(size > 0 ? size : 1);
  if (storage == nullptr) throw std::bad_alloc();
  heapBytes_ += size;
  return storage;
}

void LuabindMemoryPools::Release(void* storage, std::size_t size) {
  if (storage == nullptr) return;
  // Tests poolsMade_, not poolsOn_: chunks handed out before a switch off must still return to
  // their pool.
  if (size >= 1 && size <= kLargestPooledSize && poolsMade_.load()) {
    std::lock_guard<std::mutex> hold(lock_);
    SizePool& pool = *pools_[size];
    if (pool.Owns(storage)) {
      pool.Give(storage);
      return;
    }
  }
  heapBytes_ -= size;
  std::free(storage);
}

std::size_t LuabindMemoryPools::GetHeldBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return blockBytes_ + heapBytes_.load();
}

}  // namespace veldrin::lua
