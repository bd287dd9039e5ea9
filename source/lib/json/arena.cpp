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

constexpr size_t RoundUp(size_t bytes, size_t to) { return (bytes + to - 1) / to * to; }

void* AllocateOrThrow(size_t bytes) {
  void* block = std::malloc(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

Arena* Arena::Create(size_t expected) {
  const size_t size = std::clamp(expected, kMinBlock, kMaxBlock);
  Block* first = static_cast<Block*>(AllocateOrThrow(size));
  first->previous = nullptr;
  return new (reinterpret_cast<char*>(first) + RoundUp(sizeof(Block), alignof(Arena)))
      Arena(first, size);
}

Arena::Arena(Block* first, size_t firstSize) : newest_(first), nextBlock_(firstSize * 2) {
  next_ = reinterpret_cast<char*>(first) +
          RoundUp(RoundUp(sizeof(Block), alignof(Arena)) + sizeof(Arena), kAlign);
  left_ = firstSize - static_cast<size_t>(next_ - reinterpret_cast<char*>(first));
  nextBlock_ = std::min(nextBlock_, kMaxBlock);
}

void Arena::Destroy() {
  for (std::string* name : heapNames_) name->~basic_string();
  Block* block = newest_;
  this->~Arena();  // lives in the oldest block, freed last
  while (block) {
    Block* previous = block->previous;
    std::free(block);
    block = previous;
  }
}

void* Arena::AllocateSlow(size_t bytes) {
  constexpr size_t kHeader = RoundUp(sizeof(Block), kAlign);
  // A request larger than a quarter block gets a block of its own, so the
  // rest of the current one is not wasted.
  const bool own = bytes > nextBlock_ / 4;
  const size_t size = kHeader + (own ? bytes : nextBlock_);
  char* block = static_cast<char*>(AllocateOrThrow(size));
  Block* header = reinterpret_cast<Block*>(block);
  if (own && newest_) {
    // Behind the newest, so that the newest's rest stays in use.
    header->previous = newest_->previous;
    newest_->previous = header;
    return block + kHeader;
  }
  header->previous = newest_;
  newest_ = header;
  next_ = block + kHeader + bytes;
  left_ = size - kHeader - bytes;
  nextBlock_ = std::min(nextBlock_ * 2, kMaxBlock);
  return block + kHeader;
}

const char* Arena::CopyText(const char* text, size_t length) {
  if (length == 0) return "";
  char* copy = static_cast<char*>(Allocate(length));
  std::memcpy(copy, text, length);
  return copy;
}

const std::string& Arena::StoreName(const char* text, size_t length) {
  static const size_t kLocal = std::string().capacity();
  const bool onHeap = length > kLocal;
  // Room first, so that a name is never left undestroyed.
  if (onHeap && heapNames_.size() == heapNames_.capacity()) {
    heapNames_.reserve(std::max<size_t>(8, heapNames_.capacity() * 2));
  }
  std::string* name = new (Allocate(sizeof(std::string))) std::string(text, length);
  if (onHeap) heapNames_.push_back(name);
  return *name;
}

}  // namespace veldrin::json::detail
