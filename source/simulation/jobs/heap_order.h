#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace veldrin::simulation {

// std::make_heap's step for one place: the entry sinks along the larger
// children to the bottom, then climbs back while its parent is less.
template <typename Entry, typename Less>
void SiftHeapPlace(Entry* heap, size_t top, size_t size, Less& less) {
  Entry value = std::move(heap[top]);
  size_t hole = top;
  size_t child = top;
  while (child < (size - 1) / 2) {
    child = 2 * (child + 1);
    if (less(heap[child], heap[child - 1])) --child;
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

// Leaves `heap` in exactly the order std::make_heap gives it, ties
// included, re-sifting only the places above a parent that is not
// strictly greater than a child. Below such places every parent is
// strictly greater than all it holds, so make_heap's sift would put each
// entry back where it was. `marks` is scratch kept between calls; it is
// all zero again on return.
template <typename Entry, typename Less>
void RemakeHeap(std::vector<Entry>& heap, Less less, std::vector<uint8_t>& marks) {
  const size_t size = heap.size();
  if (size < 2) return;
  if (marks.size() < size / 2) marks.resize(size / 2, 0);
  Entry* const a = heap.data();
  size_t highest = 0;
  bool any = false;
  for (size_t child = 1; child < size; ++child) {
    const size_t parent = (child - 1) / 2;
    if (less(a[child], a[parent])) continue;
    if (!any || parent > highest) highest = parent;
    any = true;
    for (size_t p = parent; !marks[p]; p = (p - 1) / 2) {
      marks[p] = 1;
      if (p == 0) break;
    }
  }
  if (!any) return;
  for (size_t i = highest + 1; i-- > 0;) {
    if (!marks[i]) continue;
    marks[i] = 0;
    SiftHeapPlace(a, i, size, less);
  }
}

}  // namespace veldrin::simulation
