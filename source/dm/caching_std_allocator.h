#pragma once

#include <cstddef>
#include <new>

#include "core/caching_allocator.h"

namespace veldrin::dm {

// Lets a standard or absl container take its blocks from a store's
// caching allocator. Made without one, it takes them from the heap.
template <typename T>
class CachingStdAllocator {
 public:
  using value_type = T;

  CachingStdAllocator() = default;
  explicit CachingStdAllocator(core::CachingAllocator& pool) : _pool(&pool) {}
  template <typename U>
  CachingStdAllocator(const CachingStdAllocator<U>& other) : _pool(other.GetPool()) {}

  T* allocate(size_t n) {
    if (!_pool) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* p = _pool->Allocate(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (!_pool) {
      ::operator delete(p);
      return;
    }
    _pool->Free(p, n * sizeof(T));
  }

  core::CachingAllocator* GetPool() const { return _pool; }
  template <typename U>
  bool operator==(const CachingStdAllocator<U>& other) const {
    return _pool == other.GetPool();
  }
  template <typename U>
  bool operator!=(const CachingStdAllocator<U>& other) const {
    return _pool != other.GetPool();
  }

 private:
  core::CachingAllocator* _pool = nullptr;
};

}  // namespace veldrin::dm
