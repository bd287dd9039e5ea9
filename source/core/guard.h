#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace veldrin::core {

// The receipt of a subscription: holds the callbacks that undo it and runs
// them, once and in insertion order, when cleared, destroyed or overwritten.
// Owned by one thread; callbacks must not throw or touch their own guard.
class Guard {
 public:
  Guard();
  explicit Guard(std::function<void()> callback);
  Guard(Guard&& other);  // takes a new id, not the other's
  Guard& operator=(Guard&& other);
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  // Takes over the other's callbacks without running them.
  Guard& operator+=(Guard&& other);
  Guard& operator+=(Guard& other) { return *this += std::move(other); }

  void Clear();
  bool Empty() const { return callbacks_.empty(); }
  uint32_t GetId() const { return id_; }

 private:
  uint32_t id_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace veldrin::core
