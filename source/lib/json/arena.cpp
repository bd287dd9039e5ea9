#include "lib/json/detail/arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace veldrin::json::detail {
namespace {

// Small documents (most files) take one small block; large ones grow to
// blocks of this size.
constexpr size_t kMinBlock = 256;
constexpr size_t kMaxBlock = size_t{1} << 20;

}  // namespace

Arena::Arena(size_t expected) : nextBlock_(std::clamp(expected, kMinBlock, kMaxBlock)) {}

Arena::~Arena() {
  for (void* block : blocks_) std::free(block);
}

void* Arena::AllocateSlow(size_t bytes) {
  // A request larger than a quarter block gets a block of its own, so the
  // rest of the current one is not wasted.
  const bool own = bytes > nextBlock_ / 4;
  blocks_.push_back(nullptr);  // before the allocation, so none can leak
  char* block = static_cast<char*>(std::malloc(own ? bytes : nextBlock_));
  if (!block) throw std::bad_alloc();
  blocks_.back() = block;
  if (own) return block;
  next_ = block + bytes;
  left_ = nextBlock_ - bytes;
  nextBlock_ = std::min(nextBlock_ * 2, kMaxBlock);
  return block;
}

const char* Arena::CopyText(const char* text, size_t length) {
  if (length == 0) return "";
  char* copy = static_cast<char*>(Allocate(length));
  std::memcpy(copy, text, length);
  return copy;
}

}  // namespace veldrin::json::detail
