#pragma once

#include <cstddef>
#include <new>

namespace veldrin::phys {

// Single blocks of one type come from a list of this thread's blocks given
// back earlier, so objects made and dropped in bulk (a mesh's subspaces at
// every rebuild) skip the general heap. Every block is plain operator new
// memory: one given back on another thread joins that thread's list, and
// one given back after its thread's list is gone is deleted. Sanitized
// builds use the heap alone, so that it still sees every use after free.
template <typename T>
class RecyclingAllocator {
  static_assert(sizeof(T) >= sizeof(void*), "a free block holds the next one");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain operator new alignment");

 public:
  using value_type = T;
  // Blocks kept per thread beyond this go back to the heap.
  static constexpr size_t kMaxKept = 4096;

  RecyclingAllocator() = default;
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n == 1 && kRecycles)
      if (FreeList* list = List(); list && list->head) return static_cast<T*>(list->Pop());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && kRecycles)
      if (FreeList* list = List(); list && list->count < kMaxKept) return list->Push(p);
    ::operator delete(p);
  }

  template <typename U>
  bool operator==(const RecyclingAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const RecyclingAllocator<U>&) const {
    return false;
  }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kRecycles = false;
#else
  static constexpr bool kRecycles = true;
#endif

  struct FreeList {
    void* head = nullptr;
    size_t count = 0;

    void* Pop() {
      void* block = head;
      head = *static_cast<void**>(block);
      --count;
      return block;
    }
    void Push(void* block) {
      *static_cast<void**>(block) = head;
      head = block;
      ++count;
    }
    ~FreeList() {
      while (head) ::operator delete(Pop());
      Gone() = true;
    }
  };
  // Trivially destructible, so it can still be read while the thread's
  // other objects are destroyed.
  static bool& Gone() {
    thread_local bool gone = false;
    return gone;
  }
  static FreeList* List() {
    if (Gone()) return nullptr;
    thread_local FreeList list;
    return &list;
  }
};

}  // namespace veldrin::phys
