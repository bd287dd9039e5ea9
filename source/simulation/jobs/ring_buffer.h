#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace veldrin::simulation {

// A FIFO queue on one growing array: once it has grown to the largest size
// it ever held, pushing and popping allocate nothing (a deque allocates a
// new chunk as its contents move along).
template <typename T>
class RingBuffer {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  // Index 0 is the front.
  const T& operator[](size_t index) const { return items_[Wrap(head_ + index)]; }
  const T& front() const { return items_[head_]; }

  void push_back(T value) {
    if (size_ == capacity_) Grow();
    items_[Wrap(head_ + size_)] = std::move(value);
    ++size_;
  }

  T pop_front() {
    T value = std::move(items_[head_]);
    head_ = Wrap(head_ + 1);
    --size_;
    return value;
  }

  // Removes the entry at `index`, keeping the order of the others. The
  // shorter side moves, so an entry near the front goes in a few steps.
  void erase(size_t index) {
    if (index < size_ / 2) {
      for (size_t i = index; i > 0; --i) {
        items_[Wrap(head_ + i)] = std::move(items_[Wrap(head_ + i - 1)]);
      }
      head_ = Wrap(head_ + 1);
    } else {
      for (size_t i = index; i + 1 < size_; ++i) {
        items_[Wrap(head_ + i)] = std::move(items_[Wrap(head_ + i + 1)]);
      }
    }
    --size_;
  }

  // Removes every entry that `drop` holds true for, keeping the order of the
  // others; returns how many went.
  template <typename Drop>
  size_t erase_if(Drop drop) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      T& item = items_[Wrap(head_ + i)];
      if (drop(item)) continue;
      if (kept != i) items_[Wrap(head_ + kept)] = std::move(item);
      ++kept;
    }
    const size_t erased = size_ - kept;
    size_ = static_cast<uint32_t>(kept);
    return erased;
  }

 private:
  // The capacity is zero or a power of two.
  uint32_t Wrap(size_t index) const { return static_cast<uint32_t>(index & mask_); }

  void Grow() {
    const uint32_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    std::unique_ptr<T[]> grown(new T[capacity]);
    for (size_t i = 0; i < size_; ++i) grown[i] = std::move(items_[Wrap(head_ + i)]);
    items_ = std::move(grown);
    capacity_ = capacity;
    mask_ = capacity - 1;
    head_ = 0;
  }

  // Small counts keep a queue in 24 bytes, so a row of them is cheap to index.
  std::unique_ptr<T[]> items_;
  uint32_t capacity_ = 0;
  uint32_t mask_ = 0;
  uint32_t head_ = 0;
  uint32_t size_ = 0;
};

}  // namespace veldrin::simulation
