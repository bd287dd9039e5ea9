#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/assert.h"

namespace veldrin::stdutil {

// Calls `action` on every live entry of a list of weak references and drops
// the expired ones it meets by moving the last unexamined entry into their
// slot, so the list's order is not kept. Entries appended by an action are
// not visited and stay behind the survivors. Each visited element is held by
// the walk until its action returns.
template <typename T, typename Action>
void ForEachPrune(std::vector<std::weak_ptr<T>>& list, Action&& action) {
  const size_t length = list.size();
  size_t n = length;
  // Runs also when an action throws, so no live entry is left standing twice.
  struct DropCopiedTail {
    std::vector<std::weak_ptr<T>>& list;
    const size_t& n;
    size_t length;
    ~DropCopiedTail() {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(n),
                 list.begin() + static_cast<std::ptrdiff_t>(length));
    }
  } dropCopiedTail{list, n, length};

  size_t i = 0;
  while (i < n) {
    if (std::shared_ptr<T> element = list[i].lock()) {
      action(element);
      ++i;
      continue;
    }
    list[i] = list[n - 1];
    --n;
  }
}

// Removes `element`, which must occur at most once, by moving the last
// element into its place. Returns whether it was found.
template <typename Container, typename Element>
bool FastRemoveUnique(Container& container, const Element& element) {
  ASSERT_AT(std::count(container.begin(), container.end(), element) <= 1,
            "source/include/veldrin_stdutil", __LINE__);
  auto found = std::find(container.begin(), container.end(), element);
  if (found == container.end()) return false;
  *found = container.back();
  container.pop_back();
  return true;
}

}  // namespace veldrin::stdutil
