#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace veldrin::json::detail {

// The storage of one parsed document: its nodes, texts, child arrays and
// member names, taken from a few growing blocks and freed at once when the
// last handle into the document is gone. Nothing in the blocks is
// destroyed one by one, so only trivially destructible things go there.
class Arena {
 public:
  // `expected` is a guess of the bytes the document needs; it sizes the
  // first block.
  explicit Arena(size_t expected);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // One reference per handle into the document, plus the parser's own.
  void Retain() { live_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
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
  const std::string& StoreName(const char* text, size_t length) {
    return names_.emplace_back(text, length);
  }

 private:
  static constexpr size_t kAlign = alignof(void*);

  void* AllocateSlow(size_t bytes);

  std::atomic<int> live_{1};
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t nextBlock_;
  std::deque<std::string> names_;
};

}  // namespace veldrin::json::detail
