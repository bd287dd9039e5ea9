#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace veldrin::lua {

// Where luabind takes the storage of its Lua-side objects that do not fit
// the 32 bytes each object holds inline: with the pools on, one pool per
// exact size up to 511 bytes, under one lock; larger ones, and all of them
// with the pools off, from the general heap. Storage always goes back where
// it came from, also after the switch has changed. Pool blocks are kept
// until the instance goes.
class LuabindMemoryPools {
 public:
  static constexpr std::size_t kLargestPooledSize = 511;

  // The process's instance, the one luabind uses once installed. Never
  // destroyed: Lua states closed by static objects at exit still give
  // their objects back to it.
  static LuabindMemoryPools& GetInstance();
  // Makes the process's instance luabind's allocator (the first call) and
  // switches its pools on or off for the storage asked from then on.
  static void Install(bool poolsOn);

  LuabindMemoryPools();
  ~LuabindMemoryPools();
  LuabindMemoryPools(const LuabindMemoryPools&) = delete;
  LuabindMemoryPools& operator=(const LuabindMemoryPools&) = delete;

  // The first switch on creates the pools; off leaves them for the storage
  // they still have out.
  void SetPoolsOn(bool on);

  // Throws std::bad_alloc when the heap has nothing left.
  void* Allocate(std::size_t size);
  // `size` is the one `storage` was asked with.
  void Release(void* storage, std::size_t size);

  // The pools' blocks and the heap storage handed out and not yet back.
  std::size_t GetHeldBytes() const;
  std::size_t GetHeapBytes() const { return heapBytes_.load(); }

 private:
  class SizePool;

  std::atomic<bool> poolsOn_{false};
  std::atomic<bool> poolsMade_{false};
  std::atomic<std::size_t> heapBytes_{0};
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<SizePool>> pools_;  // index: size; guarded by lock_
  std::size_t blockBytes_ = 0;                    // guarded by lock_
};

}  // namespace veldrin::lua
