#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/assert_sites.h"

namespace veldrin::stdutil {

// The pruning walk of a list from position `i` on, over the `length`
// entries it had when its walk began: `visit` gets each entry and returns
// whether it was live; an entry that was not is overwritten by the last
// unexamined entry, so the list's order is not kept. That entry is moved,
// so its old slot reads as expired to a walk a visit starts meanwhile.
// Entries appended meanwhile are not visited and stay behind the survivors.
template <typename List, typename Visit>
void PruneFrom(List& list, size_t i, size_t length, Visit&& visit) {
  size_t n = length;
  // Runs also when a visit throws, so no live entry is left standing twice.
  struct DropCopiedTail {
    List& list;
    const size_t& n;
    size_t length;
    ~DropCopiedTail() {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(n),
                 list.begin() + static_cast<std::ptrdiff_t>(length));
    }
  } dropCopiedTail{list, n, length};

  while (i < n) {
    if (visit(list[i])) {
      ++i;
      continue;
    }
    if (i != n - 1) list[i] = std::move(list[n - 1]);
    --n;
  }
}

// Calls `action` on every live entry of a list of weak references and drops
// the expired ones it meets (PruneFrom). Each visited element is held by
// the walk until its action returns.
template <typename T, typename Action>
void ForEachPrune(std::vector<std::weak_ptr<T>>& list, Action&& action) {
  PruneFrom(list, 0, list.size(), [&action](const std::weak_ptr<T>& entry) {
    std::shared_ptr<T> element = entry.lock();
    if (!element) return false;
    action(element);
    return true;
  });
}

// Removes `element`, which must occur at most once, by moving the last
// element into its place. Returns whether it was found.
// `site` names the place a caller's own check is reported at.
template <typename Container, typename Element>
bool FastRemoveUnique(Container& container, const Element& element,
                      const core::AssertSite& site = core::kFastRemoveUnique) {
  ASSERT_SITE(std::count(container.begin(), container.end(), element) <= 1, site);
  auto found = std::find(container.begin(), container.end(), element);
  if (found == container.end()) return false;
  *found = container.back();
  container.pop_back();
  return true;
}

// Strikes every element for which `strike` holds: each is overwritten by the
// last element still kept and the vector shrinks, so the order of the others
// is not kept. Returns the number struck.
template <typename T, typename A, typename Predicate>
size_t FastRemoveIf(std::vector<T, A>& container, Predicate&& strike) {
  size_t kept = container.size();
  size_t i = 0;
  while (i < kept) {
    if (!strike(container[i])) {
      ++i;
      continue;
    }
    if (i != kept - 1) container[i] = std::move(container[kept - 1]);
    --kept;
  }
  const size_t struck = container.size() - kept;
  container.erase(container.begin() + static_cast<std::ptrdiff_t>(kept), container.end());
  return struck;
}

// Every element equal to `value` (x from x, x, a, b leaves b, a).
template <typename T, typename A, typename V>
size_t FastRemove(std::vector<T, A>& container, const V& value) {
  return FastRemoveIf(container, [&value](const T& held) { return held == value; });
}

// Weak references: an element goes when it has expired or leads to `value`;
// an empty `value` strikes nothing, not even the expired ones.
template <typename X, typename A>
size_t FastRemove(std::vector<std::weak_ptr<X>, A>& container, const std::shared_ptr<X>& value) {
  if (!value) return 0;
  return FastRemoveIf(container, [&value](const std::weak_ptr<X>& held) {
    const std::shared_ptr<X> locked = held.lock();
    return !locked || locked == value;
  });
}

template <typename X, typename A>
size_t FastRemove(std::vector<std::weak_ptr<X>, A>& container, const std::weak_ptr<X>& value) {
  return FastRemove(container, value.lock());
}

// Drops every weak reference whose object has died (A, x, B, C with x dead
// leaves A, C, B).
template <typename T>
void FastRemoveExpired(std::vector<std::weak_ptr<T>>& list) {
  FastRemoveIf(list, [](const std::weak_ptr<T>& held) { return held.expired(); });
}

}  // namespace veldrin::stdutil
