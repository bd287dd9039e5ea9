#pragma once

#include <cstddef>

// Where luabind takes the storage of its Lua-side objects that do not fit
// the 32 bytes each object holds inline: with the pools on, one pool per
// exact size up to 511 bytes, under one lock; larger ones, and all of them
// with the pools off, from the general heap.
namespace veldrin::lua::luabind_pools {

constexpr std::size_t kLargestPooled = 511;

// Makes this allocator luabind's (once per process) and switches the pools
// on or off for the storage asked from now on. Storage taken before goes
// back where it came from.
void Install(bool poolsOn);

// What the allocator holds: the pools' blocks and the heap storage it
// handed out and still has out.
std::size_t GetHeldBytes();

// The allocator's two ends, as luabind calls them.
void* Allocate(std::size_t size);
void Release(void* storage, std::size_t size);

// Chunks per block of the pool for `size' bytes: the first block's and the
// most any block gets.
struct BlockChunks {
  std::size_t first;
  std::size_t most;
};
BlockChunks ChunksOfPool(std::size_t size);

}  // namespace veldrin::lua::luabind_pools
