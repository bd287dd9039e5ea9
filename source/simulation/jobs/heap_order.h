#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace veldrin::simulation {

// The standard heap's sift from `top` in a heap of `size`, for `value`:
// the hole sinks along the larger children to the bottom, then `value`
// climbs back while its parent is less. The child is chosen without a
// branch, which the search's keys would mispredict half the time.
template <typename Entry, typename Less>
void SiftHeapHole(Entry* heap, size_t top, size_t size, Entry value, Less& less) {
  size_t hole = top;
  size_t child = top;
  while (child < (size - 1) / 2) {
    child = 2 * (child + 1);
    child -= static_cast<size_t>(less(heap[child], heap[child - 1]));
    heap[hole] = std::move(heap[child]);
    hole = child;
  }
  if ((size & 1) == 0 && child == (size - 2) / 2) {
    child = 2 * (child + 1);
    heap[hole] = std::move(heap[child - 1]);
    hole = child - 1;
  }
  while (hole > top) {
    const size_t parent = (hole - 1) / 2;
    if (!less(heap[parent], value)) break;
    heap[hole] = std::move(heap[parent]);
    hole = parent;
  }
  heap[hole] = std::move(value);
}

// std::make_heap's step for one place.
template <typename Entry, typename Less>
void SiftHeapPlace(Entry* heap, size_t top, size_t size, Less& less) {
  SiftHeapHole(heap, top, size, std::move(heap[top]), less);
}

// std::pop_heap, move for move: the first entry goes to the back.
template <typename Entry, typename Less>
void PopHeap(std::vector<Entry>& heap, Less less) {
  const size_t size = heap.size();
  if (size < 2) return;
  Entry* const a = heap.data();
  Entry value = std::move(a[size - 1]);
  a[size - 1] = std::move(a[0]);
  SiftHeapHole(a, 0, size - 1, std::move(value), less);
}

// Leaves `heap` in exactly the order std::make_heap gives it, ties
// included, for a `less` that is a strict weak order. make_heap sifts each
// place from the last parent up, when both subtrees below are heaps
// already; the sift then puts the entry back where it was if it is
// strictly greater than its greater child, since nothing on the way down
// is greater than that child. Only the other places are sifted.
template <typename Entry, typename Less>
void RemakeHeap(std::vector<Entry>& heap, Less less) {
  const size_t size = heap.size();
  if (size < 2) return;
  Entry* const a = heap.data();
  for (size_t i = (size - 2) / 2 + 1; i-- > 0;) {
    const size_t left = 2 * i + 1;
    const size_t right = left + 1;
    if (less(a[left], a[i]) && (right >= size || less(a[right], a[i]))) continue;
    SiftHeapPlace(a, i, size, less);
  }
}

}  // namespace veldrin::simulation
