#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace veldrin::json::detail {

// The storage of one parsed document: its nodes, texts, child arrays and
// member names, taken from a few growing blocks and freed at once when the
// last handle into the document is gone. Nothing in the blocks is
// destroyed one by one, so only trivially destructible things go there
// (and names, whose few heap texts the arena frees itself). The arena
// lives in its own first block, so a small document costs one allocation.
class Arena {
 public:
  // `expected` is a guess of the bytes the document needs; it sizes the
  // first block.
  static Arena* Create(size_t expected);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // One reference per handle into the document, plus the parser's own.
  void Retain() { live_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

  // Pointer-aligned room for `bytes`.
  void* Allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (bytes > left_) return AllocateSlow(bytes);
    void* room = next_;
    next_ += bytes;
    left_ -= bytes;
    return room;
  }
  const char* CopyText(const char* text, size_t length);

  // A name that lives as long as the document.
  const std::string& StoreName(const char* text, size_t length);

 private:
  static constexpr size_t kAlign = alignof(void*);

  // Each block begins with a link to the one allocated before it.
  struct Block {
    Block* previous;
  };

  Arena(Block* first, size_t firstSize);
  ~Arena() = default;
  void Destroy();
  void* AllocateSlow(size_t bytes);

  std::atomic<int> live_{1};
  Block* newest_;
  char* next_;
  size_t left_;
  size_t nextBlock_;
  // Names too long to be held inside their string object.
  std::vector<std::string*> heapNames_;
};

}  // namespace veldrin::json::detail
