// The partial re-heapify against std::make_heap and the pop against
// std::pop_heap: the same order, entry for entry, on heaps the search
// leaves behind and on arbitrary arrays.
#include "simulation/jobs/heap_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace veldrin::simulation {
namespace {

struct Entry {
  float f;
  int id;
};

// The search's order: lower f first.
struct Later {
  bool operator()(const Entry& a, const Entry& b) const { return a.f > b.f; }
};

using Shape = std::function<void(std::vector<Entry>&, std::mt19937&)>;

// Keys from a few values, so that ties are everywhere, or from many.
float Key(std::mt19937& random, int distinct) {
  return static_cast<float>(std::uniform_int_distribution<int>(0, distinct - 1)(random));
}

std::vector<Entry> Draw(std::mt19937& random, size_t size, int distinct) {
  std::vector<Entry> entries(size);
  for (size_t i = 0; i < size; ++i) entries[i] = {Key(random, distinct), static_cast<int>(i)};
  return entries;
}

void ExpectSameOrder(const std::vector<Entry>& expected, const std::vector<Entry>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i].id, actual[i].id) << "place " << i;
    ASSERT_EQ(expected[i].f, actual[i].f) << "place " << i;
  }
}

TEST(HeapOrderTest, RemakesTheOrderOfStdMakeHeap) {
  struct Case {
    const char* name;
    int distinct;
    Shape shape;
  };
  const auto decreaseSome = [](std::vector<Entry>& heap, std::mt19937& random) {
    std::make_heap(heap.begin(), heap.end(), Later());
    if (heap.empty()) return;
    std::uniform_int_distribution<size_t> at(0, heap.size() - 1);
    for (int k = 0; k < 3; ++k) heap[at(random)].f -= 1.5f;
  };
  const std::vector<Case> cases = {
      {"arbitrary, ties everywhere", 3, [](std::vector<Entry>&, std::mt19937&) {}},
      {"arbitrary, few ties", 1 << 20, [](std::vector<Entry>&, std::mt19937&) {}},
      {"already a heap, with ties", 4,
       [](std::vector<Entry>& heap, std::mt19937&) {
         std::make_heap(heap.begin(), heap.end(), Later());
       }},
      {"already a heap, no ties", 1 << 20,
       [](std::vector<Entry>& heap, std::mt19937&) {
         std::make_heap(heap.begin(), heap.end(), Later());
       }},
      {"a heap with keys decreased", 8, decreaseSome},
      {"a heap with keys decreased, few ties", 1 << 20, decreaseSome},
      {"a heap with entries appended unordered", 6,
       [](std::vector<Entry>& heap, std::mt19937& random) {
         const size_t kept = heap.size() - heap.size() / 4;
         std::make_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(kept), Later());
         for (size_t i = kept; i < heap.size(); ++i) heap[i].f = Key(random, 6);
       }},
      {"a heap worked by pops and pushes", 5,
       [](std::vector<Entry>& heap, std::mt19937& random) {
         std::make_heap(heap.begin(), heap.end(), Later());
         for (size_t k = 0; k < heap.size() / 2; ++k) {
           std::pop_heap(heap.begin(), heap.end(), Later());
           heap.back().f += Key(random, 5);
           std::push_heap(heap.begin(), heap.end(), Later());
         }
         if (!heap.empty()) heap.back().f = -1.0f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(17);
    for (int round = 0; round < 400; ++round) {
      // Every small size, odd and even, then larger ones.
      const size_t size = round < 80 ? static_cast<size_t>(round) : 80 + random() % 900;
      SCOPED_TRACE(size);
      std::vector<Entry> expected = Draw(random, size, c.distinct);
      c.shape(expected, random);
      std::vector<Entry> actual = expected;
      std::make_heap(expected.begin(), expected.end(), Later());
      RemakeHeap(actual, Later());
      ExpectSameOrder(expected, actual);
    }
  }
}

// Pops against std::pop_heap on heaps of every small size and larger
// ones, with ties everywhere or few: the same entry out and the same order
// left, pop after pop down to empty.
TEST(HeapOrderTest, PopsAsStdPopHeap) {
  for (const int distinct : {2, 7, 1 << 20}) {
    SCOPED_TRACE(distinct);
    std::mt19937 random(23);
    for (int round = 0; round < 200; ++round) {
      const size_t size = round < 70 ? static_cast<size_t>(round) : 70 + random() % 700;
      SCOPED_TRACE(size);
      std::vector<Entry> expected = Draw(random, size, distinct);
      std::make_heap(expected.begin(), expected.end(), Later());
      std::vector<Entry> actual = expected;
      while (!expected.empty()) {
        std::pop_heap(expected.begin(), expected.end(), Later());
        PopHeap(actual, Later());
        ExpectSameOrder(expected, actual);
        expected.pop_back();
        actual.pop_back();
      }
    }
  }
}

}  // namespace
}  // namespace veldrin::simulation
